/*
 * Implements a one-shot cancel shared by both ends of a channel: the first fire() sets the flag,
 * makes the descriptor readable and runs the registered callbacks outside the lock, and later
 * calls do nothing.
 */
#include "services/inference_gateway/channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace zv::services::inference_gateway {

CancelState::CancelState() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelState::~CancelState() {
  if (fd_ >= 0) ::close(fd_);
}

void CancelState::fire() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mu_);
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    wakers.swap(wakers_);
  }
  if (fd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
  for (auto& w : wakers) w();
}

void CancelState::on_fire(std::function<void()> waker) {
  {
    // fire() sets the flag under this same lock, so a callback is either queued before the swap or
    // run below.
    std::lock_guard lock(mu_);
    if (!fired_.load()) {
      wakers_.push_back(std::move(waker));
      return;
    }
  }
  waker();
}

std::pair<CancelSender, CancelReceiver> cancel_channel() {
  auto s = std::make_shared<CancelState>();
  return {CancelSender(s), CancelReceiver(s)};
}

}  // namespace zv::services::inference_gateway
