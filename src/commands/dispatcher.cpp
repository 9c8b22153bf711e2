/*
 * Keeps the table of commands and carries each call from its name to exactly one reply. A call's
 * payload is wrapped in Args, which the handler reads by key and which words every argument
 * failure alike. Synchronous handlers run inside invoke; asynchronous ones become a task that owns
 * its arguments and its reply. Binding is meant to come first, since running tasks point into the
 * table.
 */
#include "commands/dispatcher.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "base/quoted.h"

namespace zv {

Json Args::error(std::string_view key, std::string_view description) const {
  return Json("invalid args `" + quoted_part(key) + "` for command `" + quoted_part(command_) + "`: " +
              std::string(description));
}

std::expected<Json, Json> Args::value(std::string_view key) const {
  ZV_TRY(ref, value_ref(key));
  return *ref;
}

// A key holding JSON null counts as present here, unlike in optional_value. A payload that is not
// an object has no keys, so it ends in the missing-key error.
std::expected<const Json*, Json> Args::value_ref(std::string_view key) const {
  if (bytes_) {
    return std::unexpected(error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                          " but the IPC call used a bytes payload"));
  }
  if (payload_.is_object()) {
    auto it = payload_.find(std::string(key));
    if (it != payload_.end()) return &*it;
  }
  return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
}

std::expected<std::optional<Json>, Json> Args::optional_value(std::string_view key) const {
  // Fails even though the key is optional, so that a bytes call is not taken for one that merely
  // left the option out.
  if (bytes_) {
    return std::unexpected(error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                          " but the IPC call used a bytes payload"));
  }
  if (payload_.is_object()) {
    auto it = payload_.find(std::string(key));
    if (it != payload_.end() && !it->is_null()) return std::optional<Json>(*it);
  }
  return std::optional<Json>{};
}

void Dispatcher::bind(std::string_view name, CommandKind kind, Handler handler, bool on_close_lane) {
  // emplace leaves an existing entry as it was, so the first binding still stands when the throw
  // below reports the second.
  auto [it, inserted] = entries_.emplace(std::string(name), Entry{kind, std::move(handler), on_close_lane});
  if (!inserted) throw std::logic_error("command bound twice: " + std::string(name));
}

void Dispatcher::bind_async_admitted(std::string_view name, Admission admit) {
  // The null handler is never called: invoke sees that admit is set and runs the task admit
  // returns. A duplicate name throws here, before the existing entry could be given this
  // admission.
  bind(name, CommandKind::Async, nullptr);
  entries_.at(std::string(name)).admit = std::move(admit);
}

bool Dispatcher::is_bound(std::string_view name) const { return entries_.count(std::string(name)) != 0; }

std::vector<CommandName> Dispatcher::commands() const {
  std::vector<CommandName> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back({name, entry.kind});
  std::sort(out.begin(), out.end(), [](const CommandName& a, const CommandName& b) { return a.name < b.name; });
  return out;
}

std::string Dispatcher::not_found_message(std::string_view name) { return "Command " + quoted_part(name) + " not found"; }

Json Dispatcher::too_deep_error(std::string_view name, std::string_view key) {
  return Args(std::string(name), Json::object()).error(key.empty() ? "args" : key, kTooDeepMessage);
}

// The limits are asked about before the discarded value, so a call that broke one gets that reason
// and not the general "not JSON". An empty key means the fault belongs to no single argument and
// is reported under "args".
std::optional<Json> Dispatcher::args_refusal(std::string_view name, const IpcArgsParse& parsed) {
  if (parsed.too_deep) return too_deep_error(name, parsed.too_deep_key);
  if (!parsed.over_limit.empty()) {
    return Args(std::string(name), Json::object()).error(parsed.over_limit_key.empty() ? "args" : parsed.over_limit_key,
                                                         parsed.over_limit);
  }
  if (!parsed.value.is_discarded()) return std::nullopt;
  std::string why = parsed.unreadable.empty() ? "the arguments are not JSON" : parsed.unreadable;
  return Args(std::string(name), Json::object()).error(parsed.unreadable_key.empty() ? "args" : parsed.unreadable_key, why);
}

namespace {

// Turns a std::exception into an error value, so that a throwing handler or admission still gets
// its reply. Without it a caller blocked in invoke_and_wait would never wake.
template <class F>
auto guarded(const std::string& name, F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& e) {
    return std::unexpected(Json(std::string("internal error in ") + name + ": " + e.what()));
  }
}

CmdResult run_handler(const Handler& h, AppHandle& app, const Args& args) {
  CommandContext ctx{app, args};
  return guarded(args.command(), [&] { return h(ctx); });
}

void answer(const Dispatcher::Reply& reply, CmdResult r) {
  if (r) reply(true, std::move(*r));
  else reply(false, std::move(r.error()));
}

}  // namespace

bool Dispatcher::invoke(AppHandle& app, const std::string& name, Json payload, Reply reply, bool bytes_payload) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.kind == CommandKind::Sync) {
    answer(reply, run_handler(entry.handler, app, Args(name, std::move(payload), bytes_payload)));
    return true;
  }
  // Shared because the admission reads the arguments now and the task reads the same ones later,
  // after this call has returned.
  auto args = std::make_shared<const Args>(name, std::move(payload), bytes_payload);
  Handler admitted;
  // Points into entries_, whose elements stay put when the map grows; the dispatcher must outlive
  // the task, as must app.
  const Handler* handler = &entry.handler;
  if (entry.admit) {
    CommandContext ctx{app, *args};
    auto task = guarded(name, [&] { return entry.admit(ctx); });
    if (!task) {
      reply(false, std::move(task.error()));
      return true;
    }
    admitted = std::move(*task);
    // Null tells the task to use the admitted handler it carries. A pointer to the local one would
    // dangle once invoke returns.
    handler = nullptr;
  }
  auto task = [handler, admitted = std::move(admitted), &app, args, reply = std::move(reply)] {
    answer(reply, run_handler(handler ? *handler : admitted, app, *args));
  };
  if (entry.on_close_lane) app.runtime().spawn_on_close_lane(std::move(task));
  else app.runtime().spawn(std::move(task));
  return true;
}

CmdResult invoke_and_wait(const Dispatcher& d, AppHandle& app, const std::string& name, Json payload) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  CmdResult out = std::unexpected(Json(nullptr));
  // The callback refers to this function's locals, which is sound because the function does not
  // return before done is set. The mutex is not yet held here: a synchronous command replies on
  // this very thread and would deadlock on it.
  bool handled = d.invoke(app, name, std::move(payload), [&](bool ok, Json value) {
    std::lock_guard lock(mu);
    out = ok ? CmdResult(std::move(value)) : CmdResult(std::unexpected(std::move(value)));
    done = true;
    // Notified under the lock, so the waiter cannot return and destroy cv while this call still
    // uses it.
    cv.notify_all();
  });
  if (!handled) return std::unexpected(Json(Dispatcher::not_found_message(name)));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  return out;
}

}  // namespace zv
