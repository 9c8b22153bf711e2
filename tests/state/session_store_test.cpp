/*
 * Drives the session commands through a fake app, by name and JSON arguments, and checks both
 * their answers and the bytes they leave on disk. gtest builds a new Sessions fixture, and with it
 * a new app, for each test, so a test sets up the sessions it needs. Its ok and err run a command
 * that must succeed or fail, while the free functions read and write go around the commands, to
 * look at stored files or to plant states such as one id in both scopes. The last test takes the
 * line splitter alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "fakes/fake_app.h"
#include "fakes/small_disk.h"
#include "base/fs_util.h"
#include "state/session_store.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

// Twelve characters, lowercase letters, digits and an underscore: an id that passes the length,
// character and format checks.
const std::string kId = "session_0001";
const std::string kOther = "session_0002";

// A file that cannot be read gives "<missing>", so a comparison can tell an absent file from an
// empty one.
std::string read(const fs::path& p) { return fsx::read_file(p).value_or("<missing>"); }

// Replaces what the file held. The temporary stream closes at the end of its statement, so the
// bytes are in the file before the next command runs.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class Sessions : public ::testing::Test {
 protected:
  // EXPECT lets the test go on after a failure; the null Json returned then has size 0 and equals
  // no expected answer, so the caller's own check fails too.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto r = f.call(cmd, args);
    EXPECT_TRUE(r.has_value()) << cmd << " " << args.dump() << " -> " << (r ? "" : r.error().dump());
    return r ? *r : Json();
  }
  // The error must be a JSON string, since get throws on another type. An unexpected success
  // returns "", which matches no error text the callers compare with.
  std::string err(const std::string& cmd, Json args = Json::object()) {
    auto r = f.call(cmd, args);
    EXPECT_FALSE(r.has_value()) << cmd << " " << args.dump() << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().get<std::string>();
  }
  // Only builds the path; a test that needs the folder has to create it or run a command that
  // does.
  fs::path active() { return f.data_dir() / "sessions" / "active"; }
  fs::path archive() { return f.data_dir() / "sessions" / "archive"; }

  FakeApp f;
};

TEST_F(Sessions, InvalidIdsAndScopesAreRefusedBeforeAnyFileAccess) {
  struct Call {
    std::string cmd;
    Json args;
    std::string error;
  };
  // As long as kId, so it passes the length check and is refused for its characters.
  const std::string bad = "../../etc/pw";  // 12 bytes
  // Where two arguments are wrong, the row fixes which check comes first: "short" with scope
  // "nope" answers invalid_id_length, so the id is judged before the scope. Scopes match exactly:
  // a capital letter, a trailing space and the empty string are refused. Lengths are bounded on
  // both sides, as 5 and 49 characters both fail.
  const std::vector<Call> calls = {
      {"sessions_load", {{"id", bad}, {"scope", "active"}}, "invalid_id_chars"},
      {"sessions_load", {{"id", kId}, {"scope", "Active"}}, "invalid_scope"},
      {"sessions_load", {{"id", kId}, {"scope", "active "}}, "invalid_scope"},
      {"sessions_load", {{"id", "short"}, {"scope", "nope"}}, "invalid_id_length"},
      {"sessions_append", {{"id", "SESSION_0001"}, {"line", "{}"}}, "invalid_id_format"},
      {"sessions_append", {{"id", kId}, {"line", "a\nb"}}, "invalid_line_contains_newline"},
      {"sessions_create_meta", {{"id", bad}, {"metaRaw", "{}"}}, "invalid_id_chars"},
      {"sessions_update_meta", {{"id", kId}, {"scope", "trash"}, {"metaRaw", "{}"}}, "invalid_scope"},
      {"sessions_archive", {{"id", "session-0001"}}, "invalid_id_format"},
      {"sessions_restore_from_archive", {{"id", std::string(49, 'a')}}, "invalid_id_length"},
      {"sessions_delete", {{"id", bad}, {"scope", "archive"}}, "invalid_id_chars"},
      {"sessions_export_jsonl", {{"id", kId}, {"scope", ""}}, "invalid_scope"},
      {"sessions_export_to_path", {{"id", bad}, {"scope", "active"}, {"destPath", (f.root() / "x").string()}},
       "invalid_id_chars"},
  };
  for (const auto& c : calls) EXPECT_EQ(err(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  // The data folder is made on demand, so its absence shows that no refused call got as far as
  // preparing a directory.
  EXPECT_FALSE(fs::exists(f.data_dir())) << "a refused call touched the disk";
  EXPECT_FALSE(fs::exists(f.root() / "x"));
}

TEST_F(Sessions, LifecycleAcrossScopes) {
  EXPECT_EQ(ok("sessions_init_dir"), Json((f.data_dir() / "sessions").string()));
  EXPECT_TRUE(fs::is_directory(active()) && fs::is_directory(archive()));

  ok("sessions_create_meta", {{"id", kId}, {"metaRaw", R"({"title":"t"})"}});
  // The meta text differs from the first one, so the read that follows proves the refused creation
  // did not replace the stored bytes.
  EXPECT_EQ(err("sessions_create_meta", {{"id", kId}, {"metaRaw", "other"}}), "id_collision");
  EXPECT_EQ(read(active() / (kId + ".meta.json")), R"({"title":"t"})");

  // Meta without transcript: the session is listed but has nothing to load.
  EXPECT_EQ(err("sessions_load", {{"id", kId}, {"scope", "active"}}), "session_not_found");
  // Unlike loading, an export treats a missing transcript as empty text and does not fail.
  EXPECT_EQ(ok("sessions_export_jsonl", {{"id", kId}, {"scope", "active"}}), Json(""));

  // Appending stores the line as given plus one line feed: the leading spaces stay, and the
  // trailing carriage return ends up before the line feed, as \r\n.
  for (std::string line : {"{\"n\":1}\r", "  {\"n\":2}"}) ok("sessions_append", {{"id", kId}, {"line", line}});
  EXPECT_EQ(read(active() / (kId + ".jsonl")), "{\"n\":1}\r\n  {\"n\":2}\n");
  // Blank lines (an older build stored them) are left out when loading.
  write(active() / (kId + ".jsonl"), read(active() / (kId + ".jsonl")) + "\n \t\xe3\x80\x80\n");
  // The append has to add to the file as edited by hand, blank lines included. Loading then drops
  // the lines of spaces, tabs and U+3000 (the bytes e3 80 80), takes the carriage return off the
  // first line and keeps the indent of the second, which leaves three lines.
  ok("sessions_append", {{"id", kId}, {"line", "{\"n\":3}"}});
  EXPECT_EQ(ok("sessions_load", {{"id", kId}, {"scope", "active"}}),
            Json({"{\"n\":1}", "  {\"n\":2}", "{\"n\":3}"}));

  // Meta is opaque to the store: text that is no JSON is saved and listed back as a string,
  // unparsed.
  ok("sessions_update_meta", {{"id", kId}, {"scope", "active"}, {"metaRaw", "not json at all"}});
  EXPECT_EQ(ok("sessions_list_active"), Json::parse(R"([{"id":"session_0001","metaRaw":"not json at all"}])"));

  ok("sessions_archive", {{"id", kId}});
  EXPECT_EQ(ok("sessions_list_active"), Json::array());
  EXPECT_EQ(ok("sessions_list_archive").size(), 1u);
  // The first move left nothing under active, so archiving again or updating the meta there finds
  // no session; a scope is not searched on behalf of the other.
  EXPECT_EQ(err("sessions_archive", {{"id", kId}}), "session_not_found");
  EXPECT_EQ(err("sessions_update_meta", {{"id", kId}, {"scope", "active"}, {"metaRaw", "x"}}), "session_not_found");
  // The transcript moved along with the meta, with its three readable lines.
  EXPECT_EQ(ok("sessions_load", {{"id", kId}, {"scope", "archive"}}).size(), 3u);

  ok("sessions_restore_from_archive", {{"id", kId}});
  EXPECT_EQ(err("sessions_restore_from_archive", {{"id", kId}}), "session_not_found");
  ok("sessions_delete", {{"id", kId}, {"scope", "active"}});
  // Empty folders show that the delete took meta and transcript together and that the two moves
  // left no copies behind.
  EXPECT_TRUE(fs::is_empty(active()) && fs::is_empty(archive()));
  EXPECT_EQ(err("sessions_delete", {{"id", kId}, {"scope", "active"}}), "session_not_found");
}

// A line that would not read back as one JSON object is refused with why and
// where, before the disk is touched; every line taken is read back.
TEST_F(Sessions, AppendRefusesLinesNoReaderReadsBack) {
  // Start of every refusal in the table; what follows it is the reason and, where the parser or
  // the text check knows it, the place.
  const std::string refused = "invalid_line_not_a_json_object: ";
  const std::string surrogate = "a lone surrogate (\\ud800-\\udfff) is not Unicode text";
  struct Case {
    std::string line;
    std::string error;  // empty: taken
  };
  // Columns count from 1 and point at the character that broke the parse. In the row with trailing
  // text the object takes columns 1 to 15 and a space 16; "tr" could still begin a literal, so the
  // error falls on the "a" at column 19. A surrogate is placed by its path in the object, as in
  // `meta.tags[1]`. 600 nested arrays pass the limit of 512 levels, and that is reported before
  // the fact that the value is an array.
  const std::vector<Case> cases = {
      {"not json{", refused + "invalid JSON: parse error at line 1, column 2: syntax error while parsing value - "
                              "invalid literal; last read: 'no'"},
      {R"({"role":"user","content":"\ud800"})", refused + "invalid text at `content`: " + surrogate},
      {R"({"content":"ok \udc00 tail"})", refused + "invalid text at `content`: " + surrogate},
      {R"({"meta":{"tags":["a","\ud83d"]}})", refused + "invalid text at `meta.tags[1]`: " + surrogate},
      {R"({"role":"user"} trailing)",
       refused + "invalid JSON: parse error at line 1, column 19: syntax error while parsing value - invalid "
                 "literal; last read: '\"user\"} tra'; expected end of input"},
      {R"(["a","b"])", refused + "a JSON array, not an object"},
      {R"("hello")", refused + "a JSON string, not an object"},
      {"", refused + "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - "
                     "unexpected end of input; expected '[', '{', or a literal"},
      {" \t", refused + "invalid JSON: parse error at line 1, column 3: syntax error while parsing value - "
                        "unexpected end of input; expected '[', '{', or a literal"},
      {std::string(600, '[') + std::string(600, ']'), refused + "JSON nested deeper than 512 levels"},
      {R"({"role":"user","content":"\ud83d\ude00 paired"})", ""},
      {"{}", ""},
  };
  // Collects the accepted lines in order, as the transcript should hold them.
  std::string taken;
  for (const auto& c : cases) {
    auto r = f.call("sessions_append", {{"id", kId}, {"line", c.line}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.line;
      taken += c.line + "\n";
    } else {
      // ASSERT and not EXPECT, because reading the error of a successful result on the next line
      // would be undefined.
      ASSERT_FALSE(r.has_value()) << c.line.substr(0, 80);
      EXPECT_EQ(r.error(), Json(c.error)) << c.line.substr(0, 80);
    }
  }
  // One comparison covers both sides: a refused line that left bytes or an accepted one stored
  // differently would break it.
  EXPECT_EQ(read(active() / (kId + ".jsonl")), taken);
  EXPECT_EQ(ok("sessions_load", {{"id", kId}, {"scope", "active"}}).size(), 2u);
}

TEST_F(Sessions, ListingSkipsStrayEntriesAndStripsRepeatedSuffixes) {
  EXPECT_EQ(ok("sessions_list_archive"), Json::array()) << "a scope never created lists empty";
  // Both suffixes have to come off, which gives session_0001; taking off one would leave an id
  // with dots in it.
  write(active() / "session_0001.meta.json.meta.json", "doubled");
  write(active() / "session_0002.jsonl", "{}\n");              // transcript alone
  write(active() / "bad-id-000001.meta.json", "{}");          // id fails the rule
  write(active() / "session_0003.meta.json", "\xff\xfe");     // not UTF-8
  write(active() / "notes.txt", "x");
  fs::create_directories(active() / "session_0004.meta.json");  // a directory
  // A link to a regular file counts as a meta file. It is listed under its own name with the
  // target's text, so both listed sessions carry "doubled".
  fs::create_symlink(active() / "session_0001.meta.json.meta.json", active() / "session_0005.meta.json");
  std::set<std::string> ids;
  for (const auto& e : ok("sessions_list_active")) {
    ids.insert(e["id"].get<std::string>());
    EXPECT_EQ(e["metaRaw"], Json("doubled"));
  }
  EXPECT_EQ(ids, (std::set<std::string>{"session_0001", "session_0005"}));
}

TEST_F(Sessions, AnIdNamesOneSessionAcrossScopes) {
  // Create, write "A", archive; create the id again: refused, so the archived
  // chat is never shadowed by a second one that a restore would replace.
  ok("sessions_create_meta", {{"id", kId}, {"metaRaw", "first"}});
  ok("sessions_append", {{"id", kId}, {"line", "{\"n\":\"A\"}"}});
  ok("sessions_archive", {{"id", kId}});
  EXPECT_EQ(err("sessions_create_meta", {{"id", kId}, {"metaRaw", "second"}}), "id_collision");
  // The refusal came before any write, so the active scope has no stray meta that would block the
  // restore below.
  EXPECT_FALSE(fs::exists(active() / (kId + ".meta.json")));
  ok("sessions_restore_from_archive", {{"id", kId}});
  // The restored chat is the first one, with its line.
  EXPECT_EQ(ok("sessions_load", {{"id", kId}, {"scope", "active"}}), Json({"{\"n\":\"A\"}"}));
  fs::remove_all(f.data_dir() / "sessions");

  // Both scopes holding the id (left by an earlier version, or a copy put
  // there by hand): every move that would replace one of them is refused and
  // leaves all files as they were.
  const std::string taken = "session_id_taken: a session with this id is already in ";
  // The files to plant, the command to run on them and the refusal expected from it.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // "<scope>/<suffix>", bytes
    std::string cmd;
    std::string error;
  };
  // Either file is enough to hold an id in a scope: a lone transcript blocks a move as a meta
  // does. An append to an archived session is refused for a related reason, as it would start a
  // second transcript under active.
  const std::vector<Case> cases = {
      {"archive over an archived meta",
       {{"active/.meta.json", "B meta"}, {"active/.jsonl", "B\n"}, {"archive/.meta.json", "A meta"},
        {"archive/.jsonl", "A\n"}},
       "sessions_archive", taken + "archive; the move would replace it"},
      {"restore over an active meta",
       {{"active/.meta.json", "B meta"}, {"active/.jsonl", "B\n"}, {"archive/.meta.json", "A meta"},
        {"archive/.jsonl", "A\n"}},
       "sessions_restore_from_archive", taken + "active; the move would replace it"},
      {"restore over a lone active transcript",
       {{"active/.jsonl", "B\n"}, {"archive/.meta.json", "A meta"}},
       "sessions_restore_from_archive", taken + "active; the move would replace it"},
      {"archive over a lone archived transcript",
       {{"active/.meta.json", "B meta"}, {"archive/.jsonl", "A\n"}},
       "sessions_archive", taken + "archive; the move would replace it"},
      {"a line for an archived session",
       {{"archive/.meta.json", "A meta"}, {"archive/.jsonl", "A\n"}},
       "sessions_append", "session_archived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one app, so each starts from an empty sessions folder.
    fs::remove_all(f.data_dir() / "sessions");
    // Turns a key into a path by putting the id between scope and suffix: "active/.jsonl" splits
    // at index 6 into "active" and ".jsonl" and becomes sessions/active/session_0001.jsonl.
    auto at = [&](const std::string& key) {
      auto slash = key.find('/');
      return f.data_dir() / "sessions" / key.substr(0, slash) / (kId + key.substr(slash + 1));
    };
    for (const auto& [key, bytes] : c.files) write(at(key), bytes);
    Json args = {{"id", kId}};
    if (c.cmd == "sessions_append") args["line"] = "{\"lost\":true}";
    EXPECT_EQ(err(c.cmd, args), c.error);
    for (const auto& [key, bytes] : c.files) EXPECT_EQ(read(at(key)), bytes) << key;
    // The loop above sees only the planted names; counting the regular files also catches a new
    // one under another name. The lock file is no session data and does not count.
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(f.data_dir() / "sessions"))
      if (e.is_regular_file() && e.path().filename() != "sessions.lock") names.insert(e.path().string());
    EXPECT_EQ(names.size(), c.files.size()) << "a refused call left a file";
  }
}

// Every file below the sessions folder with its bytes, the lock aside.
std::map<std::string, std::string> sessions_files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == "sessions.lock") continue;
    // Folders are entered with a marker, so a directory that appears or vanishes changes the map
    // as well.
    out[e.path().string()] = e.is_regular_file() ? read(e.path()) : "<folder>";
  }
  return out;
}

// A turn asks whether its question can be stored before any of it runs: the
// check answers what the append (or the new chat's creation) would answer,
// on a transcript that is a folder, an archived session, a line no reader
// reads back and a full disk, and leaves the folder as it was either way.
TEST_F(Sessions, CheckingAnAppendAnswersAsTheAppendWouldAndWritesNothing) {
  // Some cases need a disk that really runs out of room, so the data folder gets a small one of
  // its own before any command writes there.
  testing::ScopedSmallDisk disk(f.data_dir(), 256 * 1024);
  if (!disk.ready()) GTEST_SKIP() << "a disk of its own needs root";
  const std::string line = R"({"role":"user","content":"hello"})";
  ok("sessions_create_meta", {{"id", kId}, {"metaRaw", "{}"}});
  ok("sessions_append", {{"id", kId}, {"line", line}});
  ok("sessions_create_meta", {{"id", kOther}, {"metaRaw", "{}"}});
  ok("sessions_archive", {{"id", kOther}});
  const std::string folder_id = "session_0003";
  // The session has a proper meta, but a directory sits where its transcript belongs, so only the
  // attempt to open that path can reveal the trouble.
  ok("sessions_create_meta", {{"id", folder_id}, {"metaRaw", "{}"}});
  fs::create_directories(active() / (folder_id + ".jsonl"));

  // The field stored is the outcome expected of the check and, for a chat with an id, of the
  // append as well.
  struct Case {
    std::string name;
    Json args;        // of the check; the append takes id and line
    bool full_disk;
    bool stored;
  };
  // A new chat is asked for with a null id or with none. The 5000 spaces keep the line one valid
  // JSON object of 5002 bytes, so its refusal comes from the lack of room and not from its text.
  const std::vector<Case> cases = {
      {"a saved chat", {{"id", kId}, {"line", line}}, false, true},
      {"a new chat", {{"id", nullptr}, {"line", line}}, false, true},
      {"a transcript that is a folder", {{"id", folder_id}, {"line", line}}, false, false},
      {"an archived chat", {{"id", kOther}, {"line", line}}, false, false},
      {"a line no reader reads back", {{"id", kId}, {"line", "not json{"}}, false, false},
      {"a saved chat on a full disk", {{"id", kId}, {"line", std::string(5000, ' ') + "{}"}}, true, false},
      {"a new chat on a full disk", {{"line", line}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full_disk) disk.fill();
    // Taken after the disk is filled, so that a difference can come only from the check.
    const auto before = sessions_files(f.data_dir() / "sessions");
    auto checked = f.call("sessions_check_append", c.args);
    EXPECT_EQ(sessions_files(f.data_dir() / "sessions"), before) << "the check left something";
    EXPECT_EQ(checked.has_value(), c.stored) << (checked ? "" : checked.error().dump());
    // Only a chat with an id can be appended to. The append runs after the comparison of the
    // folder, because it does write when it succeeds.
    if (c.args.contains("id") && !c.args["id"].is_null()) {
      // The append itself answers the same.
      auto appended = f.call("sessions_append", {{"id", c.args["id"]}, {"line", c.args["line"]}});
      EXPECT_EQ(appended.has_value(), c.stored);
      if (!checked && !appended) {
        EXPECT_EQ(checked.error(), appended.error());
      }
    } else if (!checked) {
      // A new chat fails where its creation would, at the meta file, hence the text about session
      // meta and not about the transcript.
      EXPECT_EQ(checked.error(), Json("Failed to write session meta: " + fsx::os_error(ENOSPC)));
    }
    if (c.full_disk && !checked) {
      EXPECT_TRUE(checked.error().get<std::string>().ends_with(fsx::os_error(ENOSPC)));
    }
    // Gives the room back, as the next case counts on a disk that can be written.
    if (c.full_disk) disk.free_space();
  }
  // The id check is shared too. err also demands that both calls fail, so two successes could not
  // pass as equal.
  EXPECT_EQ(err("sessions_check_append", {{"id", "bad id"}, {"line", line}}), err("sessions_append", {{"id", "bad id"}, {"line", line}}));
}

TEST_F(Sessions, OrphansAreWrittenAndRemoved) {
  // Appending needs no meta unless the session is archived.
  ok("sessions_append", {{"id", kId}, {"line", "{\"fresh\":1}"}});
  // No command ran before the append, so it also made the active folder.
  EXPECT_EQ(read(active() / (kId + ".jsonl")), "{\"fresh\":1}\n");

  // Delete without meta still removes the transcript, then reports.
  EXPECT_EQ(err("sessions_delete", {{"id", kId}, {"scope", "active"}}), "session_not_found");
  EXPECT_FALSE(fs::exists(active() / (kId + ".jsonl")));

  // A restore of a missing session still prepares the target directory.
  fs::remove_all(active());
  EXPECT_EQ(err("sessions_restore_from_archive", {{"id", kOther}}), "session_not_found");
  EXPECT_TRUE(fs::is_directory(active()));
}

TEST_F(Sessions, RawExports) {
  ok("sessions_create_meta", {{"id", kId}, {"metaRaw", "{}"}});
  // Holds a \r\n ending and blank lines, which loading would strip or drop; both exports must give
  // them back unchanged.
  const std::string stored = "{\"a\":1}\r\n\n  \n{\"b\":\"\xc3\xa9\"}\n";
  write(active() / (kId + ".jsonl"), stored);
  EXPECT_EQ(ok("sessions_export_jsonl", {{"id", kId}, {"scope", "active"}}), Json(stored));

  auto dest = f.root() / "out.jsonl";
  ok("sessions_export_to_path", {{"id", kId}, {"scope", "active"}, {"destPath", dest.string()}});
  EXPECT_EQ(read(dest), stored);

  // No transcript: an empty file, replacing what was there.
  ok("sessions_export_to_path", {{"id", kOther}, {"scope", "archive"}, {"destPath", dest.string()}});
  // An empty file was written: had the export removed the old one instead, read would give
  // "<missing>".
  EXPECT_EQ(read(dest), "");

  // The NUL is added as a one-character string, since a literal would end there. A path cut at the
  // NUL would name "x", which is why that file must not exist afterwards.
  std::string with_nul = (f.root() / "x").string() + std::string(1, '\0') + "y";
  EXPECT_EQ(err("sessions_export_to_path", {{"id", kId}, {"scope", "active"}, {"destPath", with_nul}}),
            "Failed to write export file: file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(f.root() / "x"));
  // The export does not create the destination's parent folder; the system's error is passed on.
  EXPECT_EQ(err("sessions_export_to_path",
                {{"id", kId}, {"scope", "active"}, {"destPath", (f.root() / "no" / "dir.jsonl").string()}}),
            "Failed to write export file: No such file or directory (os error 2)");

  // A line that is not UTF-8 keeps its place: as stored in the file, with
  // U+FFFD for what is no text in the answer, which is text.
  const std::string torn = "{\"a\":1}\n\xff{\"b\":\"\xe6\x9d\n{\"c\":3}\n";
  write(active() / (kOther + ".jsonl"), torn);
  // The byte ff becomes one U+FFFD, and the cut character e6 9d becomes one as well, not two. The
  // line feed after it survives, so the third line stays apart.
  EXPECT_EQ(ok("sessions_export_jsonl", {{"id", kOther}, {"scope", "active"}}),
            Json("{\"a\":1}\n\xef\xbf\xbd{\"b\":\"\xef\xbf\xbd\n{\"c\":3}\n"));
  ok("sessions_export_to_path", {{"id", kOther}, {"scope", "active"}, {"destPath", dest.string()}});
  EXPECT_EQ(read(dest), torn);
}

TEST_F(Sessions, FilesAreTheUsersAloneWhateverTheUmask) {
  ::umask(0);
  // With a umask of 0 the system takes no bits away, so a file opened with a common mode such as
  // 0666 would stay open to others. Only a mode asked for by the store can give 0600.
  ok("sessions_create_meta", {{"id", kId}, {"metaRaw", "{}"}});
  ok("sessions_append", {{"id", kId}, {"line", "{}"}});
  ::umask(022);
  EXPECT_EQ(fs::status(active() / (kId + ".meta.json")).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(active() / (kId + ".jsonl")).permissions() & fs::perms::all, fs::perms(0600));
}

TEST(SessionLines, SplitLikeTheLoader) {
  using state::session_store::split_lines;
  using V = std::vector<std::string_view>;
  // Empty text has no lines, and a final line feed ends the last line without starting an empty
  // one, so "\n\n" is two lines and not three. A carriage return is removed only in front of a
  // line feed: in "a\r" it stays. Blank lines are kept here, so leaving them out is a later step
  // of loading.
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("a"), V{"a"});
  EXPECT_EQ(split_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("\n\n"), (V{"", ""}));
  EXPECT_EQ(split_lines("a\r"), V{"a\r"});
}

}  // namespace
}  // namespace zv
