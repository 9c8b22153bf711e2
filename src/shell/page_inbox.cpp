#include "shell/page_inbox.h"

namespace zv::shell {

void PageInbox::take(PageTexts texts, Reply answer) {
  auto m = std::make_shared<Message>();
  m->texts = std::move(texts);
  m->answer = std::move(answer);
  waiting_.push_back(m);
  const std::size_t size = m->texts.head.size() + (m->texts.args ? m->texts.args->size() : 0);
  if (size < kReadInPlaceBytes) {
    m->call = read_page_call(m->texts.head, m->texts.args, m->texts.args_not_text);
    m->read = true;
    carry_out_read();
    return;
  }
  runtime_.spawn_on_read_lane([this, m] {
    auto call = std::make_shared<PageCall>(read_page_call(m->texts.head, m->texts.args, m->texts.args_not_text));
    to_main_([this, m, call] {
      m->call = std::move(*call);
      m->read = true;
      m->texts.args.reset();
      carry_out_read();
    });
  });
}

void PageInbox::carry_out_read() {
  // Entered again from a call being carried out, it leaves the messages to
  // the loop already running, which keeps their order.
  if (carrying_out_) return;
  carrying_out_ = true;
  while (!waiting_.empty() && waiting_.front()->read) {
    auto m = std::move(waiting_.front());
    waiting_.pop_front();
    carry_out_(std::move(m->call), std::move(m->answer));
  }
  carrying_out_ = false;
}

}  // namespace zv::shell
