/*
 * Drives the persona commands of a fake app by name with JSON arguments, then compares both their
 * answers and the files they leave under the data directory. Each test gets its own app from the
 * fixture, so its disk state starts fresh, and calls go through two helpers, one expecting an
 * answer and one an error string. The order of steps inside a test matters: several checks rely on
 * no earlier command having created the personas directory, or on an earlier case having left its
 * persona in place.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/wait.h"
#include "base/fs_util.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

// A file that cannot be read gives a marker instead of an error, so a comparison with expected
// text fails plainly.
std::string read(const fs::path& p) { return fsx::read_file(p).value_or("<missing>"); }

// A record the create command accepts, apart from what the id may be. It carries two keys the
// store does not keep, `extra` and `unknown`, and leaves out the two optional texts, which the
// exact file comparison in the first test depends on.
Json persona(const std::string& id) {
  auto p = Json::parse(R"({"id":"","displayName":"Scout","icon":"compass","colorAccent":"#123456",
    "prompts":{"answerer":"A","planner":"P","revoicer":"R","extra":1},"unknown":true})");
  p["id"] = id;
  return p;
}

class Personas : public ::testing::Test {
 protected:
  // A failed call is recorded without stopping the test, and null comes back in place of the
  // answer, so code that indexes the result must expect null after a failure.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto r = f.call(cmd, args);
    EXPECT_TRUE(r.has_value()) << cmd << " " << args.dump() << " -> " << (r ? "" : r.error().dump());
    return r ? *r : Json();
  }
  // The error payload must be a JSON string, or `get` throws. An unexpected success is recorded
  // and gives an empty string.
  std::string err(const std::string& cmd, Json args = Json::object()) {
    auto r = f.call(cmd, args);
    EXPECT_FALSE(r.has_value()) << cmd << " " << args.dump() << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().get<std::string>();
  }
  fs::path dir() { return f.data_dir() / "personas"; }

  FakeApp f;
};

TEST_F(Personas, CreateUpdateListDelete) {
  EXPECT_EQ(ok("personas_list"), Json::array());
  auto created = ok("personas_create", {{"persona", persona("scout")}});
  EXPECT_EQ(created, (Json{{"path", (dir() / "scout.json").string()}}));
  // Absent optional strings are written empty; unknown keys are dropped.
  EXPECT_EQ(read(dir() / "scout.json"), R"({
  "id": "scout",
  "displayName": "Scout",
  "icon": "compass",
  "colorAccent": "#123456",
  "description": "",
  "shortDescriptor": "",
  "prompts": {
    "answerer": "A",
    "planner": "P",
    "revoicer": "R"
  }
})");

  // The collision is decided by id alone: the display name differs, yet the create is refused and
  // the stored file still says Scout.
  auto second = persona("scout");
  second["displayName"] = "Other";
  EXPECT_EQ(err("personas_create", {{"persona", second}}), "id_collision");
  EXPECT_NE(read(dir() / "scout.json").find("\"Scout\""), std::string::npos);

  // The refused record is now sent as an update, which replaces the file and answers the same path
  // the create did.
  second["description"] = "longer";
  EXPECT_EQ(ok("personas_update", {{"persona", second}}), created);
  EXPECT_NE(read(dir() / "scout.json").find("\"description\": \"longer\""), std::string::npos);
  EXPECT_EQ(err("personas_update", {{"persona", persona("ghost")}}), "not_found");

  // The overrides file lives in the same directory as the personas, and the listing below includes
  // it.
  ok("personas_overrides_write", {{"raw", "{}"}});
  // Four entries the listing must pass over: an upper-case extension, a name with nothing before
  // the extension, a file whose byte 0xff is not UTF-8, and a folder named like a persona file.
  std::ofstream(dir() / "stray.JSON") << "{}";
  std::ofstream(dir() / ".json") << "{}";
  std::ofstream(dir() / "bad.json", std::ios::binary) << "\xff";
  fs::create_directories(dir() / "folder.json");
  std::set<std::string> listed;
  for (const auto& e : ok("personas_list")) {
    listed.insert(fs::path(e["path"].get<std::string>()).filename());
    EXPECT_EQ(e["raw"].get<std::string>(), read(e["path"].get<std::string>()));
  }
  EXPECT_EQ(listed, (std::set<std::string>{"scout.json", "builtin-overrides.json"}));

  EXPECT_EQ(ok("personas_delete", {{"id", "scout"}}), Json(true));
  // Deleting an absent persona answers false and is no error.
  EXPECT_EQ(ok("personas_delete", {{"id", "scout"}}), Json(false));
}

// Deleting with an export copies the persona's file to the chosen place
// first; any failure of the copy keeps the persona.
TEST_F(Personas, DeleteWithExportCopiesFirstAndKeepsThePersonaWhenTheCopyFails) {
  fs::create_directories(f.root() / "exports");
  struct Case {
    std::string name;
    std::string id;
    Json export_path;
    // Compared as a prefix, so the missing folder case can leave out the detail that follows the
    // colon.
    std::string error;  // empty: the delete answers `deleted`
    bool deleted;
    bool copied;
  } cases[] = {
      {"copied, then deleted", "scout", (f.root() / "exports" / "scout.json").string(), "", true, true},
      {"no export asked", "scout", nullptr, "", true, false},
      {"missing folder", "scout", (f.root() / "nowhere" / "scout.json").string(),
       "Failed to export persona file: ", false, false},
      {"empty path", "scout", "", "Failed to export persona file: invalid export path", false, false},
      {"NUL in the path", "scout", (f.root() / "exports" / "a").string() + std::string(1, '\0') + "b",
       "Failed to export persona file: invalid export path", false, false},
      {"no such persona", "ghost", (f.root() / "exports" / "ghost.json").string(),
       "Failed to export persona file: there is no such persona", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the folder for each case lets the last check prove that this case, and no earlier
    // one, left nothing behind.
    fs::remove_all(f.root() / "exports");
    fs::create_directories(f.root() / "exports");
    // Cases that fail keep the persona, so it is created again only after a case that deleted it;
    // a second create would collide.
    if (!fs::exists(dir() / "scout.json")) ok("personas_create", {{"persona", persona("scout")}});
    // Read before the delete, since the copy has to be compared with a file that is gone by then.
    std::string stored = read(dir() / "scout.json");
    Json args{{"id", c.id}};
    // Null means the argument is not sent at all, while the empty path is sent and refused.
    if (!c.export_path.is_null()) args["exportPath"] = c.export_path;
    if (c.error.empty()) {
      EXPECT_EQ(ok("personas_delete", args), Json(c.deleted));
    } else {
      EXPECT_EQ(err("personas_delete", args).rfind(c.error, 0), 0u);
    }
    // For the `ghost` case this checks that the failed delete left the other persona, `scout`,
    // alone.
    EXPECT_EQ(fs::exists(dir() / "scout.json"), !c.deleted);
    if (c.copied) {
      EXPECT_EQ(read(c.export_path.get<std::string>()), stored);
    } else {
      EXPECT_TRUE(fs::is_empty(f.root() / "exports"));
    }
  }
}

TEST_F(Personas, InvalidIdsNeverTouchTheDisk) {
  // The bounds are checked in stages: 0 and 33 characters fail on length, a slash, backslash or
  // colon on characters, and what passes both can still fail on format. `a.b` gets as far as the
  // format check, so a lone dot is not a character error.
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {{"", "invalid_id_length"},      {std::string(33, 'a'), "invalid_id_length"},
               {"../escape", "invalid_id_chars"}, {"a\\b", "invalid_id_chars"},
               {"a:b", "invalid_id_chars"},    {"Scout", "invalid_id_format"},
               {"a.b", "invalid_id_format"}};
  for (const auto& c : cases) {
    EXPECT_EQ(err("personas_create", {{"persona", persona(c.id)}}), c.error) << c.id;
    EXPECT_EQ(err("personas_update", {{"persona", persona(c.id)}}), c.error) << c.id;
    EXPECT_EQ(err("personas_delete", {{"id", c.id}}), c.error) << c.id;
  }
  // Holds only while no earlier call in this test has got past the id check.
  EXPECT_FALSE(fs::exists(f.data_dir()));
  // Reads and deletes never create the directory either.
  EXPECT_EQ(ok("personas_delete", {{"id", "never"}}), Json(false));
  EXPECT_EQ(ok("personas_overrides_read"), Json(R"({"version":1,"overrides":{}})"));
  EXPECT_FALSE(fs::exists(f.data_dir()));
  // An update against a missing directory leaves it created.
  EXPECT_EQ(err("personas_update", {{"persona", persona("ghost")}}), "not_found");
  EXPECT_TRUE(fs::is_directory(dir()));
}

TEST_F(Personas, RecordErrorsNameTheFieldBeforeTheCommandRuns) {
  const std::string prefix = "invalid args `persona` for command `personas_create`: ";
  auto without = [](const char* key) {
    auto p = persona("scout");
    p.erase(key);
    return p;
  };
  auto bad_prompts = persona("scout");
  bad_prompts["prompts"]["planner"] = 5;
  auto prompts_list = persona("scout");
  prompts_list["prompts"] = "text";
  // The array of four is reported as length 6: the two optional texts at positions 4 and 5 may be
  // absent, and `prompts` at position 6 is the first that may not. With both `id` and `icon`
  // wrong, the error is about the `id` value, 1.
  struct Case {
    Json value;
    std::string error;
  } cases[] = {
      {without("icon"), "missing field `icon`"},
      {without("prompts"), "missing field `prompts`"},
      {bad_prompts, "invalid type: integer `5`, expected a string"},
      {prompts_list, R"(invalid type: string "text", expected struct PersonaPromptsFile)"},
      {Json(7), "invalid type: integer `7`, expected struct CustomPersonaFile"},
      {Json::parse(R"({"id":1,"icon":2})"), "invalid type: integer `1`, expected a string"},
      {Json::parse(R"(["a","b","c","d"])"), "invalid length 6, expected struct CustomPersonaFile with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(err("personas_create", {{"persona", c.value}}), prefix + c.error);
  EXPECT_FALSE(fs::exists(f.data_dir()));

  // The positional form is read in declaration order.
  auto made = ok("personas_create",
                 {{"persona", Json::parse(R"(["pos","P","i","c","d","s",["a","p","r"]])")}});
  // The sixth element, "s", lands in `shortDescriptor`, after `description`.
  EXPECT_NE(read(dir() / "pos.json").find("\"shortDescriptor\": \"s\""), std::string::npos);
}

// What a persona shows is bounded in characters as its creator bounds it; a
// text outside its bound is refused and no file is written.
TEST_F(Personas, ShownTextsAreBoundedAndNothingIsWrittenPastThem) {
  struct Case {
    std::string field;
    std::string value;
    std::string error;  // empty: written
  };
  // Limits are inclusive: 64 characters pass and 65 do not. The accented name has 11 characters
  // but 15 bytes in UTF-8, so it would fail a limit of 12 counted in bytes.
  const std::vector<Case> cases = {
      {"displayName", std::string(1 << 20, 'n'), "field_too_long: displayName of 1048576 characters, at most 12"},
      {"displayName", "Thirteen lets", "field_too_long: displayName of 13 characters, at most 12"},
      {"displayName", "", "field_required: displayName"},
      {"displayName", "\u00c9cole \u00e9t\u00e9 \u00e0", ""},
      {"icon", std::string(17, 'i'), "field_too_long: icon of 17 characters, at most 16"},
      {"colorAccent", std::string(33, 'c'), "field_too_long: colorAccent of 33 characters, at most 32"},
      {"description", std::string(201, 'd'), "field_too_long: description of 201 characters, at most 200"},
      {"shortDescriptor", std::string(64, 's'), ""},
      {"shortDescriptor", std::string(65, 's'), "field_too_long: shortDescriptor of 65 characters, at most 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " " + c.value.substr(0, 20));
    auto p = persona("bounded");
    // The value is pasted between quotes and parsed as JSON text, so a new case holding a quote or
    // a backslash must escape it first.
    p[c.field] = Json::parse("\"" + c.value + "\"");
    if (!c.error.empty()) {
      EXPECT_EQ(err("personas_create", {{"persona", p}}), c.error);
      EXPECT_FALSE(fs::exists(dir() / "bounded.json"));
      continue;
    }
    ok("personas_create", {{"persona", p}});
    EXPECT_TRUE(fs::exists(dir() / "bounded.json"));
    // Removes the persona so that the next accepted case does not collide on the id and the next
    // refused case can check that no file exists.
    ASSERT_TRUE(ok("personas_delete", {{"id", "bounded"}}).get<bool>());
  }
  // An update is held to the same bounds, and leaves the file as it was.
  ok("personas_create", {{"persona", persona("bounded")}});
  auto p = persona("bounded");
  p["displayName"] = std::string(1 << 20, 'n');
  EXPECT_EQ(err("personas_update", {{"persona", p}}), "field_too_long: displayName of 1048576 characters, at most 12");
  EXPECT_NE(read(dir() / "bounded.json").find("\"Scout\""), std::string::npos);
}

TEST_F(Personas, OverridesAreStoredVerbatim) {
  EXPECT_EQ(ok("personas_overrides_read"), Json(R"({"version":1,"overrides":{}})"));
  for (std::string raw : {" [1, 2] \n", "5", R"({"version":1,"overrides":{"a":{"x":"\u00e9"}}})"}) {
    EXPECT_EQ(ok("personas_overrides_write", {{"raw", raw}}), Json(nullptr));
    EXPECT_EQ(ok("personas_overrides_read"), Json(raw));
    EXPECT_EQ(read(dir() / "builtin-overrides.json"), raw);
  }
  for (std::string raw : {"", "{} x", "{\"a\":}", "[1,2"}) {
    auto e = err("personas_overrides_write", {{"raw", raw}});
    EXPECT_EQ(e.rfind("overrides JSON parse failure: ", 0), 0u) << e;
    // The JSON library's own exception tag must not reach the caller.
    EXPECT_EQ(e.find("[json.exception"), std::string::npos) << e;
  }
  // A deeply nested text is checked without building it.
  std::string deep(200000, '[');
  // 200000 brackets each way make a valid text of 400000 bytes.
  deep += std::string(200000, ']');
  ok("personas_overrides_write", {{"raw", deep}});
  EXPECT_EQ(read(dir() / "builtin-overrides.json").size(), deep.size());
}

TEST_F(Personas, RevealRefusesWhatCannotBeOpened) {
  EXPECT_EQ(err("personas_reveal_in_explorer", {{"path", (f.root() / "missing").string()}}), "path_not_found");
  EXPECT_EQ(err("personas_reveal_in_explorer", {{"path", ""}}), "path_not_found");
  // The root exists but has no parent to open, so it gets an error of its own.
  EXPECT_EQ(err("personas_reveal_in_explorer", {{"path", "/"}}), "no_parent_dir");
  // The part before a NUL exists, but the path as given does not.
  std::string with_nul = f.root().string() + std::string(1, '\0') + "x";
  EXPECT_EQ(err("personas_reveal_in_explorer", {{"path", with_nul}}), "path_not_found");
}

TEST_F(Personas, RevealStartsTheOpenerOnTheParent) {
  // A stand-in opener on PATH records its arguments.
  auto bin = f.root() / "bin";
  fs::create_directories(bin);
  auto record = f.root() / "argv.txt";
  {
    std::ofstream s(bin / "xdg-open");
    // The script writes to a temporary name and then renames it, so once the record exists it is
    // complete and the wait below cannot read half of it.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
      << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  // Copied into a string because the pointer from `getenv` may not outlive the `setenv` that
  // follows; an unset variable is taken as empty.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  auto created = ok("personas_create", {{"persona", persona("scout")}});
  ok("personas_reveal_in_explorer", {{"path", created["path"]}});
  // Polled because the opener runs as a separate process and may finish after the command has
  // answered.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(record); }));
  // One line per argument, so equality shows that the opener got the folder alone and not the
  // persona file.
  EXPECT_EQ(read(record), dir().string() + "\n");

  ::setenv("PATH", "/nonexistent", 1);
  // With no opener to be found on PATH, the failed start comes back as the command's error.
  auto e = err("personas_reveal_in_explorer", {{"path", created["path"]}});
  EXPECT_EQ(e, "Failed to open file manager: No such file or directory (os error 2)");
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace zv
