#pragma once
// An application handle without a window: the data directory resolved from
// the environment as the app does, events handed to a callback, save dialogs
// answered from a queue. Used by the headless command runner and by tests.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/app_handle.h"

namespace zv {

class ScriptedDialogs : public Dialogs {
 public:
  // Queues the answer of the next save dialog (nullopt = dismissed).
  void push_save_answer(std::optional<std::filesystem::path> answer);
  std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) override;
  void message(const std::string& title, const std::string& text) override;

  // Options of every save dialog shown so far.
  std::vector<SaveDialogOptions> shown() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<SaveDialogOptions> shown_;
};

class HeadlessApp : public AppHandle {
 public:
  using EventSink = std::function<void(const std::string& event, const Json& payload)>;

  // `data_dir` overrides the environment lookup (tests); `resource_dir`
  // defaults to the "resources" folder beside the executable.
  explicit HeadlessApp(EventSink sink = {}, std::optional<std::filesystem::path> data_dir = std::nullopt,
                       std::optional<std::filesystem::path> resource_dir = std::nullopt);
  ~HeadlessApp() override;

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  Status emit(const std::string& event, const Json& payload) override;
  Dialogs& dialogs() override { return dialogs_; }
  Runtime& runtime() override { return *runtime_; }
  ManagedState& managed() override { return managed_; }

  ScriptedDialogs& scripted_dialogs() { return dialogs_; }

 private:
  EventSink sink_;
  std::mutex emit_mu_;
  std::optional<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> resource_dir_;
  ScriptedDialogs dialogs_;
  ManagedState managed_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace zv
