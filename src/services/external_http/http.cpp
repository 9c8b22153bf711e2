#include "services/external_http/http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace zv::services::external_http::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Exchange {
  Sink* sink;
  CURL* easy;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;

  bool deliver_head() {
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<uint16_t>(status);
    if (!sink->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  // A new status line starts a new response (after a 1xx, say).
  if (line.starts_with("HTTP/")) {
    ex->head.headers.clear();
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  ex->head.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return line.size();
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->head_delivered && !ex->deliver_head()) return 0;
  if (!ex->sink->on_data(std::string_view(data, size * n))) {
    ex->stopped = true;
    return 0;
  }
  return size * n;
}

struct Handles {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

bool has_control_characters(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

std::expected<Outcome, TransportError> post(const Request& request, Sink& sink) {
  global_init();
  Handles h;
  if (!h.easy) return std::unexpected(TransportError{false, "failed to create the HTTP client"});
  for (const auto& [name, value] : request.headers) {
    // A line break here would let a value add headers of its own.
    if (has_control_characters(name) || has_control_characters(value))
      return std::unexpected(TransportError{false, "header `" + name + "` holds control characters"});
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(h.headers, line.c_str());
    if (!next) return std::unexpected(TransportError{false, "failed to build the request headers"});
    h.headers = next;
  }
  // No "Expect: 100-continue" round trip before large bodies.
  h.headers = curl_slist_append(h.headers, "Expect:");

  Exchange ex{&sink, h.easy, {}};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h.easy, CURLOPT_POST, 1L);
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(h.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A redirect is answered as the status it is: a key never follows it to
  // another host.
  curl_easy_setopt(h.easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.easy, CURLOPT_CONNECTTIMEOUT_MS, request.timeouts.connect_ms);
  curl_easy_setopt(h.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.easy, CURLOPT_LOW_SPEED_TIME, request.timeouts.stall_seconds);
  curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h.easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h.easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h.easy, CURLOPT_BUFFERSIZE, 65536L);

  CURLcode rc = curl_easy_perform(h.easy);
  if (ex.stopped) return Outcome::Stopped;
  if (rc != CURLE_OK) {
    // The head arrived and the body failed: the sink learns the status first.
    long status = 0;
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!ex.head_delivered && status != 0 && !ex.deliver_head()) return Outcome::Stopped;
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return std::unexpected(TransportError{ex.head_delivered, std::move(message)});
  }
  if (!ex.head_delivered && !ex.deliver_head()) return Outcome::Stopped;
  return Outcome::Complete;
}

}  // namespace zv::services::external_http::http
