#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "shell/asset_protocol.h"
#include "shell/heap_trim.h"
#include "shell/page_environment.h"
#include "shell/page_inbox.h"
#include "shell/gtk_dialogs.h"
#include "shell/shell_state.h"
#include "shell/updater.h"

// The shell's state as the app sees it (events to the page, restart) and the
// builder that runs it. The window, the IPC bridge, the schemes, the dialogs,
// the automation driver and the `core:` commands have files of their own.

namespace zv::shell {

bool is_app_uri(std::string_view uri) {
  return uri.size() > kOrigin.size() && uri.starts_with(kOrigin) && uri[kOrigin.size()] == '/';
}

bool is_asset_uri(std::string_view uri) { return uri.starts_with(kAssetPrefix); }

Builder::State::State() : dialogs_(std::make_unique<GtkDialogs>(this)) {
  auto secret = crypto::random_bytes(32);
  token_ = crypto::to_hex(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  plugins_ = make_core_plugins(*this);
}

// The registries go first: a thread of theirs may still send an event, and
// the events' queue is a member declared after them.
Builder::State::~State() { managed_.clear(); }

Dialogs& Builder::State::dialogs() { return *dialogs_; }
void Builder::State::show_save_dialog(const SaveDialogOptions& options, SaveAnswer done) {
  dialogs_->show_save(options, std::move(done));
}
void Builder::State::show_message_dialog(const MessageDialogOptions& options, MessageAnswer done) {
  dialogs_->show_message(options, std::move(done));
}
void Builder::State::dismiss_dialogs() { dialogs_->dismiss_all(); }

namespace {
// How long a close waits for a loop the toolkit runs inside a handler of
// ours (a prompt its dialog shows) to return, once the prompt is answered.
constexpr gint64 kNestedLoopWaitUs = 2 * G_USEC_PER_SEC;
}  // namespace

void Builder::State::request_close() {
  dismiss_dialogs();
  struct Pending {
    State* st;
    gint64 until;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer p) -> gboolean {
        auto* pending = static_cast<Pending*>(p);
        State* st = pending->st;
        // Under a loop of the toolkit's own, the window would go from under
        // the code that runs it: the close waits until it returned.
        const bool nested = g_main_depth() > 1 && g_get_monotonic_time() < pending->until;
        if (st->dialogs_->is_open() || nested) {
          st->dismiss_dialogs();
          return G_SOURCE_CONTINUE;
        }
        st->close_window();
        return G_SOURCE_REMOVE;
      },
      new Pending{this, g_get_monotonic_time() + kNestedLoopWaitUs}, [](gpointer p) { delete static_cast<Pending*>(p); });
}

void Builder::State::close_window() {
  if (!window_) return;
  closing_ = true;
  gtk_window_close(GTK_WINDOW(window_));
  closing_ = false;
}

namespace {
constexpr guint kEventFlushDelayMs = 8;
}  // namespace

Status Builder::State::emit(const std::string& event, const Json& payload) {
  bool schedule = false;
  {
    std::lock_guard lock(events_mu_);
    events_.emplace_back(event, dump_compact(payload));
    if (page_ready_ && !flush_scheduled_) flush_scheduled_ = schedule = true;
  }
  if (schedule) {
    // Events gathered over a few milliseconds go to the page as one script:
    // a stream of thousands of small events a second, each its own script,
    // keeps the page from ever drawing the text it carries.
    g_timeout_add(
        kEventFlushDelayMs,
        [](gpointer p) -> gboolean {
          static_cast<State*>(p)->flush_events();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return {};
}

void Builder::State::flush_events() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(events_mu_);
    flush_scheduled_ = false;
    if (!page_ready_ || !view_) return;
    batch.swap(events_);
  }
  if (batch.empty()) return;
  note_activity();
  // The batch goes as one JSON text the page reads with JSON.parse: a fast
  // stream's thousands of events reach the page's thread in one script, and
  // its engine reads them as JSON in about half the time it takes to run
  // them as script, time the end of the stream would wait behind.
  std::string events = "[";
  for (const auto& [name, payload] : batch) {
    events += '[';
    events += dump_compact(Json(name));
    events += ',';
    events += payload;
    events += "],";
  }
  events.back() = ']';
  std::string js = "window.__ipc&&window.__ipc._emit(JSON.parse(" + dump_compact(Json(std::move(events))) + "));void 0;";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Builder::State::set_page_ready(bool ready) {
  {
    std::lock_guard lock(events_mu_);
    page_ready_ = ready;
  }
  if (ready) flush_events();
}

Status Builder::State::restart() {
  if (exe_path_.empty()) return fail("cannot find the running executable");
  const auto& exe = exe_path_;
  // Give the reply a moment to reach the page, then replace the process.
  struct Restart {
    std::string exe;
    std::vector<std::string> argv;
  };
  auto* r = new Restart{exe.string(), argv_};
  g_timeout_add(
      150,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Restart*>(p);
        std::vector<char*> args;
        for (auto& a : r->argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(r->exe.c_str(), args.data());
        std::fprintf(stderr, "[shell] restart failed: %s\n", fsx::os_error(errno).c_str());
        delete r;
        return G_SOURCE_REMOVE;
      },
      r);
  return {};
}

Builder::Builder() : state_(std::make_unique<State>()) {}

// A task still running on the run time may use the state after the window is
// gone; the process is about to end, so such a state is left behind.
Builder::~Builder() {
  if (state_ && state_->runtime_ && state_->runtime_->in_flight() != 0) (void)state_.release();
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins_.push_back(std::move(plugin));
  return *this;
}
ManagedState& Builder::managed() { return state_->managed_; }
Builder& Builder::setup(SetupHook hook) {
  state_->setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_->invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  state_->on_window_event_ = std::move(handler);
  return *this;
}

Status Builder::run(int* argc, char*** argv, AppContext context, RunOptions options) {
  State& st = *state_;
  for (int i = 0; i < *argc; ++i) st.argv_.emplace_back((*argv)[i]);
  std::error_code ec;
  st.exe_path_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  st.drawing_ = apply_drawing_mode();
  apply_page_environment();
  if (!gtk_init_check(argc, argv)) return fail("cannot open the display");
  st.main_thread_ = std::this_thread::get_id();
  st.context_ = std::move(context);
  st.options_ = std::move(options);
  if (auto s = st.build_window(); !s) return s;
  // The run time's pools start dozens of threads; the page's load, asked for
  // by now, does not wait for them, and nothing uses them before the setup
  // hook and the commands, which come after.
  st.runtime_ = std::make_unique<Runtime>();
  st.inbox_ = std::make_unique<PageInbox>(*st.runtime_, &State::to_main, [&st](PageCall call, Reply answer) {
    st.carry_out(std::move(call), std::move(answer));
  });
  // An install killed before its rename left the new program's bytes beside
  // this one, under a name nothing else uses.
  st.runtime_->spawn([exe = st.exe_path_] { (void)updater::remove_leftover_installs(exe); });
  if (st.setup_) st.setup_(st);
  st.loop_running_ = true;
  gtk_main();
  st.loop_running_ = false;
  // Long waits (an embedding request has no time-out) end now; short tasks
  // get to finish their replies and events, long ones are left.
  st.runtime_->request_stop();
  (void)st.runtime_->wait_idle(2000);
  return {};
}

}  // namespace zv::shell
