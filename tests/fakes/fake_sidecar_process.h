#pragma once
// A scripted sidecar child for the staged stop: a loopback listener that
// takes the cooperative request, and an exit check whose answers follow the
// chosen behaviour. What happened is kept in a log that outlives the child.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace zv::testing {

enum class ChildBehaviour {
  ExitsOnRequest,          // ends once the shutdown request arrives
  IgnoresRequest,          // keeps running until killed
  SurvivesKill,            // never ends
  TryWaitFails,            // the exit check fails at once
  TryWaitFailsAfterKill,   // runs until killed, then the exit check fails
  AlreadyExited,           // ended before the stop began; nothing listens
};

struct FakeChildLog {
  std::mutex mu;
  std::vector<Json> requests;
  std::atomic<int> kills{0};
  std::atomic<bool> exited{false};
  std::atomic<bool> dropped{false};
};

class FakeSidecarProcess : public services::privacy_filter_sidecar::SidecarProcess {
 public:
  FakeSidecarProcess(ChildBehaviour behaviour, std::shared_ptr<FakeChildLog> log);
  ~FakeSidecarProcess() override;

  uint16_t port() const override { return port_; }
  int pid() const override { return 4242; }
  Result<std::optional<int>> try_wait() override;
  Status kill() override;
  Result<int> wait() override;

 private:
  void serve();

  ChildBehaviour behaviour_;
  std::shared_ptr<FakeChildLog> log_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace zv::testing
