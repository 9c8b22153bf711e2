#pragma once
// The script the shell injects at document start into the top frame of the
// app's page: window.__ipc (invoke, on, ready) and drag regions. "@TOKEN@"
// is replaced by a secret of the running process; the shell accepts messages
// only when they carry it, and subframes never receive this script.
#include <string>
#include <string_view>

#include "base/json.h"

namespace zv::shell {

// What begins the text of an answer the window sends back (ipc_bridge.cpp),
// telling it from a failure WebKit reports itself.
inline constexpr std::string_view kReplyMark = "zv-answer:";

// The text of an answer: the mark, then the record the script's `answer`
// reads once the mark is cut off.
inline std::string answer_text(bool ok, const Json& value) {
  return std::string(kReplyMark) + "{\"ok\":" + (ok ? "true" : "false") + ",\"value\":" + dump_compact(value) + "}";
}

inline constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  if (window.__ipc) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zv_ipc;
  if (!handler) return;
  const token = '@TOKEN@';
  const post = (message) => handler.postMessage(message);
  const replyMark = 'zv-answer:';
  const listeners = new Map();

  // A rejected call carries the core's error value unchanged in `.value`;
  // the message is the text itself, or the `msg`/`message` of a record.
  const toError = (value) => {
    let message;
    if (typeof value === 'string') message = value;
    else if (value && typeof value === 'object' && typeof value.msg === 'string') message = value.msg;
    else if (value && typeof value === 'object' && typeof value.message === 'string') message = value.message;
    else {
      try { message = JSON.stringify(value); } catch (_) { message = String(value); }
    }
    const error = new Error(message);
    error.value = value;
    return error;
  };

  const bridge = {
    invoke(name, args) {
      let payload;
      try {
        payload = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        return Promise.reject(toError(String(e)));
      }
      // The window answers with a text (see replyMark) that arrives as the
      // message of the rejection; anything else is a failure of the message.
      const answer = (text) => {
        const reply = typeof text === 'string' ? JSON.parse(text) : text;
        if (reply && reply.ok === true) return reply.value;
        throw toError(reply ? reply.value : null);
      };
      return post({ t: token, k: 'invoke', name: String(name), args: payload }).then(answer, (e) => {
        const text = e && typeof e.message === 'string' ? e.message : String(e);
        if (text.startsWith(replyMark)) return answer(text.slice(replyMark.length));
        throw toError(text);
      });
    },
    on(name, fn) {
      const key = String(name);
      let set = listeners.get(key);
      if (!set) { set = new Set(); listeners.set(key, set); }
      const entry = (payload) => fn(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    ready() {
      post({ t: token, k: 'ready' }).catch(() => {});
    },
  };
  Object.defineProperty(bridge, '_emit', {
    value(batch) {
      for (const [name, payload] of batch) {
        const set = listeners.get(name);
        if (!set) continue;
        for (const fn of [...set]) {
          try { fn(payload); } catch (e) { console.error(e); }
        }
      }
    },
  });
  Object.defineProperty(window, '__ipc', { value: Object.freeze(bridge), enumerable: false, configurable: false, writable: false });

  // The window has no title bar of the platform: elements marked
  // data-app-drag-region move it, and a double click there toggles maximize.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    if (!target || !target.closest('[data-app-drag-region]')) return;
    if (target.closest('button, a, input, select, textarea, [data-no-drag]')) return;
    post({ t: token, k: e.detail >= 2 ? 'toggle-maximize' : 'drag' }).catch(() => {});
  }, true);
})();)js";

static_assert(kBridgeScript.find("const replyMark = 'zv-answer:';") != std::string_view::npos,
              "the bridge reads answers by the mark the window sends");

}  // namespace zv::shell
