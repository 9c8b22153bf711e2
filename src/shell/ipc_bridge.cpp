#include <cstdio>
#include <cstring>

#include "base/crypto.h"
#include "base/quoted.h"
#include "commands/dispatcher.h"
#include "shell/heap_trim.h"
#include "shell/shell_state.h"

// Calls from the page: the token check, the replies, and dispatch to the
// shell's plugins or the app's commands.

namespace zv::shell {

namespace {

void send_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const Json& value) {
  // Sent as text and parsed by the page: a structured value loses the key
  // order of records on its way to the page.
  std::string envelope = std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + dump_compact(value) + "}";
  JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  trim_heap_after(envelope.size());
  webkit_script_message_reply_unref(reply);
  g_object_unref(ctx);
}

// A reply that may be called from any thread; it is delivered on the main
// thread, once. It holds the script context WebKit read the message in until
// then, and lets go of it on the main thread: the value goes back in that
// context, and a context let go on a worker is torn down there.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  struct Shared {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    std::atomic<bool> used{false};
  };
  auto shared = std::make_shared<Shared>();
  shared->reply = webkit_script_message_reply_ref(reply);
  shared->ctx = JSC_CONTEXT(g_object_ref(ctx));
  return [shared](bool ok, Json value) {
    if (shared->used.exchange(true)) return;
    struct Job {
      WebKitScriptMessageReply* reply;
      JSCContext* ctx;
      bool ok;
      Json value;
    };
    // Always queued to the main loop, never run in place: g_main_context_invoke
    // runs its function on the calling thread when that thread can take the
    // main context, as a worker can between two turns of the main loop, and
    // WebKit's reply and the script engine must only be used on the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          send_reply(j->reply, j->ctx, j->ok, j->value);
          return G_SOURCE_REMOVE;
        },
        new Job{shared->reply, shared->ctx, ok, std::move(value)}, [](gpointer p) { delete static_cast<Job*>(p); });
  };
}

// A text member of the message, or "" when it is absent or not a text.
std::string text_member(const Json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool Builder::State::holds_token(JSCValue* message) const {
  if (!jsc_value_is_object(message)) return false;
  JSCValue* t = jsc_value_object_get_property(message, "t");
  bool held = false;
  if (t && jsc_value_is_string(t)) {
    char* text = jsc_value_to_string(t);
    held = text && crypto::constant_time_equal(text, token_);
    g_free(text);
  }
  if (t) g_object_unref(t);
  return held;
}

void Builder::State::move_or_maximize(const std::string& kind) {
  if (!window_) return;
  if (kind == "toggle-maximize") {
    maximized_ ? gtk_window_unmaximize(GTK_WINDOW(window_)) : gtk_window_maximize(GTK_WINDOW(window_));
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

void Builder::State::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* raw = jsc_value_to_json(value, 0);
  Json msg = raw ? parse_or_discarded(raw) : Json();
  // A message the page sent whole but that does not read (a lone surrogate
  // in the command name, say) is told apart from one of another page: the
  // log and the answer say what it holds.
  std::string unreadable =
      raw && msg.is_discarded() && !nested_too_deep(raw) ? unreadable_json(raw) : std::string();
  trim_heap_after(raw ? std::strlen(raw) : 0);
  g_free(raw);
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // Only the app's own page, in its top frame, holds the token.
  bool from_page = uri && is_app_uri(uri) &&
                   (msg.is_object() ? msg.value("t", Json()).is_string() &&
                                          crypto::constant_time_equal(msg["t"].get<std::string>(), token_)
                                    : !unreadable.empty() && holds_token(value));
  if (!from_page) {
    std::fprintf(stderr, "[shell] refused a message from outside the app's page\n");
    webkit_script_message_reply_return_error_message(reply, "IPC refused");
    return;
  }
  Reply answer = make_reply(reply, jsc_value_get_context(value));
  if (!msg.is_object()) {
    std::fprintf(stderr, "[shell] refused a message of the app's page that does not read: %s\n", unreadable.c_str());
    answer(false, Json("IPC refused: the message does not read: " + unreadable));
    return;
  }
  std::string kind = text_member(msg, "k");
  if (kind == "ready") {
    answer(true, nullptr);
    set_page_ready(true);
    // The start's burst of work, in both processes, ends about now.
    trim_heap_soon();
    if (options_.driver && !driver_started_) start_driver();
    return;
  }
  if (kind == "drag" || kind == "toggle-maximize") {
    answer(true, nullptr);
    move_or_maximize(kind);
    return;
  }
  if (kind != "invoke") {
    answer(false, Json("IPC refused"));
    return;
  }
  auto name_it = msg.find("name");
  if (name_it == msg.end() || !name_it->is_string()) {
    answer(false, Json("IPC refused"));
    return;
  }
  std::string name = name_it->get<std::string>();
  Json args = Json::object();
  if (auto a = msg.find("args"); a != msg.end()) {
    // The bridge sends the arguments as one JSON text; a call whose
    // arguments do not read is refused, never run with none of them.
    if (!a->is_string()) {
      answer(false, Args(name, Json::object()).error("args", "the arguments are not sent as a JSON text"));
      return;
    }
    auto parsed = parse_ipc_args(a->get<std::string>());
    if (auto refused = Dispatcher::args_refusal(name, parsed)) {
      if (!parsed.too_deep) {
        std::fprintf(stderr, "[shell] refused a call of %s whose arguments do not read: %s\n", quoted_part(name).c_str(),
                     parsed.unreadable.c_str());
      }
      answer(false, std::move(*refused));
      return;
    }
    args = std::move(parsed.value);
  }
  dispatch(name, std::move(args), std::move(answer));
}

void Builder::State::dispatch(const std::string& name, Json args, Reply reply) {
  // A fault of a handler is an error answer to its call, never the end of the
  // window: nothing thrown may unwind into the toolkit's signal handling.
  try {
    if (name.starts_with("plugin:")) {
      dispatch_plugin(name, args, reply);
      return;
    }
    if (!invoke_ || !invoke_(*this, name, std::move(args), reply)) {
      reply(false, Json(Dispatcher::not_found_message(name)));
    }
  } catch (const std::exception& e) {
    reply(false, Json("internal error in " + quoted_part(name) + ": " + e.what()));
  }
}

void Builder::State::dispatch_plugin(const std::string& name, const Json& args, const Reply& reply) {
  if (auto allowed = check_plugin_command(context_.capability, name, "main", true); !allowed) {
    reply(false, Json(allowed.error()));
    return;
  }
  auto cmd = parse_plugin_invoke(name);
  for (auto& p : plugins_) {
    if (p->name() == cmd->plugin) {
      if (!p->handle(*this, cmd->command, args, reply)) {
        reply(false, Json(quoted_part(name) + " is not supported by this shell"));
      }
      return;
    }
  }
  reply(false, Json("plugin " + quoted_part(cmd->plugin) + " is not available"));
}


}  // namespace zv::shell
