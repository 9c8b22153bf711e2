#include "base/http_exchange.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace zv::http {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl is loaded with the first exchange rather than with the program: it
// brings some thirty libraries of its own (TLS, LDAP, SSH, RTMP), whose
// set-up added about 25 ms to every start before the window could appear.
// Only the functions below are used, in the forms libcurl's header declares.
struct CurlLibrary {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  // Why the library could not be used; empty once it is ready.
  std::string error;
};

CurlLibrary load_curl() {
  CurlLibrary lib{};
  void* so = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!so) {
    const char* why = dlerror();
    lib.error = std::string("libcurl could not be loaded: ") + (why ? why : "unknown error");
    return lib;
  }
  bool complete = true;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(so, name));
    if (!fn) {
      complete = false;
      if (lib.error.empty()) lib.error = std::string("libcurl lacks ") + name;
    }
  };
  bind(lib.global_init, "curl_global_init");
  bind(lib.easy_init, "curl_easy_init");
  bind(lib.easy_reset, "curl_easy_reset");
  bind(lib.easy_cleanup, "curl_easy_cleanup");
  bind(lib.easy_setopt, "curl_easy_setopt");
  bind(lib.easy_getinfo, "curl_easy_getinfo");
  bind(lib.easy_strerror, "curl_easy_strerror");
  bind(lib.slist_append, "curl_slist_append");
  bind(lib.slist_free_all, "curl_slist_free_all");
  bind(lib.multi_init, "curl_multi_init");
  bind(lib.multi_cleanup, "curl_multi_cleanup");
  bind(lib.multi_add_handle, "curl_multi_add_handle");
  bind(lib.multi_remove_handle, "curl_multi_remove_handle");
  bind(lib.multi_perform, "curl_multi_perform");
  bind(lib.multi_poll, "curl_multi_poll");
  bind(lib.multi_wakeup, "curl_multi_wakeup");
  bind(lib.multi_info_read, "curl_multi_info_read");
  // Kept for the rest of the process, as a linked library would be.
  if (complete && lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) lib.error = "libcurl failed to initialise";
  return lib;
}

// Loaded once, by the first session; every call below comes after a session
// found it ready.
const CurlLibrary& lib() {
  static const CurlLibrary loaded = load_curl();
  return loaded;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A body of pieces handed to libcurl from where the last read stopped; a
// rewind (a retry on a fresh connection) finds its place again.
struct PieceReader {
  const std::vector<std::string_view>* pieces = nullptr;
  size_t piece = 0;
  size_t offset = 0;
};

size_t read_pieces(char* out, size_t size, size_t n, void* user) {
  auto* r = static_cast<PieceReader*>(user);
  const auto& pieces = *r->pieces;
  size_t room = size * n;
  size_t written = 0;
  while (room > 0 && r->piece < pieces.size()) {
    std::string_view p = pieces[r->piece];
    size_t take = std::min(room, p.size() - r->offset);
    std::memcpy(out + written, p.data() + r->offset, take);
    written += take;
    room -= take;
    r->offset += take;
    if (r->offset == p.size()) {
      ++r->piece;
      r->offset = 0;
    }
  }
  return written;
}

int seek_pieces(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<PieceReader*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  const auto& pieces = *r->pieces;
  auto left = static_cast<size_t>(offset);
  r->piece = 0;
  while (r->piece < pieces.size() && left >= pieces[r->piece].size()) left -= pieces[r->piece++].size();
  if (r->piece == pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
  r->offset = left;
  return CURL_SEEKFUNC_OK;
}

struct Exchange {
  CURL* curl = nullptr;
  CancelSignal* cancel = nullptr;
  const std::function<bool()>* stop_when = nullptr;
  const std::function<bool()>* before_send = nullptr;
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  HttpHead head;
  bool head_done = false;
  bool stopped = false;
  bool cancelled = false;
  bool stalled = false;
  bool head_late = false;
  bool head_too_large = false;
  long head_bytes = 0;
  bool request_sent = false;
  long stall_timeout_s = 0;
  long stall_min_bytes = 1;
  long head_timeout_ms = 0;
  bool follows_redirects = false;
  const std::function<void()>* on_tick = nullptr;
  const Clock::time_point started = Clock::now();
  // Progress is counted from the last time `stall_min_bytes` had arrived.
  Clock::time_point progress_at = started;
  long progress_bytes = 0;
  PieceReader body;

  void arrived(size_t n) {
    progress_bytes += static_cast<long>(n);
    if (progress_bytes < stall_min_bytes) return;
    progress_at = Clock::now();
    progress_bytes = 0;
  }

  bool stop_asked() const {
    return (cancel && cancel->cancelled()) || (stop_when && *stop_when && (*stop_when)());
  }

  bool finish_head() {
    if (head_done) return true;
    head_done = true;
    lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (!(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // The head just read is the answer's, not an interim one nor a redirect
  // that libcurl goes on to follow (whose body it drops).
  bool head_is_final(long code) const {
    if (code < 200) return false;
    return !(follows_redirects && code >= 300 && code <= 399 && head.header("location"));
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->arrived(size * n);
  if (!x->head_done) {
    x->head_bytes += static_cast<long>(size * n);
    if (x->head_bytes > kHttpHeadLimitBytes) {
      x->head_too_large = true;
      return 0;
    }
  }
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    x->head.headers.clear();  // a new block, after an interim 1xx answer
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    lib().easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &code);
    if (x->head_is_final(code) && !x->finish_head()) return 0;
    return size * n;
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    x->head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->arrived(size * n);
  // A stop request that arrives together with a chunk wins over the chunk.
  if (x->cancel && x->cancel->cancelled()) {
    x->cancelled = true;
    return 0;
  }
  if (!x->finish_head()) return 0;
  if (!(*x->on_data)(std::string_view(data, size * n))) {
    x->stopped = true;
    return 0;
  }
  return size * n;
}

// Called once the connection stands (TLS included), right before the
// request is written: the last moment a stop keeps it from the peer.
int on_request_ready(void* user, char*, char*, int, int) {
  auto* x = static_cast<Exchange*>(user);
  if (x->stop_asked()) {
    x->cancelled = true;
    return CURL_PREREQFUNC_ABORT;
  }
  // Asked of the first request only: what follows it (a redirect's) goes
  // as part of the exchange already told.
  if (!x->request_sent && x->before_send && *x->before_send && !(*x->before_send)()) {
    x->cancelled = true;
    return CURL_PREREQFUNC_ABORT;
  }
  x->request_sent = true;
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (x->stop_asked()) {
    x->cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (x->stall_timeout_s > 0 && now - x->progress_at > std::chrono::seconds(x->stall_timeout_s)) {
    x->stalled = true;
    return 1;
  }
  if (x->head_timeout_ms > 0 && !x->head_done && now - x->started > std::chrono::milliseconds(x->head_timeout_ms)) {
    x->head_late = true;
    return 1;
  }
  if (x->on_tick && *x->on_tick) (*x->on_tick)();
  return 0;
}

struct CurlFree {
  void operator()(CURL* c) const { lib().easy_cleanup(c); }
};
struct MultiFree {
  void operator()(CURLM* m) const { lib().multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};

HttpFault fault_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFault::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFault::Timeout;
    default:
      return HttpFault::Other;
  }
}

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpHead::content_length() const {
  auto v = header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

namespace {

std::unique_ptr<curl_slist, SlistFree> header_list(const std::vector<std::string>& lines) {
  curl_slist* raw = nullptr;
  for (const auto& h : lines) raw = lib().slist_append(raw, h.c_str());
  // No waiting for a "100 Continue" before a body is sent.
  raw = lib().slist_append(raw, "Expect:");
  return std::unique_ptr<curl_slist, SlistFree>(raw);
}

void set_request(CURL* c, const HttpRequest& request, curl_slist* headers) {
  lib().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib().easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (request.head_only) {
    lib().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body || !request.body_pieces.empty()) {
    lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    lib().easy_setopt(c, CURLOPT_POSTFIELDS, request.body->c_str());
    lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* schemes = request.https_only ? "https" : "http,https";
  lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
  lib().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  if (request.max_redirects > 0) lib().easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  if (request.direct) lib().easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (request.total_timeout_ms > 0) lib().easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  if (request.connect_timeout_ms > 0) lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.buffer_size > 0) lib().easy_setopt(c, CURLOPT_BUFFERSIZE, request.buffer_size);
}

// A body of pieces goes out as a POST of announced length, as a body held
// whole would.
void set_body_pieces(CURL* c, const HttpRequest& request, Exchange& x) {
  if (request.body || request.body_pieces.empty()) return;
  size_t size = 0;
  for (auto p : request.body_pieces) size += p.size();
  x.body.pieces = &request.body_pieces;
  lib().easy_setopt(c, CURLOPT_POST, 1L);
  lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  lib().easy_setopt(c, CURLOPT_READFUNCTION, &read_pieces);
  lib().easy_setopt(c, CURLOPT_READDATA, &x.body);
  lib().easy_setopt(c, CURLOPT_SEEKFUNCTION, &seek_pieces);
  lib().easy_setopt(c, CURLOPT_SEEKDATA, &x.body);
}

void set_callbacks(CURL* c, Exchange& x, char* errbuf) {
  lib().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  lib().easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  lib().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  lib().easy_setopt(c, CURLOPT_HEADERDATA, &x);
  lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  lib().easy_setopt(c, CURLOPT_WRITEDATA, &x);
  lib().easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_request_ready);
  lib().easy_setopt(c, CURLOPT_PREREQDATA, &x);
}

struct Transfer {
  CURLcode rc = CURLE_OK;
  bool done = false;  // the transfer ended by itself, with `rc`
};

// Drives the transfer until it ends, is cancelled or a callback stops it.
Transfer run_transfer(CURLM* m, CancelSignal* cancel, Exchange& x) {
  Transfer t;
  while (!t.done) {
    if (x.stop_asked()) {
      x.cancelled = true;
      break;
    }
    int running = 0;
    if (lib().multi_perform(m, &running) != CURLM_OK) {
      t.rc = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = lib().multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        t.rc = msg->data.result;
        t.done = true;
      }
    }
    if (t.done || x.cancelled || x.stopped) break;
    // The wait is bounded so the stall check runs even on a silent peer; a
    // stop request wakes it at once.
    lib().multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  return t;
}

HttpOutcome outcome_of(const Transfer& t, Exchange& x, const HttpRequest& request, const char* errbuf) {
  HttpOutcome out;
  out.request_sent = x.request_sent;
  if (x.cancelled) {
    out.fault = HttpFault::Cancelled;
    out.error = "cancelled";
    out.got_head = x.head_done;
    return out;
  }
  // A body-less answer never calls the body callback.
  if (t.done && t.rc == CURLE_OK && !x.head_done) x.finish_head();
  out.got_head = x.head_done;
  out.stopped = x.stopped;
  if (x.stopped) return out;
  if (t.rc != CURLE_OK) {
    if (x.stalled) {
      out.fault = HttpFault::Timeout;
      out.error = request.stall_min_bytes > 1 ? "fewer than " + std::to_string(request.stall_min_bytes) +
                                                    " bytes received in " + std::to_string(request.stall_timeout_s) + " s"
                                              : "no data received for " + std::to_string(request.stall_timeout_s) + " s";
    } else if (x.head_late) {
      out.fault = HttpFault::Timeout;
      out.error = "no answer within " + std::to_string(request.head_timeout_ms) + " ms";
    } else if (x.head_too_large || (t.rc == CURLE_OUT_OF_MEMORY && x.request_sent && !x.head_done)) {
      // libcurl refuses a single header line far shorter than the limit
      // itself, as out of memory: what happened is the same, a head too long.
      out.fault = HttpFault::Other;
      out.error = "the answer's headers are longer than the " + std::to_string(kHttpHeadLimitBytes / 1024) + " KiB read";
    } else {
      out.fault = fault_of(t.rc);
      out.error = errbuf[0] ? std::string(errbuf) : std::string(lib().easy_strerror(t.rc));
    }
  }
  return out;
}

}  // namespace

struct HttpSession::Handles {
  std::unique_ptr<CURL, CurlFree> curl;
  std::unique_ptr<CURLM, MultiFree> multi;
};

HttpSession::HttpSession() : handles_(std::make_unique<Handles>()) {
  if (!lib().error.empty()) return;
  handles_->curl.reset(lib().easy_init());
  handles_->multi.reset(lib().multi_init());
}

HttpSession::~HttpSession() = default;

HttpOutcome HttpSession::exchange(const HttpRequest& request, CancelSignal* cancel,
                                  const std::function<bool(const HttpHead&)>& on_head,
                                  const std::function<bool(std::string_view)>& on_data) {
  CURL* c = handles_->curl.get();
  CURLM* m = handles_->multi.get();
  if (!c || !m) {
    HttpOutcome out;
    out.fault = HttpFault::Init;
    out.error = lib().error.empty() ? "failed to create the HTTP client" : "failed to create the HTTP client: " + lib().error;
    return out;
  }
  // A reset forgets the previous request's options but keeps its live
  // connections, which the multi handle's pool hands to the next request.
  lib().easy_reset(c);
  auto headers = header_list(request.headers);

  Exchange x;
  x.curl = c;
  x.cancel = cancel;
  x.stop_when = &request.stop_when;
  x.before_send = &request.before_send;
  x.on_head = &on_head;
  x.on_data = &on_data;
  x.stall_timeout_s = request.stall_timeout_s;
  x.stall_min_bytes = std::max(1L, request.stall_min_bytes);
  x.head_timeout_ms = request.head_timeout_ms;
  x.follows_redirects = request.max_redirects > 0;
  x.on_tick = &request.on_tick;
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_request(c, request, headers.get());
  set_callbacks(c, x, errbuf);
  set_body_pieces(c, request, x);

  lib().multi_add_handle(m, c);
  if (cancel) cancel->set_waker([m] { lib().multi_wakeup(m); });
  Transfer t = run_transfer(m, cancel, x);
  if (cancel) cancel->clear_waker();
  lib().multi_remove_handle(m, c);
  // The options point at this call's buffers and header list.
  lib().easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  lib().easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  return outcome_of(t, x, request, errbuf);
}

HttpOutcome http_exchange(const HttpRequest& request, CancelSignal* cancel,
                          const std::function<bool(const HttpHead&)>& on_head,
                          const std::function<bool(std::string_view)>& on_data) {
  HttpSession session;
  return session.exchange(request, cancel, on_head, on_data);
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {400, "Bad Request"},       {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},         {405, "Method Not Allowed"},    {408, "Request Timeout"},
      {409, "Conflict"},          {410, "Gone"},                  {413, "Payload Too Large"},
      {416, "Range Not Satisfiable"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {502, "Bad Gateway"},       {503, "Service Unavailable"},   {504, "Gateway Timeout"},
  };
  std::string out = std::to_string(status);
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return out + " " + reason;
  }
  return out;
}

}  // namespace zv::http
