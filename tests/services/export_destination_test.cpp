// Every command that writes to a path the page (or its save dialog) names,
// against the destinations a page script could choose: in the window only the
// path the user just picked in the save dialog, once; the app's own files and
// hidden folders stay untouched, links and non-files are refused, a replaced
// file keeps its mode, and a refusal leaves the source and the folder as they
// were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/fs_util.h"
#include "fakes/fake_app.h"
#include "fakes/session_export_request.h"
#include "services/export_destination/copies.h"
#include "services/export_destination/destination.h"
#include "services/export_destination/grants.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace ed = services::export_destination;
using testing::FakeApp;
using std::chrono::steady_clock;

constexpr const char* kSession = "chat_20250101_0001";

std::string read(const fs::path& p) { return fsx::read_file(p).value(); }

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(fsx::atomic_write(p, text));
}

// The names in a folder, to show that no temporary sibling stayed behind.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

Json persona() {
  return Json::parse(R"({"id":"scout","displayName":"Scout","icon":"compass","colorAccent":"#123456",
    "prompts":{"answerer":"A","planner":"P","revoicer":"R"}})");
}

struct Command {
  const char* name;
  // What the command reads from, set up in a fresh app.
  std::function<void(FakeApp&)> setup;
  // Runs the command towards `dest`.
  std::function<CmdResult(FakeApp&, const std::string& dest)> run;
  const char* prefix;
  // Whether the command's source is still there afterwards (the persona).
  std::function<bool(FakeApp&)> source_kept;
  // The page names the path (rather than the core's own save dialog).
  bool page_path = true;
};

void with_session(FakeApp& f) {
  ASSERT_TRUE(f.call("sessions_create_meta", {{"id", kSession}, {"metaRaw", "{}"}}));
  ASSERT_TRUE(f.call("sessions_append", {{"id", kSession}, {"line", R"({"role":"user","content":"hi"})"}}));
}

// A save dialog answered with `dest`, then the command.
std::function<CmdResult(FakeApp&, const std::string&)> through_dialog(std::function<Json(FakeApp&)> args,
                                                                      const char* name) {
  return [args, name](FakeApp& f, const std::string& dest) {
    f.app().scripted_dialogs().push_save_answer(fs::path(dest));
    return f.call(name, args(f));
  };
}

Json this_month(FakeApp& f) {
  auto dates = f.call("vault_list_audit_dates").value();
  return Json{{"monthKey", dates.at(0).get<std::string>().substr(0, 7)}};
}

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"personas_delete",
       [](FakeApp& f) { ASSERT_TRUE(f.call("personas_create", {{"persona", persona()}})); },
       [](FakeApp& f, const std::string& dest) {
         return f.call("personas_delete", {{"id", "scout"}, {"exportPath", dest}});
       },
       "Failed to export persona file: ",
       [](FakeApp& f) { return fs::exists(f.data_dir() / "personas" / "scout.json"); }},
      {"sessions_export_to_path", with_session,
       [](FakeApp& f, const std::string& dest) {
         return f.call("sessions_export_to_path", {{"id", kSession}, {"scope", "active"}, {"destPath", dest}});
       },
       "Failed to write export file: ", nullptr},
      {"sessions_export_txt", with_session,
       [](FakeApp& f, const std::string& dest) { return f.call("sessions_export_txt", testing::session_export_request(kSession, "txt", dest)); },
       "Failed to write export file: ", nullptr},
      {"sessions_export_pdf", with_session,
       [](FakeApp& f, const std::string& dest) { return f.call("sessions_export_pdf", testing::session_export_request(kSession, "pdf", dest)); },
       "Failed to write export file: ", nullptr},
      {"interaction_log_export_session", [](FakeApp&) {},
       [](FakeApp& f, const std::string& dest) {
         Json req{{"sessionId", kSession}, {"sessionTitle", "T"}, {"sessionCreatedMs", 0}, {"format", "txt"},
                  {"locale", "en"},        {"exporterName", ""},  {"destPath", dest}};
         return f.call("interaction_log_export_session", {{"request", req}});
       },
       "Failed to write export file: ", nullptr},
      {"export_audit_vault_pdf", [](FakeApp&) {},
       through_dialog([](FakeApp&) { return Json::object(); }, "export_audit_vault_pdf"), "Failed to write PDF: ",
       nullptr, false},
      {"export_audit_vault_batch_pdf",
       [](FakeApp& f) { ASSERT_TRUE(f.call("seal_audit_event", {{"request", {{"eventType", "audit.cmd"}}}})); },
       through_dialog(this_month, "export_audit_vault_batch_pdf"), "Failed to write batch PDF: ", nullptr, false},
      {"export_vault_zip",
       [](FakeApp& f) { ASSERT_TRUE(f.call("seal_audit_event", {{"request", {{"eventType", "audit.cmd"}}}})); },
       through_dialog(this_month, "export_vault_zip"), "Failed to write ZIP: ", nullptr, false},
  };
  return all;
}

struct Destination {
  const char* name;
  // Prepares the place and answers the path to give; `root` is outside the
  // data folder, `data` is the data folder.
  std::function<fs::path(const fs::path& root, const fs::path& data)> make;
  // Empty: written. Otherwise the reason after the command's prefix.
  std::string_view refusal;
  // When written: the mode the file has afterwards.
  std::optional<fs::perms> mode = std::nullopt;
};

// A user's login keys beside the export folder, as a script would aim at them.
fs::path login_keys(const fs::path& root) {
  put(root / "home" / ".ssh" / "authorized_keys", "ssh-ed25519 AAAA user");
  fs::permissions(root / "home" / ".ssh" / "authorized_keys", fs::perms::owner_read | fs::perms::owner_write);
  return root / "home" / ".ssh" / "authorized_keys";
}

const std::vector<Destination>& destinations() {
  static const std::vector<Destination> all = {
      {"a new file outside the data folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "out");
         return root / "out" / "copy.x";
       },
       ""},
      {"an existing file outside, replaced",
       [](const fs::path& root, const fs::path&) {
         put(root / "out" / "old.x", "old");
         return root / "out" / "old.x";
       },
       ""},
      {"the app's state file",
       [](const fs::path&, const fs::path& data) {
         put(data / "reze-zadado-state.json", "state");
         return data / "reze-zadado-state.json";
       },
       ed::kInsideDataDir},
      {"a new file among the personas",
       [](const fs::path&, const fs::path& data) { return data / "personas" / "other.json"; }, ed::kInsideDataDir},
      {"the data folder reached through ..",
       [](const fs::path& root, const fs::path&) { return root / "out" / ".." / "data" / "sessions" / "x.json"; },
       ed::kInsideDataDir},
      {"the data folder reached through a linked folder",
       [](const fs::path& root, const fs::path& data) {
         fs::create_directories(root / "out");
         fs::create_directory_symlink(data, root / "out" / "linked");
         return root / "out" / "linked" / "x.json";
       },
       ed::kInsideDataDir},
      {"a symbolic link to a file outside",
       [](const fs::path& root, const fs::path&) {
         put(root / "victim.txt", "victim");
         fs::create_directories(root / "out");
         fs::create_symlink(root / "victim.txt", root / "out" / "link.x");
         return root / "out" / "link.x";
       },
       ed::kSymlink},
      {"a dangling symbolic link",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "out");
         fs::create_symlink(root / "nowhere.txt", root / "out" / "dangling.x");
         return root / "out" / "dangling.x";
       },
       ed::kSymlink},
      {"a folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "out" / "folder.x");
         return root / "out" / "folder.x";
       },
       ed::kNotRegularFile},
      {"a hidden settings file",
       [](const fs::path& root, const fs::path&) {
         put(root / "out" / ".bashrc", "shell");
         return root / "out" / ".bashrc";
       },
       ed::kHiddenFile},
      {"a relative path", [](const fs::path&, const fs::path&) { return fs::path("out") / "copy.x"; },
       ed::kNotAbsolute},
      {"an existing private file, replaced",
       [](const fs::path& root, const fs::path&) {
         put(root / "out" / "private.x", "old");
         fs::permissions(root / "out" / "private.x", fs::perms::owner_read | fs::perms::owner_write);
         return root / "out" / "private.x";
       },
       "", fs::perms::owner_read | fs::perms::owner_write},
      {"the login keys in a hidden folder", [](const fs::path& root, const fs::path&) { return login_keys(root); },
       ed::kHiddenFolder},
      {"an autostart entry in a hidden folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "home" / ".config" / "autostart");
         return root / "home" / ".config" / "autostart" / "evil.desktop";
       },
       ed::kHiddenFolder},
      {"a hidden folder reached through a linked folder",
       [](const fs::path& root, const fs::path&) {
         login_keys(root);
         fs::create_directories(root / "out");
         fs::create_directory_symlink(root / "home" / ".ssh", root / "out" / "keys");
         return root / "out" / "keys" / "authorized_keys";
       },
       ed::kHiddenFolder},
      {"a name with a newline",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "out");
         return root / "out" / "a\nb.x";
       },
       ed::kControlCharacter},
      {"a name with a DEL",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "out");
         return root / "out" / "a\x7f" "b.x";
       },
       ed::kControlCharacter},
  };
  return all;
}

// The two front-ends: the command runner writes the paths it is given, the
// window the paths its save dialog answered (here each one, just picked).
struct FrontEnd {
  const char* name;
  ed::PathSource source;
};
constexpr FrontEnd kFrontEnds[] = {{"command runner", ed::PathSource::User}, {"window", ed::PathSource::Page}};

TEST(ExportDestination, EveryCommandKeepsTheRule) {
  for (const auto& front : kFrontEnds) {
    for (const auto& cmd : commands()) {
      for (const auto& d : destinations()) {
        SCOPED_TRACE(std::string(front.name) + ": " + cmd.name + " to " + d.name);
        FakeApp f(std::make_shared<ed::Grants>(front.source));
        fs::create_directories(f.data_dir());
        cmd.setup(f);
        fs::path dest = d.make(f.root(), f.data_dir());
        if (cmd.page_path) ed::grant(f.app(), dest);
        fs::path dir = dest.is_absolute() ? dest.parent_path() : fs::path();
        const bool existed = fs::exists(fs::symlink_status(dest));
        const std::string before = existed && fs::is_regular_file(fs::symlink_status(dest)) ? read(dest) : "";
        auto listed = dir.empty() || !fs::is_directory(dir) ? std::set<std::string>() : names_in(dir);

        auto r = cmd.run(f, dest.string());
        if (d.refusal.empty()) {
          ASSERT_TRUE(r) << r.error();
          EXPECT_NE(read(dest), before);
          EXPECT_FALSE(read(dest).empty());
          listed.insert(dest.filename().string());
          EXPECT_EQ(names_in(dir), listed);
          if (d.mode) {
            EXPECT_EQ(fs::status(dest).permissions() & fs::perms::mask, *d.mode);
          }
          if (cmd.source_kept) {
            EXPECT_FALSE(cmd.source_kept(f));
          }
          continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Json(cmd.prefix + std::string(d.refusal)));
        if (existed && fs::is_regular_file(fs::symlink_status(dest))) {
          EXPECT_EQ(read(dest), before);
        }
        if (!existed) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
        }
        if (!dir.empty() && fs::is_directory(dir)) {
          EXPECT_EQ(names_in(dir), listed);
        }
        if (fs::exists(f.root() / "victim.txt")) {
          EXPECT_EQ(read(f.root() / "victim.txt"), "victim");
        }
        if (fs::exists(f.root() / "home" / ".ssh" / "authorized_keys")) {
          EXPECT_EQ(read(f.root() / "home" / ".ssh" / "authorized_keys"), "ssh-ed25519 AAAA user");
        }
        if (cmd.source_kept) {
          EXPECT_TRUE(cmd.source_kept(f));
        }
      }
    }
  }
}

// In the window a page-named path is written only on the save dialog's grant
// of exactly that file, once, within its lifetime; the command runner writes
// the path it is given; a front-end that never said where its paths come
// from writes none.
TEST(ExportDestination, WindowWritesOnlyWhatTheSaveDialogGranted) {
  struct Case {
    const char* name;
    std::optional<ed::PathSource> source;  // none: no front-end registered its grants
    // Before the command runs: grants through `grant`, time through `later`.
    std::function<void(const std::function<void(const fs::path&)>& grant, const fs::path& dest,
                       const std::function<void()>& later, const std::function<void()>& write_once)>
        before;
    bool written;
  };
  const fs::path kOther = "other.x";
  const Case cases[] = {
      {"granted", ed::PathSource::Page, [](auto& grant, auto& dest, auto&, auto&) { grant(dest); }, true},
      {"the granted file named another way", ed::PathSource::Page,
       [](auto& grant, auto& dest, auto&, auto&) { grant(dest.parent_path() / ".." / "out" / dest.filename()); }, true},
      {"not granted", ed::PathSource::Page, [](auto&, auto&, auto&, auto&) {}, false},
      {"another file granted", ed::PathSource::Page,
       [&](auto& grant, auto& dest, auto&, auto&) { grant(dest.parent_path() / kOther); }, false},
      {"granted, still within its lifetime", ed::PathSource::Page,
       [](auto& grant, auto& dest, auto& later, auto&) {
         grant(dest);
         later();
       },
       true},
      {"granted, then expired", ed::PathSource::Page,
       [](auto& grant, auto& dest, auto& later, auto&) {
         grant(dest);
         later();
         later();
       },
       false},
      {"granted once, used already", ed::PathSource::Page,
       [](auto& grant, auto& dest, auto&, auto& write_once) {
         grant(dest);
         write_once();
       },
       false},
      {"command runner, a plain path", ed::PathSource::User, [](auto&, auto&, auto&, auto&) {}, true},
      {"no front-end, granted", std::nullopt, [](auto& grant, auto& dest, auto&, auto&) { grant(dest); }, false},
  };
  for (const auto& cmd : commands()) {
    if (!cmd.page_path) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cmd.name) + ": " + c.name);
      auto now = steady_clock::now();
      FakeApp f(c.source ? std::make_shared<ed::Grants>(*c.source, [&now] { return now; }) : nullptr);
      cmd.setup(f);
      fs::create_directories(f.root() / "out");
      const fs::path dest = f.root() / "out" / "copy.x";
      auto grant = [&](const fs::path& p) { ed::grant(f.app(), p); };
      // Two steps are one lifetime and a moment.
      auto later = [&] { now += std::chrono::seconds(ed::Grants::kLifetime) / 2 + std::chrono::seconds(1); };
      auto write_once = [&] {
        ASSERT_TRUE(cmd.run(f, dest.string()));
        fs::remove(dest);
        if (cmd.source_kept && !cmd.source_kept(f)) cmd.setup(f);
      };
      c.before(grant, dest, later, write_once);

      auto r = cmd.run(f, dest.string());
      if (c.written) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(fs::exists(dest));
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), Json(cmd.prefix + std::string(ed::kNotChosen)));
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_FALSE(fs::exists(f.root() / "out" / kOther));
      if (cmd.source_kept) {
        EXPECT_TRUE(cmd.source_kept(f));
      }
    }
  }
}

// A copy asked of a persona that does not exist is an error, not "nothing
// deleted", and nothing is written nor its grant used.
TEST(ExportDestination, PersonaCopyOfNoPersonaIsAnError) {
  FakeApp f(std::make_shared<ed::Grants>(ed::PathSource::Page));
  fs::create_directories(f.root() / "out");
  const fs::path dest = f.root() / "out" / "ghost.json";
  ed::grant(f.app(), dest);
  auto r = f.call("personas_delete", {{"id", "ghost"}, {"exportPath", dest.string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Json("Failed to export persona file: " + std::string(ed::kNoSuchPersona)));
  EXPECT_FALSE(fs::exists(dest));
  ASSERT_TRUE(f.call("sessions_export_to_path", {{"id", kSession}, {"scope", "active"}, {"destPath", dest.string()}}));
}

// The persona's own file as the place for its copy: the copy is refused and
// the persona stays, rather than the delete removing the only copy.
TEST(ExportDestination, PersonaCopyOntoItselfKeepsThePersona) {
  FakeApp f;
  ASSERT_TRUE(f.call("personas_create", {{"persona", persona()}}));
  auto own = f.data_dir() / "personas" / "scout.json";
  const std::string stored = read(own);
  auto r = f.call("personas_delete", {{"id", "scout"}, {"exportPath", own.string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Json("Failed to export persona file: " + std::string(ed::kInsideDataDir)));
  EXPECT_EQ(read(own), stored);
  auto listed = f.call("personas_list").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(fs::path(listed[0]["path"].get<std::string>()).filename(), "scout.json");
}

}  // namespace
}  // namespace zv
