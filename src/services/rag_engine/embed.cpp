/*
 * Turns batches of texts into vectors by posting them to the local runtime, and probes whether
 * that runtime answers at all. A batch goes out as one JSON request; its answer is gathered in
 * memory under a size cap, then streamed through a strict SAX reader that builds the vectors
 * directly, without a JSON tree. Transport faults are sorted out before the HTTP status, and the
 * status before the body, so each failure gets the kind that fits it. No state outlives a call.
 */
#include "services/rag_engine/embed.h"

#include <algorithm>

#include "base/http_exchange.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/quoted.h"
#include "base/utf8.h"

namespace zv::services::rag_engine::embed {

namespace {

// Counts brackets open at once, so the 129th nested one is refused; this also bounds the stack
// kept for values that are ignored.
constexpr size_t kMaxNesting = 128;

// `path` must begin with a slash, as it directly follows the port number.
std::string url(const Client& c, const char* path) { return "http://127.0.0.1:" + std::to_string(c.port) + path; }

// Far above any batch's answer (32 vectors of a few thousand numbers).
constexpr size_t kMaxAnswerBytes = 64u << 20;

// The body as text by the charset the answer declares; UTF-8 when none.
std::string decode_body(const std::string& body, const char* content_type) {
  // Traced: `text/plain; charset="UTF-8"; x=1` is lower-cased, cut after `charset=`, stripped of
  // quotes to `utf-8; x=1`, and cut at the semicolon to `utf-8`.
  std::string charset;
  if (content_type) {
    std::string ct = content_type;
    std::transform(ct.begin(), ct.end(), ct.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto p = ct.find("charset="); p != std::string::npos) {
      charset = ct.substr(p + 8);
      charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
      if (auto end = charset.find_first_of("; \t"); end != std::string::npos) charset.resize(end);
    }
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "us-ascii") {
    std::string out;
    // An ISO-8859-1 byte has the value of its code point: 0xE9 becomes U+00E9, two bytes in UTF-8.
    for (unsigned char b : body) utf8::append(out, b);
    return out;
  }
  return utf8::decode_lossy(body);
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// SAX reader of the embed answer: nothing but the vectors is kept.
class EmbedSax {
 public:
  Embeddings out;
  // Holds the first failure; later ones don't overwrite it.
  std::string error;

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  // The value is also passed as Json so that a misplaced number can be shown in the error text.
  bool number_integer(Json::number_integer_t v) { return number(static_cast<double>(v), Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(static_cast<double>(v), Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return number(v, Json(v)); }
  bool string(std::string& v) { return scalar(Json(v)); }
  bool binary(Json::binary_t&) { return bad("invalid type: binary"); }
  bool start_object(std::size_t) { return open('{'); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open('['); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    // Only keys of the outermost object count; an `embeddings` key deeper inside an ignored value
    // is passed over.
    if (stack_.size() == 1 && stack_.back() == Top) {
      if (k == "embeddings") {
        if (seen_) return bad("duplicate field `embeddings`");
        seen_ = true;
        want_ = true;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error.empty()) {
      error = parse_error_text(e);
    }
    return false;
  }
  bool finished() const { return done_; }

 private:
  // One entry per open bracket: Top is the outer object, List the array under `embeddings`, Vector
  // one of its inner arrays, Skip anything inside an ignored value.
  enum Ctx { Top, List, Vector, Skip };
  std::vector<Ctx> stack_;
  bool seen_ = false;
  // True only between the `embeddings` key and its value.
  bool want_ = false;
  bool done_ = false;

  bool bad(std::string msg) {
    if (error.empty()) error = std::move(msg);
    return false;
  }
  // Inside a vector the number is narrowed to float and stored; elsewhere it follows the rules for
  // any other scalar.
  bool number(double d, const Json& shown) {
    if (!stack_.empty() && stack_.back() == Vector) {
      out.back().push_back(static_cast<float>(d));
      return true;
    }
    return scalar(shown);
  }
  bool scalar(const Json& v) {
    // An empty stack means the whole document is a bare value, such as `5`.
    if (stack_.empty()) return bad(jsonread::invalid_type(v, "struct EmbedResponse"));
    switch (stack_.back()) {
      case Top:
        // `{"embeddings": null}` fails here, while the value in `{"model": "x"}` is ignored.
        if (want_) return bad(jsonread::invalid_type(v, "a sequence"));
        return true;
      case List: return bad(jsonread::invalid_type(v, "a sequence"));
      case Vector: return bad(jsonread::invalid_type(v, "f32"));
      case Skip: return true;
    }
    return true;
  }
  // For `{"embeddings": [[1, 2], [3]]}` the stack grows through Top, List and Vector, falls back
  // to List, and takes a second Vector, leaving {1, 2} and {3} in `out`.
  bool open(char kind) {
    if (stack_.size() >= kMaxNesting) return bad("recursion limit exceeded");
    const char* found = kind == '{' ? "invalid type: map, expected " : "invalid type: sequence, expected ";
    if (stack_.empty()) {
      if (kind != '{') return bad(std::string(found) + "struct EmbedResponse");
      stack_.push_back(Top);
      return true;
    }
    switch (stack_.back()) {
      case Top:
        if (want_) {
          want_ = false;
          if (kind != '[') return bad(std::string(found) + "a sequence");
          stack_.push_back(List);
        } else {
          stack_.push_back(Skip);
        }
        return true;
      case List:
        if (kind != '[') return bad(std::string(found) + "a sequence");
        // Added as its bracket opens, so that number() can append to the last vector; an empty
        // array still counts as one vector.
        out.emplace_back();
        stack_.push_back(Vector);
        return true;
      case Vector: return bad(std::string(found) + "f32");
      case Skip: stack_.push_back(Skip); return true;
    }
    return true;
  }
  bool close() {
    // The parser reports an end only for a bracket it has opened, so the stack is not empty here.
    Ctx c = stack_.back();
    stack_.pop_back();
    if (c == Top) {
      if (!seen_) return bad("missing field `embeddings`");
      done_ = true;
    }
    return true;
  }
};

}  // namespace

std::expected<Embeddings, std::string> read_embed_response(std::string_view body) {
  EmbedSax sax;
  // The final `true` makes anything but white space after the object an error.
  bool ok = Json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || !sax.finished()) return std::unexpected(sax.error.empty() ? "invalid JSON" : sax.error);
  return std::move(sax.out);
}

std::expected<Embeddings, EmbedFailure> embed_batch(const std::string& model, const std::vector<std::string>& texts,
                                                    const Client& client) {
  using K = EmbedFailure::Kind;
  if (texts.empty()) return Embeddings{};
  Json req = Json::object();
  req["input"] = texts;
  req["model"] = model;

  http::HttpRequest request;
  request.method = "POST";
  request.url = url(client, "/api/embed");
  request.headers = {"Content-Type: application/json"};
  request.body = dump_compact(req);
  request.direct = true;  // a proxy from the environment must never see loopback traffic
  request.stall_timeout_s = client.stall_timeout_s;
  request.stall_min_bytes = kEmbedStallMinBytes;
  request.stop_when = client.should_stop;

  http::HttpHead head;
  std::string body;
  // Tells a stop made by the body callback apart from a broken transfer, and so is tested before
  // the outcome in general.
  bool too_large = false;
  auto outcome = http::http_exchange(
      request, client.stop,
      [&](const http::HttpHead& h) {
        head = h;
        return true;
      },
      [&](std::string_view chunk) {
        // Checked before appending, so the body held never passes the cap.
        if (body.size() + chunk.size() > kMaxAnswerBytes) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  if (outcome.fault == http::HttpFault::Cancelled) return std::unexpected(EmbedFailure{K::Aborted, "embedding request aborted"});
  // A runtime that took the request and then went silent would keep every
  // later batch waiting as long: its caller stops there.
  if (outcome.fault == http::HttpFault::Timeout) {
    return std::unexpected(EmbedFailure{K::Stalled, "no answer within " + std::to_string(client.stall_timeout_s) + " s"});
  }
  if (too_large) return std::unexpected(EmbedFailure{K::Failed, "embedding answer is larger than 64 MiB"});
  if (!outcome.ok()) {
    if (!outcome.got_head) return std::unexpected(EmbedFailure{K::Unreachable, outcome.error});
    // The head arrived but the body broke off.
    if (head.status >= 200 && head.status <= 299) return std::unexpected(EmbedFailure{K::Failed, outcome.error});
    // An error status still decides the result when its body broke off; the partial text is
    // dropped, so a 404 remains ModelNotPulled.
    body.clear();
  }
  long status = head.status;
  if (status == 404) return std::unexpected(EmbedFailure{K::ModelNotPulled, model});
  if (status < 200 || status > 299) {
    auto ct = head.header("Content-Type");
    std::string text = decode_body(body, ct ? ct->c_str() : nullptr);
    std::string lower = lower_ascii(text);
    // A missing model can also be reported under another status: a 500 whose text says "try
    // pulling it first" matches "pull". The search runs on lower-cased text, while the message
    // quotes the original.
    if (lower.find("not found") != std::string::npos || lower.find("pull") != std::string::npos)
      return std::unexpected(EmbedFailure{K::ModelNotPulled, model});
    return std::unexpected(
        EmbedFailure{K::Failed, "ollama embed status " + http::status_text(status) + ": " + quoted_part(text)});
  }
  auto parsed = read_embed_response(body);
  if (!parsed) return std::unexpected(EmbedFailure{K::Failed, parsed.error()});
  // Vectors carry no label and can be matched to texts only by position, so two vectors for three
  // texts fail the whole batch.
  if (parsed->size() != texts.size()) {
    return std::unexpected(EmbedFailure{K::Failed, "ollama returned " + std::to_string(parsed->size()) +
                                                       " embeddings for " + std::to_string(texts.size()) +
                                                       " inputs"});
  }
  return std::move(*parsed);
}

std::expected<void, PreflightFailure> ollama_health_preflight(const Client& client) {
  http::HttpRequest request;
  request.url = url(client, "/api/tags");
  request.direct = true;
  request.total_timeout_ms = kPreflightTimeoutMs;
  request.stop_when = client.should_stop;
  // Any answer will do: the exchange ends once its head is in.
  auto outcome = http::http_exchange(
      request, client.stop, [](const http::HttpHead&) { return false; }, [](std::string_view) { return false; });
  // Tested before any fault, because the head callback itself cuts the exchange short and that is
  // not a failure.
  if (outcome.got_head) return {};
  if (outcome.fault == http::HttpFault::Init) {
    return std::unexpected(PreflightFailure{PreflightFailure::Kind::ClientInit, "http client init failed: " + outcome.error});
  }
  return std::unexpected(PreflightFailure{PreflightFailure::Kind::Unreachable, outcome.error});
}

}  // namespace zv::services::rag_engine::embed
