#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/crypto.h"
#include "base/quoted.h"
#include "commands/dispatcher.h"
#include "shell/bridge_script.h"
#include "shell/heap_trim.h"
#include "shell/page_call.h"
#include "shell/page_inbox.h"
#include "shell/shell_state.h"

// Calls from the page: the token check, the replies, and dispatch to the
// shell's plugins or the app's commands.

namespace zv::shell {

namespace {

// Answers go back as text, the page's bridge reading them (bridge_script.h):
// the window makes no script value of its own and holds no script context of
// the page's messages. A context the window held past WebKit's own use of it
// was torn down by the window's release, and with it the script engine, while
// the page still lived (a save dialog keeps its answer waiting long enough
// for WebKit to let go first). WebKit takes plain text only as an error
// message; the mark tells the bridge it is an answer.
void send_reply(WebKitScriptMessageReply* reply, bool ok, const Json& value) {
  std::string text = answer_text(ok, value);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  trim_heap_after(text.size());
  webkit_script_message_reply_unref(reply);
}

// A reply that may be called from any thread; it is delivered on the main
// thread, once. It keeps WebKit's reply object until then, as WebKit asks.
Reply make_reply(WebKitScriptMessageReply* reply) {
  struct Shared {
    WebKitScriptMessageReply* reply;
    std::atomic<bool> used{false};
  };
  auto shared = std::make_shared<Shared>();
  shared->reply = webkit_script_message_reply_ref(reply);
  return [shared](bool ok, Json value) {
    if (shared->used.exchange(true)) return;
    struct Job {
      WebKitScriptMessageReply* reply;
      bool ok;
      Json value;
    };
    // Always queued to the main loop, never run in place: g_main_context_invoke
    // runs its function on the calling thread when that thread can take the
    // main context, as a worker can between two turns of the main loop, and
    // WebKit's reply must only be used on the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          send_reply(j->reply, j->ok, j->value);
          return G_SOURCE_REMOVE;
        },
        new Job{shared->reply, ok, std::move(value)}, [](gpointer p) { delete static_cast<Job*>(p); });
  };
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

// A message of the page is {"t": token, "k": kind, "name": command, "args":
// the arguments as a JSON text} (page_call.h reads it).

namespace {

// The member of the page's message as JSON, or "" when it has none. A lone
// surrogate comes out escaped, and the reader names it.
std::string member_json(JSCValue* message, const char* key) {
  std::string out;
  JSCValue* v = jsc_value_object_get_property(message, key);
  if (v && !jsc_value_is_undefined(v)) {
    if (char* json = jsc_value_to_json(v, 0)) {
      out = json;
      g_free(json);
    }
  }
  if (v) g_object_unref(v);
  return out;
}

// The message's texts. The arguments are taken as the text they are, not
// escaped into the message's JSON and read back out of it: for a call of
// megabytes that took the window's thread and then a worker a tenth of a
// second each.
void take_texts(JSCValue* message, PageTexts& m) {
  m.head = "{";
  for (const char* key : {"k", "name"}) {
    std::string json = member_json(message, key);
    if (json.empty()) continue;
    if (m.head.size() > 1) m.head += ',';
    m.head += "\"" + std::string(key) + "\":" + json;
  }
  m.head += '}';
  JSCValue* a = jsc_value_object_get_property(message, "args");
  if (a && jsc_value_is_string(a)) {
    char* text = jsc_value_to_string(a);
    m.args = text ? text : "";
    g_free(text);
  } else if (a && !jsc_value_is_undefined(a)) {
    m.args_not_text = true;
  }
  if (a) g_object_unref(a);
}

}  // namespace

void Builder::State::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // Only the app's own page, in its top frame, holds the token.
  if (!uri || !is_app_uri(uri) || !holds_token(value)) {
    std::fprintf(stderr, "[shell] refused a message from outside the app's page\n");
    webkit_script_message_reply_return_error_message(reply, "IPC refused");
    return;
  }
  PageTexts texts;
  take_texts(value, texts);
  trim_heap_after(texts.head.size() + (texts.args ? texts.args->size() : 0));
  inbox_->take(std::move(texts), make_reply(reply));
}

void Builder::State::to_main(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void Builder::State::carry_out(PageCall call, Reply answer) {
  if (call.refusal) {
    if (!call.log.empty()) std::fprintf(stderr, "%s\n", call.log.c_str());
    answer(false, std::move(*call.refusal));
    return;
  }
  if (call.kind == "ready") {
    answer(true, nullptr);
    set_page_ready(true);
    // The start's burst of work, in both processes, ends about now.
    trim_heap_soon();
    if (options_.driver && !driver_started_) start_driver();
    return;
  }
  if (call.kind == "drag" || call.kind == "toggle-maximize") {
    answer(true, nullptr);
    move_or_maximize(call.kind);
    return;
  }
  if (call.kind != "invoke") {
    answer(false, Json("IPC refused"));
    return;
  }
  dispatch(call.name, std::move(call.args), std::move(answer));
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
