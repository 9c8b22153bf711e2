/*
 * Runs script in the page on behalf of in-process code, and offers the window's view to WebDriver
 * sessions. start_driver defers the configured driver function to an idle callback; each call that
 * function makes starts a script and turns the main loop until the completion callback has stored
 * a result. allow_automation works by signals instead, and answers a session's request for a view
 * with the existing one. Both paths carry a raw pointer to the builder's state, which must outlive
 * the callbacks.
 */
#include "shell/shell_state.h"

// The automation side of the window: the in-process page driver that tests
// and benchmarks run once the page is ready, and the WebKitWebDriver session
// that is handed the window's view.

namespace zv::shell {

namespace {

// Runs a script function in the page and waits for its JSON result, turning
// the main loop meanwhile.
struct Driver : PageDriver {
  Builder::State* st;
  Result<Json> call(const std::string& body) override {
    // Lives on this stack frame while the callback writes to it by pointer, so call must not
    // return before `done` is set. Other main-loop sources are dispatched during the wait, so the
    // state may change across a call.
    struct Wait {
      bool done = false;
      Result<Json> out = fail("not run");
    } w;
    webkit_web_view_call_async_javascript_function(
        st->view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer p) {
          auto* w = static_cast<Wait*>(p);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &err);
          if (!v) {
            w->out = fail(err ? err->message : "script failed");
            if (err) g_error_free(err);
          } else {
            char* text = jsc_value_to_json(v, 0);
            // A value without JSON text counts as a successful null, not as a failure.
            w->out = text ? parse_or_discarded(text) : Json(nullptr);
            g_free(text);
            g_object_unref(v);
          }
          w->done = true;
        },
        &w);
    while (!w.done) g_main_context_iteration(nullptr, TRUE);
    return w.out;
  }
  AppHandle& app() override { return *st; }
};

}  // namespace

void Builder::State::start_driver() {
  // Set before the callback is queued, so the flag already holds while the driver is still waiting
  // to run.
  driver_started_ = true;
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* st = static_cast<State*>(p);
        Driver driver;
        driver.st = st;
        st->options_.driver(driver);
        // Checked again because the driver has turned the main loop and the window may have gone
        // meanwhile.
        if (st->window_) gtk_widget_destroy(st->window_);
        return G_SOURCE_REMOVE;
      },
      this);
}

void allow_automation(WebKitWebContext* wctx, Builder::State& state) {
  webkit_web_context_set_automation_allowed(wctx, TRUE);
  g_signal_connect(wctx, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer ud) {
                     auto* st = static_cast<Builder::State*>(ud);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, st->context_.config.package_name.c_str());
                     auto v = parse_semver(st->context_.config.version);
                     // Only the three numbers are passed on: "1.2.3-beta" is announced as 1, 2, 3.
                     // A version that doesn't parse is left unset.
                     if (v) webkit_application_info_set_version(info, v->major, v->minor, v->patch);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer ud) -> WebKitWebView* {
                                        return static_cast<Builder::State*>(ud)->view_;
                                      }),
                                      ud);
                   }),
                   &state);
}

}  // namespace zv::shell
