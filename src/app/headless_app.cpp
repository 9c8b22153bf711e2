/*
 * Stands in for a windowed application by replaying queued answers to save dialogs and passing
 * events to a callback. Dialogs and events have separate mutexes, so threads may use both at once.
 * Paths given at construction win over the default lookups.
 */
#include "app/headless_app.h"

#include <unistd.h>


#include "base/data_dir.h"
#include "base/log_line.h"
#include "app/registries.h"

namespace zv {

void ScriptedDialogs::push_save_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const SaveDialogOptions& options) {
  std::lock_guard lock(mu_);
  shown_.push_back(options);
  // With no answer queued the dialog counts as dismissed instead of waiting; its options are
  // already recorded by then.
  if (answers_.empty()) return std::nullopt;
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void ScriptedDialogs::message(const std::string& title, const std::string& text) {
  write_log_line("[dialog] " + title + ": " + text);
}

std::vector<SaveDialogOptions> ScriptedDialogs::shown() const {
  std::lock_guard lock(mu_);
  // Copied under the lock, so the caller can read the list while other threads show dialogs.
  return shown_;
}

HeadlessApp::HeadlessApp(EventSink sink, std::optional<std::filesystem::path> data_dir,
                         std::optional<std::filesystem::path> resource_dir)
    : sink_(std::move(sink)),
      data_dir_(std::move(data_dir)),
      resource_dir_(std::move(resource_dir)),
      runtime_(std::make_unique<Runtime>()) {
  register_registries(managed_);
}

// A task still running (a chat stream, say) reaches the run time through this
// handle until it ends: the pools are joined while `runtime()` still answers,
// never after the pointer was cleared.
HeadlessApp::~HeadlessApp() {
  if (runtime_) runtime_->shut_down();
  runtime_.reset();
}

Result<std::filesystem::path> HeadlessApp::app_data_dir() const {
  if (data_dir_) return *data_dir_;
  return resolve_app_data_dir();
}

Result<std::filesystem::path> HeadlessApp::resource_dir() const {
  if (resource_dir_) return *resource_dir_;
  return executable_dir() / "resources";
}

Status HeadlessApp::emit(const std::string& event, const Json& payload) {
  // Held while the sink runs: events reach it one at a time, and a sink must not emit again on the
  // same thread.
  std::lock_guard lock(emit_mu_);
  if (sink_) sink_(event, payload);
  return {};
}

}  // namespace zv
