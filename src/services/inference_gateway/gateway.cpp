#include "services/inference_gateway/gateway.h"

#include "base/cancel_signal.h"
#include "base/http_exchange.h"
#include "base/utf8.h"

namespace zv::services::inference_gateway {

std::string endpoint_url(const InferenceRequest& req) {
  std::string base = req.base_url.value_or(kDefaultBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + (req.protocol == InferenceProtocol::Chat ? "/api/chat" : "/api/generate");
}

Json build_request_body(const InferenceRequest& req) {
  Json options = Json::object();
  const InferenceOptions& o = req.options;
  if (o.num_predict) options["num_predict"] = *o.num_predict;
  if (o.stop) options["stop"] = *o.stop;
  if (o.temperature) options["temperature"] = widened(*o.temperature);
  if (o.top_p) options["top_p"] = widened(*o.top_p);
  Json body = Json::object();
  if (req.protocol == InferenceProtocol::Chat) {
    Json messages = Json::array();
    for (const auto& m : req.messages) messages.push_back(Json{{"content", m.content}, {"role", role_text(m.role)}});
    body["messages"] = std::move(messages);
    body["model"] = req.model;
    body["options"] = std::move(options);
    body["stream"] = true;
  } else {
    body["model"] = req.model;
    body["options"] = std::move(options);
    body["prompt"] = req.messages.empty() ? std::string() : req.messages.back().content;
    body["stream"] = true;
    for (const auto& m : req.messages) {
      if (m.role == InferenceRole::System) {
        body["system"] = m.content;
        break;
      }
    }
  }
  return body;
}

RequestBody request_body(const InferenceRequest& req) {
  struct Held {
    std::string rest;
    std::vector<std::shared_ptr<const std::string>> messages;
  };
  auto held = std::make_shared<Held>();
  held->rest = dump_sorted_compact(build_request_body(req));
  std::string_view rest(held->rest);
  RequestBody body;
  // "messages" comes first among the body's keys, so the encoded messages
  // go between the brackets of the empty array the messages left.
  static constexpr std::string_view kEmpty = R"({"messages":[])";
  if (req.protocol != InferenceProtocol::Chat || !req.encoded_messages || !req.messages.empty() ||
      !rest.starts_with(kEmpty)) {
    body.pieces = {rest};
  } else {
    held->messages = *req.encoded_messages;
    body.pieces.reserve(2 * held->messages.size() + 2);
    body.pieces.push_back(rest.substr(0, kEmpty.size() - 1));
    for (size_t i = 0; i < held->messages.size(); ++i) {
      if (i > 0) body.pieces.push_back(",");
      body.pieces.push_back(*held->messages[i]);
    }
    body.pieces.push_back(rest.substr(kEmpty.size() - 1));
  }
  body.owner = std::move(held);
  return body;
}

std::string request_body_text(const InferenceRequest& req) {
  std::string text;
  for (auto piece : request_body(req).pieces) text += piece;
  return text;
}

namespace {
// Takes the line starting at `start` of `buf`, advancing `start` past it.
std::optional<std::string> take_line(std::string_view buf, size_t& start) {
  size_t nl = buf.find('\n', start);
  if (nl == std::string_view::npos) return std::nullopt;
  size_t end = nl;
  if (end > start && buf[end - 1] == '\r') --end;
  std::string line = utf8::decode_lossy(buf.substr(start, end - start));
  start = nl + 1;
  return line;
}
}  // namespace

std::optional<std::string> pop_line(std::string& pending) {
  size_t start = 0;
  auto line = take_line(pending, start);
  if (line) pending.erase(0, start);
  return line;
}

namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
int escaped_unit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The line with each \u escape of a lone surrogate (a leading one not
// followed by the escape of a trailing one, a trailing one without a leading
// one before it) written as \ufffd; nullopt when it holds none.
std::optional<std::string> lone_surrogate_escapes_replaced(std::string_view text) {
  std::optional<std::string> out;
  size_t copied = 0;
  for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    int unit = escaped_unit(text, at);
    if (unit < 0xD800 || unit > 0xDFFF) {
      // Another escape (or a fault the reader reports): its second character
      // is never the start of one.
      at += unit < 0 ? 2 : 6;
      continue;
    }
    if (unit <= 0xDBFF) {
      int next = escaped_unit(text, at + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        at += 12;
        continue;
      }
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, at - copied));
    *out += "\\ufffd";
    at += 6;
    copied = at;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// Reads one line as JSON without building a document: only "done",
// "eval_count" and the answer text are kept. A key given twice counts with
// its last value, as a document read would.
class LineReader {
 public:
  explicit LineReader(InferenceProtocol p) : chat_(p == InferenceProtocol::Chat) {}

  bool null() { return value(Kind::Other); }
  bool boolean(bool v) { return value(v ? Kind::True : Kind::Other); }
  bool number_integer(int64_t v) {
    number_ = v >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(v)) : std::nullopt;
    return value(Kind::Number);
  }
  bool number_unsigned(uint64_t v) {
    number_ = static_cast<uint32_t>(v);
    return value(Kind::Number);
  }
  bool number_float(double, const std::string&) {
    number_.reset();
    return value(Kind::Number);
  }
  bool string(std::string& v) {
    string_ = &v;
    bool r = value(Kind::String);
    string_ = nullptr;
    return r;
  }
  bool binary(Json::binary_t&) { return value(Kind::Other); }
  bool start_object(size_t) {
    if (depth_ == 0) top_object_ = true;
    value(Kind::Container);
    if (depth_ == 1 && chat_ && key1_ == "message") in_message_ = true;
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    if (depth_ == 1) in_message_ = false;
    return true;
  }
  bool start_array(size_t) {
    value(Kind::Container);
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(std::string& k) {
    if (depth_ == 1) key1_ = k;
    else if (depth_ == 2 && in_message_) key2_ = k;
    return true;
  }
  bool parse_error(size_t, const std::string&, const Json::exception& e) {
    error_ = parse_error_text(e);
    return false;
  }

  std::optional<InferenceItem> result() const {
    if (!error_.empty()) return InferenceError::invalid_response("json parse: " + error_);
    if (!top_object_) return std::nullopt;
    if (done_) return InferenceChunk::done(eval_count_.value_or(0));
    if (text_ && !text_->empty()) return InferenceChunk::token(*text_);
    return std::nullopt;
  }

 private:
  enum class Kind { True, Number, String, Container, Other };

  bool value(Kind kind) {
    if (depth_ == 1 && top_object_) {
      if (key1_ == "done") {
        done_ = kind == Kind::True;
      } else if (key1_ == "eval_count") {
        eval_count_ = kind == Kind::Number ? number_ : std::nullopt;
      } else if (!chat_ && key1_ == "response") {
        text_ = kind == Kind::String ? std::optional<std::string>(std::move(*string_)) : std::nullopt;
      } else if (chat_ && key1_ == "message") {
        text_.reset();  // a new "message" value replaces any earlier one
      }
    } else if (depth_ == 2 && in_message_ && key2_ == "content") {
      text_ = kind == Kind::String ? std::optional<std::string>(std::move(*string_)) : std::nullopt;
    }
    return true;
  }

  bool chat_;
  int depth_ = 0;
  bool top_object_ = false;
  bool in_message_ = false;
  std::string key1_, key2_;
  bool done_ = false;
  std::optional<uint32_t> eval_count_;
  std::optional<uint32_t> number_;
  std::optional<std::string> text_;
  std::string* string_ = nullptr;
  std::string error_;
};

}  // namespace

std::optional<InferenceItem> parse_line(std::string_view line, InferenceProtocol protocol) {
  if (utf8::is_blank(line)) return std::nullopt;
  // Half of a character in the answer reads as U+FFFD, as its bytes that are
  // no UTF-8 do: one such escape does not make the whole answer unreadable.
  std::optional<std::string> mended = lone_surrogate_escapes_replaced(line);
  if (mended) line = *mended;
  LineReader reader(protocol);
  Json::sax_parse(line.begin(), line.end(), &reader);
  return reader.result();
}

namespace {

struct Exchange {
  InferenceProtocol protocol;
  const CancelReceiver* cancel;
  ItemQueue* tx;
  std::string pending;
  std::vector<InferenceItem> batch;
  bool head_checked = false;
  bool ended = false;  // a terminal item went out, or the consumer is gone

  void finish(InferenceItem item) {
    tx->send_terminal(std::move(item));
    ended = true;
  }

  static bool is_terminal(const InferenceItem& item) {
    return std::holds_alternative<InferenceError>(item) ||
           std::get<InferenceChunk>(item).kind == InferenceChunk::Kind::Done;
  }

  // False when the stream is over: the reader left, or the turn was stopped.
  bool sent(ItemQueue::SendResult result) {
    switch (result) {
      case ItemQueue::SendResult::Sent:
        return true;
      case ItemQueue::SendResult::Closed:
        ended = true;
        return false;
      case ItemQueue::SendResult::Cancelled:
        finish(InferenceError::aborted());
        return false;
    }
    return false;
  }

  // Sends the tokens collected so far; false when the stream is over.
  bool flush() {
    if (batch.empty()) return true;
    return sent(tx->send_all(batch));
  }

  // Returns false when the stream is over.
  bool deliver(InferenceItem item) {
    if (is_terminal(item)) {
      finish(std::move(item));
      return false;
    }
    return sent(tx->send(std::move(item)));
  }

  // A status other than success ends the stream with that status.
  bool on_head(long status) {
    if (status < 200 || status > 299) {
      finish(InferenceError::http_status(static_cast<uint16_t>(status)));
      return false;
    }
    return true;
  }

  // False when the stream is over.
  bool on_data(std::string_view chunk) {
    if (cancel->fired()) {
      finish(InferenceError::aborted());
      return false;
    }
    const char* data = chunk.data();
    const size_t n = chunk.size();
    if (pending.size() + n > kPendingCap) {
      finish(InferenceError::invalid_response("buffer overflow"));
      return false;
    }
    // Lines are read in place (from the chunk itself when nothing is
    // pending), the unterminated tail kept; the chunk's tokens go to the
    // queue together.
    const bool in_place = pending.empty();
    if (!in_place) pending.append(data, n);
    std::string_view buf = in_place ? std::string_view(data, n) : std::string_view(pending);
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      size_t end = nl;
      if (end > start && buf[end - 1] == '\r') --end;
      std::string_view line = buf.substr(start, end - start);
      auto item = utf8::is_valid(line) ? parse_line(line, protocol) : parse_line(utf8::decode_lossy(line), protocol);
      if (!item) continue;
      if (is_terminal(*item)) {
        if (!flush()) return false;
        finish(std::move(*item));
        return false;
      }
      batch.push_back(std::move(*item));
    }
    if (in_place) pending.assign(buf.substr(start));
    else pending.erase(0, start);
    return flush();
  }

  void end_of_body() {
    if (!pending.empty()) {
      std::string rest = utf8::is_valid(pending) ? std::move(pending) : std::string();
      pending.clear();
      if (!utf8::is_blank(rest)) {
        auto item = parse_line(rest, protocol);
        if (item && std::holds_alternative<InferenceChunk>(*item)) {
          if (!deliver(std::move(*item)) ) return;
        }
      }
    }
    finish(InferenceError::invalid_response("stream ended before done"));
  }
};

}  // namespace

void run_inference_with_client(InferenceRequest req, CancelReceiver cancel, std::shared_ptr<ItemQueue> tx) {
  struct CloseOnExit {
    ItemQueue* q;
    ~CloseOnExit() { q->close_sender(); }
  } closer{tx.get()};
  Exchange ex{.protocol = req.protocol, .cancel = &cancel, .tx = tx.get(), .pending = {}, .batch = {}};
  auto stop = req.stop ? req.stop : std::make_shared<CancelSignal>();
  if (cancel.fired() || stop->cancelled()) return ex.finish(InferenceError::aborted(true));

  http::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_url(req);
  request.headers = {"Content-Type: application/json"};
  auto body = request_body(req);
  request.body_pieces = std::move(body.pieces);
  request.body_owner = std::move(body.owner);
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.head_timeout_ms = req.limits.head_timeout_ms;
  request.stall_timeout_s = req.limits.stall_timeout_s;
  request.stall_min_bytes = req.limits.stall_min_bytes;
  request.buffer_size = 65536;
  // A redirect is answered as a status error, so the chat never goes to
  // another host.
  request.max_redirects = 0;

  // The cancel ends the exchange at once, also while the runtime is silent,
  // and wakes a producer blocked on a full queue. The turn's stop is the
  // exchange's own signal: it is checked right before the request goes out.
  cancel.state()->on_fire([stop, q = std::weak_ptr<ItemQueue>(tx)] {
    stop->cancel();
    if (auto p = q.lock()) p->wake();
  });
  auto outcome = http::http_exchange(
      request, stop.get(), [&](const http::HttpHead& head) { return ex.on_head(head.status); },
      [&](std::string_view chunk) { return ex.on_data(chunk); });
  if (ex.ended) return;
  if (outcome.fault == http::HttpFault::Cancelled || cancel.fired() || stop->cancelled())
    return ex.finish(InferenceError::aborted(!outcome.request_sent));
  // A time-out once the request was out is the runtime's slowness (its head
  // or its bytes came too late); before that, it could not be reached.
  if (outcome.fault == http::HttpFault::Timeout && outcome.request_sent)
    return ex.finish(InferenceError::timed_out(outcome.error, outcome.got_head));
  if (outcome.fault == http::HttpFault::Connect || outcome.fault == http::HttpFault::Timeout)
    return ex.finish(InferenceError::unreachable(outcome.error));
  if (!outcome.ok()) return ex.finish(InferenceError::invalid_response(outcome.error));
  ex.end_of_body();
}

ItemReceiver run_inference(Runtime& runtime, InferenceRequest req, CancelReceiver cancel) {
  auto queue = std::make_shared<ItemQueue>(kQueueCapacity, cancel.state());
  // The gateway blocks on its socket and on the queue, so it runs on the
  // blocking pool and never starves the stream tasks that drain it.
  (void)runtime.spawn_blocking([req = std::move(req), cancel = std::move(cancel), queue]() mutable {
    run_inference_with_client(std::move(req), std::move(cancel), queue);
  });
  return ItemReceiver(std::move(queue));
}

}  // namespace zv::services::inference_gateway
