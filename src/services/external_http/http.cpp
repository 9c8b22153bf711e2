#include "services/external_http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

namespace zv::services::external_http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct Exchange {
  CURL* curl;
  const std::function<bool(const HttpHead&)>* on_head;
  const std::function<bool(std::string_view)>* on_data;
  HttpHead head;
  bool head_done = false;
  bool stopped = false;
  long stall_timeout_s = 0;
  bool stalled = false;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();

  bool finish_head() {
    if (head_done) return true;
    head_done = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (!(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    x->head.headers.clear();  // a new block (after an interim 1xx answer)
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && !x->finish_head()) return 0;
    return size * n;
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    x->head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->last_byte = std::chrono::steady_clock::now();
  if (!x->finish_head()) return 0;
  if (!(*x->on_data)(std::string_view(data, size * n))) {
    x->stopped = true;
    return 0;
  }
  return size * n;
}

// Ends an exchange once the answer has been silent for the stall time-out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (std::chrono::steady_clock::now() - x->last_byte > std::chrono::seconds(x->stall_timeout_s)) {
    x->stalled = true;
    return 1;
  }
  return 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

PostOutcome http_post(const std::string& url, const std::vector<std::string>& header_lines, const std::string& body,
                      const HttpLimits& limits, const std::function<bool(const HttpHead&)>& on_head,
                      const std::function<bool(std::string_view)>& on_data) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  PostOutcome out;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    out.error = "failed to create the HTTP client";
    return out;
  }
  curl_slist* raw = nullptr;
  for (const auto& h : header_lines) raw = curl_slist_append(raw, h.c_str());
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, SlistFree> headers(raw);

  Exchange x{curl.get(), &on_head, &on_data, {}, false, false, limits.stall_timeout_s};
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);

  CURLcode rc = curl_easy_perform(c);
  // A body-less answer never calls the body callback.
  if (rc == CURLE_OK && !x.head_done) x.finish_head();
  out.got_head = x.head_done;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && x.stopped)) {
    out.error = x.stalled ? "no data received for " + std::to_string(limits.stall_timeout_s) + " s"
                : errbuf[0] ? std::string(errbuf)
                            : std::string(curl_easy_strerror(rc));
  }
  return out;
}

}  // namespace zv::services::external_http
