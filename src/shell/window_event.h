#pragma once
// What the window reports to the application: one event at a time, of which a
// close request may be held back (the window then stays open).
#include <functional>

namespace zv {

struct WindowEvent {
  enum class Kind { CloseRequested, Resized, Moved, Focused, Other };
  Kind kind = Kind::Other;

  // For a close request: keep the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

  // For a close request: asks the window to close again later, as its close
  // button does (the request comes back as a new event). Safe from any
  // thread; does nothing once the window is gone. Empty where no window is.
  std::function<void()> close_again;

 private:
  bool close_prevented_ = false;
};

}  // namespace zv
