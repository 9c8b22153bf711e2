// The shell's plugin commands read the page's arguments as strictly as the
// core's commands do: a wrong type or a missing field is an error answer that
// quotes at most the start of a long value, and no argument makes a plugin
// throw (a throw out of the page's message handler ends the window).
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_app.h"
#include "shell/shell_state.h"

namespace zv::shell {
namespace {

// The count lets a test tell no answer (0) and a repeated answer (2 or more) from the single one a
// command owes. ok and value are those of the latest answer.
struct Answer {
  int count = 0;
  bool ok = false;
  Json value;
};

// What a plugin answered, once the answer has come (from a worker for the
// updater's commands).
class Answers {
 public:
  // The returned callback points at this object, so the object has to outlive every call of it.
  // Copies of the callback all write to the same answer_.
  Reply reply() {
    return [this](bool ok, Json value) {
      std::lock_guard lock(mu_);
      answer_.count++;
      answer_.ok = ok;
      answer_.value = std::move(value);
      // Notified with the lock still held: the waiter cannot see the new count, return and destroy
      // the condition variable before this call is through.
      cv_.notify_all();
    };
  }
  Answer wait() {
    std::unique_lock lock(mu_);
    // The predicate also covers an answer given before the wait began, as when a plugin replies
    // inside handle(). After ten seconds without one, the untouched Answer with count 0 is
    // returned, so the test fails on its count and does not hang.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answer_.count > 0; });
    return answer_;
  }

 private:
  // Guards answer_, which a worker may write while the test's thread waits for it.
  std::mutex mu_;
  std::condition_variable cv_;
  Answer answer_;
};

// The dialog, process and updater plugins' host: records the dialogs it is
// asked to show and answers them at once as dismissed.
class FakeHost : public PluginHost {
 public:
  AppHandle& app() override { return fake_.app(); }
  const AppContext& context() const override { return context_; }
  // Always an error, so a restart that gets this far cannot replace the test's process.
  Status restart() override { return fail("restart is not available here"); }
  const std::filesystem::path& executable() const override { return exe_; }
  // Records first, then answers before returning, on the caller's thread. The empty optional
  // stands for a dialog closed without a file chosen, which the page receives as a successful
  // null.
  void show_save_dialog(const SaveDialogOptions& options, SaveAnswer done) override {
    saves.push_back(options);
    done(std::nullopt);
  }
  // false stands for a dialog that was not confirmed. The plugin passes it on for a question with
  // a cancel button, but answers true for a message that has only OK.
  void show_message_dialog(const MessageDialogOptions& options, MessageAnswer done) override {
    messages.push_back(options);
    done(false);
  }
  // Nothing to do: each dialog here is answered inside the call that shows it, so none is ever
  // open.
  void dismiss_dialogs() override {}

  // In the order asked for, and kept for the life of the host. An empty list is the tests' proof
  // that a call was refused before it reached a dialog.
  std::vector<SaveDialogOptions> saves;
  std::vector<MessageDialogOptions> messages;

 private:
  testing::FakeApp fake_;
  AppContext context_;
  std::filesystem::path exe_;
};

// Every plugin of the shell: the core plugins on a shell state without a
// window (so none of them touches the toolkit), the others on the fake host.
class Plugins {
 public:
  // The capability is taken from generated_context() and not listed here, so the tests follow the
  // commands the shell is really given. These three plugins are handed the fake host in call();
  // those in state_.plugins_ are handed the state.
  Plugins() {
    capability_ = generated_context().capability;
    others_.push_back(make_dialog_plugin());
    others_.push_back(make_process_plugin());
    others_.push_back(make_updater_plugin());
  }

  // Dispatches as the bridge does: the capability first, then the plugin.
  Answer call(const std::string& name, const Json& args) {
    // A fresh one for each call, so the count starts at 0 and belongs to this call alone.
    Answers answers;
    Reply reply = answers.reply();
    // A refused name is answered with the check's own error, and no plugin sees the call.
    if (auto allowed = check_plugin_command(capability_, name, "main", true); !allowed) {
      reply(false, Json(allowed.error()));
      return answers.wait();
    }
    // The result is used without a test for failure, so this relies on the check above having
    // turned away a name that does not parse, such as one without a `|`.
    auto cmd = parse_plugin_invoke(name);
    bool handled = false;
    // The two lists need separate loops because their plugins' handle() takes different hosts.
    // Neither loop stops at a match, so a plugin name has to be unique across both: with a
    // duplicate, both would run and the later result would stand.
    for (auto& p : state_.plugins_) {
      if (p->name() == cmd->plugin) handled = p->handle(state_, cmd->command, args, reply);
    }
    for (auto& p : others_) {
      if (p->name() == cmd->plugin) handled = p->handle(host, cmd->command, args, reply);
    }
    // handle() returning false means the plugin does not know the command. It must not have
    // replied in that case, or this reply would be a second answer.
    if (!handled) reply(false, Json("not supported by this shell"));
    return answers.wait();
  }

  // The same list call() checks against, so a test can walk every command that gets past the
  // check.
  const Capability& capability() const { return capability_; }
  // Public so that tests can read what was asked of it. Its records pile up over all calls made on
  // one Plugins, so indexes into them count from the start of the test.
  FakeHost host;

 private:
  Capability capability_;
  Builder::State state_;
  std::vector<std::unique_ptr<Plugin>> others_;
};

// 10485760 bytes, far past any length an error may quote whole.
const std::string kHuge(10 << 20, 'x');

TEST(PluginArguments, AWrongTypeOrAMissingFieldIsAnErrorAnswer) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  // The texts separate three faults: a missing key, a wrong type ("1" for a rid) and a value of
  // the right type out of range (-1 for a rid, 1e7 for a width). Arguments that are an array read
  // as if every key were missing. A size may come flat or under `value`; in the nested form the
  // error names the inner key, such as `height`, and not `value`.
  const std::vector<Case> cases = {
      {"plugin:window|set_fullscreen", {{"value", 1}},
       "invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: integer `1`, expected a boolean"},
      {"plugin:window|set_fullscreen", Json::object(),
       "invalid args `value` for command `plugin:window|set_fullscreen`: command plugin:window|set_fullscreen missing "
       "required key value"},
      {"plugin:window|set_fullscreen", Json::array({true}),
       "invalid args `value` for command `plugin:window|set_fullscreen`: command plugin:window|set_fullscreen missing "
       "required key value"},
      {"plugin:window|set_size", {{"width", "800"}, {"height", 600}},
       "invalid args `width` for command `plugin:window|set_size`: invalid type: string \"800\", expected f64"},
      {"plugin:window|set_size", {{"width", 800}},
       "invalid args `height` for command `plugin:window|set_size`: command plugin:window|set_size missing required "
       "key height"},
      {"plugin:window|set_size", {{"value", 5}},
       "invalid args `value` for command `plugin:window|set_size`: invalid type: integer `5`, expected a map"},
      {"plugin:window|set_size", {{"value", {{"width", 800}, {"height", nullptr}}}},
       "invalid args `height` for command `plugin:window|set_size`: invalid type: null, expected f64"},
      {"plugin:window|set_size", {{"width", 1e7}, {"height", 600}},
       "invalid args `width` for command `plugin:window|set_size`: invalid value: floating point `10000000.0`, "
       "expected a number of pixels within 1048576 of 0"},
      {"plugin:window|set_size", {{"width", 800}, {"height", 600}, {"type", "Huge"}},
       "invalid args `type` for command `plugin:window|set_size`: invalid value: string \"Huge\", expected `Logical` "
       "or `Physical`"},
      {"plugin:window|set_position", {{"x", 1}, {"y", 2}, {"type", 7}},
       "invalid args `type` for command `plugin:window|set_position`: invalid type: integer `7`, expected a string"},
      {"plugin:window|monitor_from_point", {{"x", true}, {"y", 0}},
       "invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: boolean `true`, expected f64"},
      {"plugin:event|emit", Json::object(),
       "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event"},
      {"plugin:event|emit_to", {{"event", 5}},
       "invalid args `event` for command `plugin:event|emit_to`: invalid type: integer `5`, expected a string"},
      {"plugin:event|emit", {{"event", ""}},
       "invalid args `event` for command `plugin:event|emit`: the event name is empty"},
      {"plugin:dialog|save", {{"title", 5}},
       "invalid args `title` for command `plugin:dialog|save`: invalid type: integer `5`, expected a string"},
      {"plugin:dialog|save", {{"defaultPath", Json::array()}},
       "invalid args `defaultPath` for command `plugin:dialog|save`: invalid type: sequence, expected a string"},
      {"plugin:dialog|save", {{"filters", "pdf"}},
       "invalid args `filters` for command `plugin:dialog|save`: invalid type: string \"pdf\", expected a sequence"},
      {"plugin:dialog|save", {{"filters", Json::array({{{"name", "PDF"}}})}},
       "invalid args `filters` for command `plugin:dialog|save`: missing field `extensions`"},
      {"plugin:dialog|save", {{"filters", Json::array({{{"name", "PDF"}, {"extensions", "pdf"}}})}},
       "invalid args `filters` for command `plugin:dialog|save`: invalid type: string \"pdf\", expected a sequence"},
      {"plugin:dialog|save", {{"filters", Json::array({7})}},
       "invalid args `filters` for command `plugin:dialog|save`: invalid type: integer `7`, expected struct "
       "DialogFilter"},
      {"plugin:dialog|save", {{"options", 3}},
       "invalid args `options` for command `plugin:dialog|save`: invalid type: integer `3`, expected a map"},
      {"plugin:dialog|save", {{"options", {{"title", false}}}},
       "invalid args `title` for command `plugin:dialog|save`: invalid type: boolean `false`, expected a string"},
      {"plugin:dialog|message", {{"title", "Update Ready"}},
       "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required key "
       "message"},
      {"plugin:dialog|message", {{"message", "Install?"}, {"cancelButtonLabel", Json::object()}},
       "invalid args `cancelButtonLabel` for command `plugin:dialog|message`: invalid type: map, expected a string"},
      {"plugin:updater|download", Json::object(),
       "invalid args `rid` for command `plugin:updater|download`: command plugin:updater|download missing required "
       "key rid"},
      {"plugin:updater|install", {{"rid", "1"}},
       "invalid args `rid` for command `plugin:updater|install`: invalid type: string \"1\", expected u64"},
      {"plugin:updater|download_and_install", {{"rid", -1}},
       "invalid args `rid` for command `plugin:updater|download_and_install`: invalid value: integer `-1`, expected "
       "u64"},
  };
  Plugins plugins;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    Answer a = plugins.call(c.name, c.args);
    // Checked apart from the text, which would look the same if the error had been sent twice.
    EXPECT_EQ(a.count, 1);
    EXPECT_FALSE(a.ok);
    // The whole text is compared, so a change of wording in an argument error has to be made here
    // too.
    EXPECT_EQ(a.value, Json(c.error));
  }
  // Looked at after all the cases: a wrong argument has to be found before the host is asked for a
  // dialog, not after.
  EXPECT_TRUE(plugins.host.saves.empty());
  EXPECT_TRUE(plugins.host.messages.empty());
}

TEST(PluginArguments, RightArgumentsPass) {
  Plugins plugins;
  // Without a window, a window command whose arguments are right gets as far
  // as the window.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"plugin:window|set_fullscreen", {{"value", true}}},
           {"plugin:window|set_size", {{"width", 1280}, {"height", 820.5}}},
           {"plugin:window|set_size", {{"value", {{"width", 1280}, {"height", 820}, {"type", "Physical"}}}}},
           {"plugin:window|set_position", {{"x", -20}, {"y", 40}, {"type", "Logical"}}},
           {"plugin:window|monitor_from_point", {{"x", 0}, {"y", 0}}}}) {
    SCOPED_TRACE(name + " " + args.dump());
    // Only the value is checked, since this text proves the point: a fault in the arguments would
    // have given an "invalid args" error in its place. Whole numbers pass where f64 is expected,
    // as do a fraction (820.5) and a negative position (-20).
    Answer a = plugins.call(name, args);
    EXPECT_EQ(a.value, Json("the window is not open"));
  }
  // Emitting an event needs no window, so unlike the window commands it succeeds on this state.
  EXPECT_TRUE(plugins.call("plugin:event|emit", {{"event", "zarn://x"}}).ok);

  // Here the arguments sit under `options`; the cases with a wrong type above also pass them flat,
  // and both forms are read.
  Answer save = plugins.call("plugin:dialog|save", {{"options",
                                                     {{"title", "Export"},
                                                      {"defaultPath", "/tmp/dir/s.pdf"},
                                                      {"filters", Json::array({{{"name", "PDF Document"},
                                                                                {"extensions", Json::array({"pdf"})}}})}}}});
  // Dismissing the dialog is no error: the fake host's empty answer arrives as ok with null.
  EXPECT_TRUE(save.ok);
  EXPECT_EQ(save.value, Json(nullptr));
  ASSERT_EQ(plugins.host.saves.size(), 1u);
  EXPECT_EQ(plugins.host.saves[0].title, "Export");
  // Only the last part of "/tmp/dir/s.pdf" is offered as the file name; the directory is left out.
  EXPECT_EQ(plugins.host.saves[0].default_file_name, "s.pdf");
  ASSERT_EQ(plugins.host.saves[0].filters.size(), 1u);
  // The extension reaches the host as the page wrote it, without a "*." in front.
  EXPECT_EQ(plugins.host.saves[0].filters[0].second, std::vector<std::string>{"pdf"});

  // A cancel label makes this a question, so the host's false comes back as the value. ok stays
  // true, because declining is an answer and not a failure.
  Answer ask = plugins.call("plugin:dialog|message",
                            {{"message", "Install?"}, {"okButtonLabel", "Install Now"}, {"cancelButtonLabel", "Later"}});
  EXPECT_TRUE(ask.ok);
  EXPECT_EQ(ask.value, Json(false));
  Answer note = plugins.call("plugin:dialog|message", {{"message", "Done"}});
  EXPECT_EQ(note.value, Json(true));  // a message has only OK
  // The plain message was shown as well: its true is not given in place of a dialog.
  ASSERT_EQ(plugins.host.messages.size(), 2u);
  EXPECT_EQ(plugins.host.messages[0].cancel_label, "Later");

  // The rid has the right type, so the call gets past the arguments to the updater itself. No
  // check for an update was made in this test, so it has none to download.
  Answer download = plugins.call("plugin:updater|download", {{"rid", 7}});
  EXPECT_EQ(download.value, Json("no_update_available"));
}

TEST(PluginArguments, AHugeValueIsQuotedClipped) {
  Plugins plugins;
  // The first four put the huge text in an argument, the last three in the command, in the plugin,
  // and in a name without a `|`. So the errors about a call's name have to be clipped as well as
  // those about its arguments.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"plugin:window|set_fullscreen", {{"value", kHuge}}},
      {"plugin:window|set_size", {{"width", 1}, {"height", 1}, {"type", kHuge}}},
      {"plugin:updater|download", {{"rid", kHuge}}},
      {"plugin:dialog|save", {{"filters", kHuge}}},
      {"plugin:window|" + kHuge, Json::object()},
      {"plugin:" + kHuge + "|x", Json::object()},
      {"plugin:" + kHuge, Json::object()},
  };
  for (const auto& [name, args] : cases) {
    // Only the start of the name, or a failure would print ten megabytes; the messages below are
    // cut for the same reason.
    SCOPED_TRACE(name.substr(0, 40));
    Answer a = plugins.call(name, args);
    EXPECT_FALSE(a.ok);
    // Has to hold before get_ref below, which throws when the value is not a string.
    ASSERT_TRUE(a.value.is_string());
    const auto& text = a.value.get_ref<const std::string&>();
    EXPECT_LT(text.size(), 600u) << text.substr(0, 600);
    // The end of the size mark: the error has to say how long the value was, not just cut it
    // silently.
    EXPECT_NE(text.find(" bytes)"), std::string::npos) << text.substr(0, 600);
  }
}

// A page's text reaches a dialog bounded (page_text.h): prose clipped with its
// size, a name over its limit refused with the argument it came in, before
// any dialog is asked for.
TEST(PluginArguments, DialogTextsAreBoundedBeforeADialogIsAsked) {
  // 1048576 bytes, the number the errors below have to report.
  const std::string mb(1 << 20, 'x');
  const auto filter = [](std::string name, Json extensions) {
    // An array with a single filter, as the `filters` argument expects it. The case with 17
    // filters takes the object out again with [0] to build its own list.
    return Json::array({{{"name", std::move(name)}, {"extensions", std::move(extensions)}}});
  };
  struct Refused {
    std::string command;
    Json args;
    std::string error;
  };
  // Most cases are one past a limit: 129 bytes for a label of 128, 17 entries for 16. defaultPath
  // has two limits. "/tmp/" and 256 letters is a short path whose last part is over 255 bytes,
  // while 4097 slashes break the 4096 allowed for the path as a whole.
  const std::vector<Refused> refused = {
      {"plugin:dialog|message", {{"message", "m"}, {"okButtonLabel", mb}},
       "invalid args `okButtonLabel` for command `plugin:dialog|message`: a text of 1048576 bytes, expected at most 128 "
       "bytes"},
      {"plugin:dialog|message", {{"message", "m"}, {"cancelButtonLabel", std::string(129, 'c')}},
       "invalid args `cancelButtonLabel` for command `plugin:dialog|message`: a text of 129 bytes, expected at most "
       "128 bytes"},
      {"plugin:dialog|save", {{"filters", filter(mb, Json::array({"pdf"}))}},
       "invalid args `filters` for command `plugin:dialog|save`: a text of 1048576 bytes, expected at most 128 bytes"},
      {"plugin:dialog|save", {{"filters", filter("PDF", Json::array({mb}))}},
       "invalid args `filters` for command `plugin:dialog|save`: a text of 1048576 bytes, expected at most 32 bytes"},
      {"plugin:dialog|save", {{"filters", filter("PDF", Json(std::vector<std::string>(17, "pdf")))}},
       "invalid args `filters` for command `plugin:dialog|save`: 17 extensions, expected at most 16"},
      {"plugin:dialog|save", {{"filters", Json(std::vector<Json>(17, filter("PDF", Json::array({"pdf"}))[0]))}},
       "invalid args `filters` for command `plugin:dialog|save`: 17 filters, expected at most 16"},
      {"plugin:dialog|save", {{"defaultPath", "/tmp/" + std::string(256, 'n')}},
       "invalid args `defaultPath` for command `plugin:dialog|save`: a text of 256 bytes, expected at most 255 bytes"},
      {"plugin:dialog|save", {{"options", {{"defaultPath", std::string(4097, '/')}}}},
       "invalid args `defaultPath` for command `plugin:dialog|save`: a text of 4097 bytes, expected at most 4096 "
       "bytes"},
  };
  Plugins plugins;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    Answer a = plugins.call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json(c.error));
  }
  // None of the refused calls reached the host, which also makes index 0 below the first call that
  // passed.
  EXPECT_TRUE(plugins.host.saves.empty());
  EXPECT_TRUE(plugins.host.messages.empty());

  // At their limits names pass whole; prose of any size is shown clipped.
  const std::string lines(100000, '\n');
  // The title and message are far too long and are clipped, while the OK label is exactly at its
  // 128 bytes and has to arrive unchanged. ok is true even though the host declines the question.
  EXPECT_TRUE(plugins.call("plugin:dialog|message", {{"title", mb},
                                                     {"message", std::string(10 << 20, 'm')},
                                                     {"okButtonLabel", std::string(128, 'o')},
                                                     {"cancelButtonLabel", "Later"}})
                  .ok);
  EXPECT_TRUE(plugins.call("plugin:dialog|message", {{"message", lines}}).ok);
  // The file name is exactly 255 bytes once "/d/" is taken off, and the filter's name exactly 128,
  // so neither is refused.
  EXPECT_TRUE(plugins.call("plugin:dialog|save", {{"title", std::string(10 << 20, 't')},
                                                  {"defaultPath", "/d/" + std::string(255, 'n')},
                                                  {"filters", filter(std::string(128, 'f'), Json::array({"pdf"}))}})
                  .ok);
  ASSERT_EQ(plugins.host.messages.size(), 2u);
  const auto& big = plugins.host.messages[0];
  EXPECT_LE(big.title.size(), 200u);
  EXPECT_LE(big.text.size(), 4096u);
  EXPECT_TRUE(big.text.ends_with("\n\u2026 (clipped: 10485760 bytes, 1 line)")) << big.text.substr(4000);
  EXPECT_EQ(big.ok_label, std::string(128, 'o'));
  // 100000 breaks make 100001 lines, as the text after the last break counts as one. The 38 breaks
  // kept make 39 lines, and the mark's own newline opens the 40th.
  EXPECT_EQ(plugins.host.messages[1].text, std::string(38, '\n') + "\n\u2026 (clipped: 100000 bytes, 100001 lines)");
  ASSERT_EQ(plugins.host.saves.size(), 1u);
  // A title's mark gives only the size and stays on the title's line, without the line count a
  // message has.
  EXPECT_TRUE(plugins.host.saves[0].title.ends_with("\u2026 (10485760 bytes)"));
  EXPECT_LE(plugins.host.saves[0].title.size(), 200u);
  EXPECT_EQ(plugins.host.saves[0].default_file_name, std::string(255, 'n'));
}

// Every command the capability allows, with arguments of every wrong shape:
// each gets exactly one answer and none throws.
TEST(PluginArguments, EveryCommandAnswersEveryWrongShape) {
  // Four shapes that are no map at all, then two maps. The first map gives wrong types to the keys
  // of many commands at once, so each command meets the ones it reads. The second does so one
  // level down, under `value` and `options`, and adds a rid that is a fraction.
  const std::vector<Json> wrong = {
      Json(5),
      Json("text"),
      Json(nullptr),
      Json::array({1, 2}),
      Json{{"value", "1"}, {"width", true}, {"height", Json::array()}, {"x", "a"}, {"y", nullptr}, {"event", 5},
           {"payload", Json::object()}, {"rid", -5}, {"title", 1}, {"message", 2}, {"filters", 3}, {"options", 4}},
      Json{{"value", {{"width", "w"}}}, {"options", {{"defaultPath", 1}}}, {"rid", 1.5}},
  };
  Plugins plugins;
  // Walks the capability itself, so a command allowed later is tested without a change here.
  for (const auto& [plugin, command] : plugins.capability().allowed) {
    const std::string name = plugin_call_name(plugin, command);
    // Closing asks the real window to close, and a restart replaces the process.
    if (command == "close" || name == "plugin:process|restart") continue;
    for (const auto& args : wrong) {
      SCOPED_TRACE(name + " " + args.dump());
      // Declared outside the macro so that the answer can be checked after it. If the call throws,
      // the count stays 0 and the next check fails as well.
      Answer a;
      EXPECT_NO_THROW(a = plugins.call(name, args));
      // ok is left unchecked on purpose: some of these calls rightly succeed, such as a save
      // dialog given 5, which is read as having no arguments.
      EXPECT_EQ(a.count, 1);
    }
  }
  // No dialog was shown for a wrong argument. Arguments that are no map read
  // as absent, as for the core's commands: a save dialog needs none of them,
  // a message needs its text.
  for (const auto& s : plugins.host.saves) EXPECT_TRUE(s.title.empty());
  EXPECT_TRUE(plugins.host.messages.empty());
}

}  // namespace
}  // namespace zv::shell
