#pragma once
// The two process-wide registries of running acquisitions, keyed by model id:
// at most one runtime pull and one hub download per model at a time, and the
// way a cancel command reaches the running one. Each operation holds the lock
// for its one map operation only.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/cancel_signal.h"

namespace zv::services::model_acquisition {

class PullCancelRegistry {
 public:
  static constexpr const char* kTypeName = "PullCancelRegistry";

  // A fresh signal for a new pull, or null when the model is already pulling.
  std::shared_ptr<CancelSignal> register_pull(const std::string& model_id);
  // Signals the model's pull to stop; the entry stays until its pull
  // unregisters. Answers whether a pull was registered.
  bool cancel(const std::string& model_id);
  // Removes the entry, but only while it still is `own`.
  void unregister(const std::string& model_id, const CancelSignal* own);
  // Signals every pull to stop (the app's shutdown).
  void cancel_all();

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<CancelSignal>> entries_;
};

class HfPullCancelRegistry {
 public:
  static constexpr const char* kTypeName = "HfPullCancelRegistry";

  // Stores the download's stop handle; false (nothing stored) when the model
  // already has a running download.
  bool register_download(const std::string& model_id, std::shared_ptr<CancelSignal> handle);
  // Removes the model's entry and stops that download.
  void cancel(const std::string& model_id);
  // Removes the entry, but only while it still is `own`: a newer download of
  // the same model that registered meanwhile keeps its entry.
  void unregister(const std::string& model_id, const CancelSignal* own);
  // Removes every entry and stops its download (the app's shutdown).
  void cancel_all();

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<CancelSignal>> entries_;
};

}  // namespace zv::services::model_acquisition
