#pragma once
// The page's messages between their arrival and their carrying out: each
// message's texts are read into a call (page_call.h) in place when small, on
// the run time's read lane when large, and the calls are carried out on the
// main thread in the order the page sent them. No command can hold the read
// lane, so the calls waiting behind a large one (the shutdown's among them)
// never wait for a free worker.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "shell/page_call.h"
#include "shell/plugin.h"

namespace zv::shell {

// Arguments this large are read on the read lane: reading ten megabytes
// holds a thread for a tenth of a second or more, and the window's must go
// on drawing and answering meanwhile.
inline constexpr std::size_t kReadInPlaceBytes = 64 * 1024;

// One message's texts as taken from the script engine.
struct PageTexts {
  std::string head;                 // {"k": ..., "name": ...} as JSON
  std::optional<std::string> args;  // the arguments' text, when they were sent as one
  bool args_not_text = false;       // they were sent, but as something else
};

class PageInbox {
 public:
  // Runs a job on the main thread, later, never in place.
  using ToMain = std::function<void(std::function<void()>)>;
  // Carries out one call that has been read, with the answer to its message.
  using CarryOut = std::function<void(PageCall call, Reply answer)>;

  PageInbox(Runtime& runtime, ToMain to_main, CarryOut carry_out)
      : runtime_(runtime), to_main_(std::move(to_main)), carry_out_(std::move(carry_out)) {}

  // A message as it arrives; main thread only.
  void take(PageTexts texts, Reply answer);

 private:
  struct Message {
    PageTexts texts;
    Reply answer;
    bool read = false;
    PageCall call;
  };
  // Carries out the messages that are read, in the order they came, up to
  // the first still being read.
  void carry_out_read();

  Runtime& runtime_;
  ToMain to_main_;
  CarryOut carry_out_;
  std::deque<std::shared_ptr<Message>> waiting_;  // oldest first (main thread only)
  bool carrying_out_ = false;
};

}  // namespace zv::shell
