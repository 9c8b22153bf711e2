#pragma once
// The command dispatcher: the program's command names, each bound by its area
// as synchronous (run on the calling thread) or asynchronous (one task on the
// run time per call). Handlers take their arguments from one JSON object by key.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/result.h"

namespace zv {

enum class CommandKind { Sync, Async };

struct CommandName {
  std::string name;
  CommandKind kind;
};

// Argument access for one call. Every failure is already the dispatcher's
// "invalid args `{key}` for command `{cmd}`: {description}" error value.
class Args {
 public:
  Args(std::string command, Json payload, bool bytes_payload = false)
      : command_(std::move(command)), payload_(std::move(payload)), bytes_(bytes_payload) {}

  const std::string& command() const { return command_; }

  // The value under `key`; missing key fails.
  std::expected<Json, Json> value(std::string_view key) const;
  // The same value read in place (valid while these Args live), for requests
  // large enough that a copy shows.
  std::expected<const Json*, Json> value_ref(std::string_view key) const;
  // The value under `key`, or nullopt when missing or null.
  std::expected<std::optional<Json>, Json> optional_value(std::string_view key) const;

  // Typed reads.
  template <class T>
  std::expected<T, Json> get(std::string_view key, Result<T> (*read)(const Json&)) const {
    ZV_TRY(v, value(key));
    auto r = read(v);
    if (!r) return std::unexpected(error(key, r.error()));
    return std::move(*r);
  }
  template <class T>
  std::expected<std::optional<T>, Json> get_optional(std::string_view key, Result<T> (*read)(const Json&)) const {
    ZV_TRY(v, optional_value(key));
    if (!v) return std::optional<T>{};
    auto r = read(*v);
    if (!r) return std::unexpected(error(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  std::expected<std::string, Json> string(std::string_view key) const { return get(key, &jsonread::as_string); }

  // Wraps a record reader's description into the argument error of `key`.
  Json error(std::string_view key, std::string_view description) const;

 private:
  std::string command_;
  Json payload_;
  bool bytes_;
};

struct CommandContext {
  AppHandle& app;
  const Args& args;
};

using Handler = std::function<CmdResult(CommandContext&)>;
// The step an asynchronous command takes as its call arrives, on the calling
// thread and in the order of the calls, before it waits for a worker: the
// task then run on a worker (with the same arguments), or the answer given
// at once instead. Quick: it holds up the calls behind it.
using Admission = std::function<std::expected<Handler, Json>(CommandContext&)>;

class Dispatcher {
 public:
  // Binds the handler of a command and says how it runs. Binding a name
  // twice is a programming error and throws.
  void bind_sync(std::string_view name, Handler handler) { bind(name, CommandKind::Sync, std::move(handler)); }
  void bind_async(std::string_view name, Handler handler) { bind(name, CommandKind::Async, std::move(handler)); }
  // An asynchronous command whose task runs on the run time's close lane
  // (Runtime::spawn_on_close_lane), never queued behind the commands that
  // hold the workers: the shutdown a close begins. Listed as Async.
  void bind_async_on_close_lane(std::string_view name, Handler handler) {
    bind(name, CommandKind::Async, std::move(handler), true);
  }

  // An asynchronous command that takes its place as its call arrives
  // (`admit`), such as a run the shutdown must find while it still waits for
  // a worker. Listed as Async.
  void bind_async_admitted(std::string_view name, Admission admit);

  bool is_bound(std::string_view name) const;

  // Every bound name with its kind, in name order.
  std::vector<CommandName> commands() const;

  using Reply = std::function<void(bool ok, Json value)>;

  // Handles one call. Answers false (and replies nothing) for a name that is
  // not in the table; the caller then answers "Command {} not found".
  // Otherwise `reply` is called exactly once: at once for a synchronous
  // command and for a call its admission refused, from a worker of the run
  // time (or its close lane) for an asynchronous one.
  bool invoke(AppHandle& app, const std::string& name, Json payload, Reply reply, bool bytes_payload = false) const;

  static std::string not_found_message(std::string_view name);

  // The argument error of a call whose argument under `key` nested deeper
  // than kMaxJsonDepth (see parse_ipc_args); such a call is refused before
  // any handler runs.
  static Json too_deep_error(std::string_view name, std::string_view key);

  // The argument error of a call whose argument text could not be read
  // whole (nested too deep, holding more than a call may, not JSON, or not
  // valid text), naming why and where; nullopt when it was read. Such a call is refused before any
  // handler runs: a handler never sees part of its arguments, nor none.
  static std::optional<Json> args_refusal(std::string_view name, const IpcArgsParse& parsed);

 private:
  void bind(std::string_view name, CommandKind kind, Handler handler, bool on_close_lane = false);

  struct Entry {
    CommandKind kind;
    Handler handler;
    bool on_close_lane = false;
    Admission admit;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// Binds every command of every area: the full set of names and kinds the
// interface may call.
void register_all_commands(Dispatcher& d);

// Runs one call to completion (waiting for an asynchronous one) and returns its
// reply; used by tests and the headless runner.
CmdResult invoke_and_wait(const Dispatcher& d, AppHandle& app, const std::string& name, Json payload);

}  // namespace zv
