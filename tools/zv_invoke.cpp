// Headless command runner for tests and reviewers: runs the app's dispatcher
// without a window.
//
//   zv-invoke NAME 'JSON'        run one command
//   zv-invoke [--timeout-ms N]   read JSON lines from stdin:
//       {"cmd": NAME, "args": {...}}   run a command
//       {"sleep": MS}                  pause
//       {"saveDialog": PATH-or-null}   answer the next save dialog
//
// Prints {"event": NAME, "payload": ...} per event as it happens and
// {"cmd": NAME, "ok": VALUE} or {"cmd": NAME, "err": VALUE} per command (a
// name past the quoting rule, never one of a command, shown in part).
// Exits 0 when every command answered ok. --timeout-ms N (either form) is
// how long the answers are waited for at the end: 0 to 86400000, 30000
// unless given; any other value exits 2 before anything runs.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/ipc_args.h"
#include "base/ipc_limits.h"
#include "base/quoted.h"
#include "commands/call_limits.h"
#include "commands/dispatcher.h"
#include "app/headless_app.h"
#include "app/vector_extension.h"
#include "services/export_destination/grants.h"
#include "state/audit_vault.h"

namespace {
std::mutex g_out_mu;

void print_line(const zv::Json& j) {
  std::lock_guard lock(g_out_mu);
  std::string s = zv::dump_compact(j);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The command a line names, "" when it names none (yet).
std::string name_of(const zv::Json& line) {
  auto it = line.is_object() ? line.find("cmd") : line.end();
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A line read within what its command's call may hold. Its name may stand
// after its arguments, so a line past the common bound of values is read
// again under the larger bound when its command has one.
zv::IpcArgsParse read_line(std::string_view line) {
  auto parsed = zv::parse_ipc_args(line, 1);
  if (parsed.over_limit.empty() || line.size() > zv::kMaxArgsBytes) return parsed;
  std::string name = name_of(parsed.value);
  if (!name.empty() && zv::max_args_values(name) == zv::kMaxArgsValues) return parsed;
  auto wider = zv::parse_ipc_args(line, 1, zv::kMaxChatArgsValues);
  if (name.empty()) name = name_of(wider.value);
  if (zv::max_args_values(name) == zv::kMaxChatArgsValues) return wider;
  // Refused under the common bound, named as the whole line names it.
  if (!name.empty() && parsed.value.is_object()) parsed.value["cmd"] = name;
  return parsed;
}

// The longest wait for the commands' answers: a day, far past any run, and
// far from where a deadline on the steady clock would overflow.
constexpr long kMaxTimeoutMs = 86'400'000;

// The wait --timeout-ms names, or nothing when its text is no whole number
// of milliseconds from 0 to kMaxTimeoutMs.
std::optional<long> read_timeout_ms(std::string_view text) {
  long ms = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, ms);
  if (ec != std::errc() || stop != end || ms < 0 || ms > kMaxTimeoutMs) return std::nullopt;
  return ms;
}
}  // namespace

int main(int argc, char** argv) {
  // Lines are read through the stream's own buffer: kept in step with C's
  // standard input, a line of ten megabytes took a second to read.
  std::ios::sync_with_stdio(false);
  long timeout_ms = 30000;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::optional<std::string> wait;
    if (a == "--timeout-ms") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "[zv-invoke] --timeout-ms needs a number of milliseconds after it\n");
        return 2;
      }
      wait = argv[++i];
    } else if (a.rfind("--timeout-ms=", 0) == 0) {
      wait = a.substr(13);
    } else {
      positional.push_back(a);
      continue;
    }
    auto ms = read_timeout_ms(*wait);
    if (!ms) {
      std::fprintf(stderr, "[zv-invoke] --timeout-ms takes a whole number of milliseconds from 0 to %ld, not %s\n",
                   kMaxTimeoutMs, zv::quoted_json(*wait).c_str());
      return 2;
    }
    timeout_ms = *ms;
  }

  // As the app does at start: every store connection gets the vec0 module.
  if (auto loaded = zv::register_vector_extension(); !loaded) std::fprintf(stderr, "[zv-invoke] %s\n", loaded.error().c_str());

  std::atomic<bool> all_ok{true};
  auto app = std::make_unique<zv::HeadlessApp>([](const std::string& event, const zv::Json& payload) {
    zv::Json line = zv::Json::object();
    line["event"] = event;
    line["payload"] = payload;
    print_line(line);
  });
  // Whoever runs this names the export destinations by their own hand.
  app->managed().manage(std::make_shared<zv::services::export_destination::Grants>(
      zv::services::export_destination::PathSource::User));
  zv::Dispatcher dispatcher;
  zv::register_all_commands(dispatcher);
  // As the window does at its start: a seal killed between its chain line and
  // its anchor is caught up (under the chain's lock, so a seal the window is
  // writing meanwhile is waited for), and the checks run here see the chain
  // the window would.
  if (auto dir = app->app_data_dir(); dir && std::filesystem::is_directory(*dir / "vault")) {
    if (auto st = zv::state::audit_vault::recover_interrupted_seal(*app); !st)
      std::fprintf(stderr, "[zv-invoke] catching up an interrupted seal failed: %s\n", st.error().c_str());
  }

  std::atomic<int> pending{0};
  auto run = [&](const std::string& name, zv::Json args) {
    pending.fetch_add(1);
    bool handled = dispatcher.invoke(*app, name, std::move(args), [&, name](bool ok, zv::Json value) {
      zv::Json line = zv::Json::object();
      line["cmd"] = zv::quoted_part(name);
      line[ok ? "ok" : "err"] = std::move(value);
      if (!ok) all_ok = false;
      print_line(line);
      pending.fetch_sub(1);
    });
    if (!handled) {
      zv::Json line = zv::Json::object();
      line["cmd"] = zv::quoted_part(name);
      line["err"] = zv::Dispatcher::not_found_message(name);
      all_ok = false;
      print_line(line);
      pending.fetch_sub(1);
    }
  };

  auto refuse = [&](const std::string& name, zv::Json error) {
    zv::Json line = zv::Json::object();
    line["cmd"] = zv::quoted_part(name);
    line["err"] = std::move(error);
    all_ok = false;
    print_line(line);
  };
  auto bad_line = [](const std::string& why) {
    std::fprintf(stderr, "[zv-invoke] skipping a bad line: %s\n", why.c_str());
  };

  if (!positional.empty()) {
    zv::Json args = zv::Json::object();
    if (positional.size() > 1) {
      auto parsed = zv::parse_ipc_args(positional[1], 0, zv::max_args_values(positional[0]));
      if (auto refused = zv::Dispatcher::args_refusal(positional[0], parsed)) {
        refuse(positional[0], std::move(*refused));
        return 1;
      }
      args = std::move(parsed.value);
    }
    run(positional[0], std::move(args));
  } else {
    // Room for the longest line a call may be, taken from the system only
    // as it is written: a long line is not copied each time it grows.
    std::string line;
    line.reserve(zv::kMaxArgsBytes);
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // The arguments sit one level down, inside the line's object.
      auto parsed = read_line(line);
      zv::Json& msg = parsed.value;
      if (!msg.is_object()) {
        bad_line(parsed.too_deep                 ? "nested too deep"
                 : !parsed.over_limit.empty() ? parsed.over_limit
                 : !parsed.unreadable.empty() ? parsed.unreadable
                                              : "not a JSON object");
        continue;
      }
      if (msg.contains("cmd")) {
        if (!msg["cmd"].is_string()) {
          bad_line("\"cmd\" is not a text");
          continue;
        }
        if (auto refused = zv::Dispatcher::args_refusal(msg["cmd"].get<std::string>(), parsed)) {
          refuse(msg["cmd"].get<std::string>(), std::move(*refused));
          continue;
        }
        run(msg["cmd"].get<std::string>(), msg.value("args", zv::Json::object()));
      } else if (msg.contains("sleep")) {
        const auto& ms = msg["sleep"];
        if (!ms.is_number_integer() || ms.get<long long>() < 0) {
          bad_line("\"sleep\" is not a whole number of milliseconds");
          continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms.get<long long>()));
      } else if (msg.contains("saveDialog")) {
        const auto& v = msg["saveDialog"];
        if (!v.is_string() && !v.is_null()) {
          bad_line("\"saveDialog\" is neither a path nor null");
          continue;
        }
        app->scripted_dialogs().push_save_answer(v.is_string() ? std::optional<std::filesystem::path>(v.get<std::string>())
                                                               : std::nullopt);
      } else {
        bad_line("no \"cmd\", \"sleep\" or \"saveDialog\"");
      }
    }
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pending.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (pending.load() > 0) {
    std::fprintf(stderr, "[zv-invoke] timed out waiting for %d command(s)\n", pending.load());
    std::fflush(stdout);
    std::_Exit(1);
  }
  app.reset();
  return all_ok ? 0 : 1;
}
