/*
 * Pulls a model through the local runtime and reports it in two ways: progress events for the app
 * and sealed records for the audit chain. The command validates, checks that the runtime answers,
 * registers the model, seals the start and only then streams. Body chunks are cut into JSON status
 * lines, and each line updates the counters, emits an event and may seal a milestone or finish the
 * run. Completion and cancellation are sealed by the stream object, other failures by the command
 * once the stream has returned. The order matters: a run is opened before any download begins and
 * the model is unregistered afterwards.
 */
#include "services/model_acquisition/runtime_pull.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "base/http_exchange.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "services/model_acquisition/audit.h"
#include "services/model_acquisition/lower.h"
#include "services/model_acquisition/validators.h"

namespace zv::services::model_acquisition {

using http::HttpFault;
using http::HttpHead;
using http::HttpRequest;
using http::http_exchange;

namespace {

// Must stay ascending, since seal_milestone keeps the last match as the highest. There is no 100,
// because completion seals its own record.
constexpr std::array<int, 5> kMilestones = {5, 25, 50, 75, 95};
// A refusing answer's body is read this far for its classification.
constexpr size_t kErrorBodyCap = 1024 * 1024;

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// A pull's run in the chain, from its start to its end: one per model at a
// time, as the registry keeps it.
std::string run_key(const std::string& model_id) { return "model_pull:" + model_id; }

// Zero doubles as "nothing reported yet" in the counters, so it goes out as null.
Json nullable_count(uint64_t v) { return v == 0 ? Json(nullptr) : Json(v); }

// Absent members stay nullopt, which lets the handler keep an earlier value instead of overwriting
// it with zero.
struct PullLine {
  std::optional<std::string> status;
  std::optional<std::string> digest;
  std::optional<uint64_t> total;
  std::optional<uint64_t> completed;
  std::optional<std::string> error;
};

// One status line, or nullopt when it is no such record (not JSON, not an
// object, or a member of the wrong type).
std::optional<PullLine> read_line(std::string_view text) {
  Json j = parse_or_discarded(text);
  if (!j.is_object()) return std::nullopt;
  PullLine line;
  auto text_member = [&](const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    // A missing or null member is acceptable; only a wrong type makes the whole line unreadable.
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto count_member = [&](const char* key, std::optional<uint64_t>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    // A negative or fractional count, such as -1 or 1.5, rejects the line.
    if (!it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
  };
  if (!text_member("status", line.status) || !text_member("digest", line.digest) ||
      !count_member("total", line.total) || !count_member("completed", line.completed) ||
      !text_member("error", line.error))
    return std::nullopt;
  return line;
}

// Holds the state of one pull between body chunks: the unfinished line, the latest counters and
// the final result. It keeps references to the three strings, so the caller's copies must outlive
// it.
class PullStream {
 public:
  PullStream(AppHandle& app, const std::string& model_id, const std::string& registry_tag,
             const std::string& display_name, std::atomic<uint64_t>* bytes_done)
      : app_(app), model_id_(model_id), registry_tag_(registry_tag), display_name_(display_name),
        bytes_done_(bytes_done) {}

  void start() { start_ms_ = now_ms(); }

  // Takes one body chunk; false once the pull has ended (see result()).
  bool feed(std::string_view chunk) {
    // Only the new bytes can hold a line feed: the pending text had none.
    size_t scan = pending_.size();
    // If "ab" is pending and "c\nd" arrives, the search starts at index 2, finds the line feed at
    // 3, handles "abc" and leaves "d" pending.
    pending_.append(chunk);
    size_t from = 0;
    for (size_t lf; (lf = pending_.find('\n', std::max(from, scan))) != std::string::npos; from = lf + 1) {
      // The view points into pending_, so that buffer may not change until the loop is over; the
      // erase therefore comes after it.
      std::string_view line(pending_.data() + from, lf - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!handle(line)) return false;
    }
    pending_.erase(0, from);
    // The limit applies to the unfinished remainder and keeps a peer that sends no line feed from
    // growing the buffer without end.
    if (pending_.size() > kMaxPendingLine) {
      result_ = std::unexpected(
          coded("ollama_dropped", "status line longer than " + std::to_string(kMaxPendingLine) + " bytes"));
      return false;
    }
    return true;
  }

  // Empty while no line has decided the outcome, which tells the caller to judge by the transport
  // and status instead.
  std::optional<std::expected<void, PullError>> result() const { return result_; }

  // Closes the run in the chain before announcing the cancel. The caller must not seal another end
  // for it, which pull_model ensures by checking for the "cancelled" code.
  PullError cancelled() {
    Json seal = Json::object();
    seal["bytesCompletedBeforeCancel"] = done_;
    seal["displayName"] = display_name_;
    seal["modelId"] = model_id_;
    seal["timestampMs"] = now_ms();
    seal_run_end(app_, run_key(model_id_), {"model_pull_cancelled", payload_text(seal), "medium", true});
    Json event = Json::object();
    event["modelId"] = model_id_;
    event["status"] = "cancelling";
    event["percent"] = percent();
    event["bytesCompleted"] = done_;
    event["bytesTotal"] = nullable_count(total_);
    event["rawStatus"] = "cancelling";
    (void)app_.emit(kPullProgressEvent, event);
    return cancelled_error();
  }

 private:
  Json percent() const {
    // Until a total is known there is no percentage, and the division by zero is avoided.
    if (total_ == 0) return nullptr;
    double p = static_cast<double>(done_) / static_cast<double>(total_) * 100.0;
    // The cast truncates, so 999 of 1000 gives 99; a count above the total is held at 100.
    return static_cast<int>(std::clamp(p, 0.0, 100.0));
  }

  bool handle(std::string_view text) {
    if (text.empty()) return true;
    auto line = read_line(text);
    // An unreadable line is skipped and the pull goes on.
    if (!line) return true;
    // An error line ends the pull at once, with no counter update and no event.
    if (line->error) {
      result_ = std::unexpected(classify_ndjson_error(*line->error));
      return false;
    }
    std::string raw = line->status.value_or("");
    std::string status = normalize_status(raw);
    // A missing or zero total keeps the previous one, while a reported completed count of 0 is
    // taken. The percentage can therefore fall: after 1000 of 1000, a line with 0 of 500 gives 0.
    if (line->total && *line->total != 0) total_ = *line->total;
    if (line->completed) done_ = *line->completed;
    // The shutdown record built in pull_model reads this copy, as it has no access to the stream
    // object.
    if (bytes_done_) bytes_done_->store(done_);
    if (line->digest && !line->digest->empty()) digest_ = *line->digest;

    Json pct = percent();
    Json event = Json::object();
    event["modelId"] = model_id_;
    event["status"] = status;
    event["percent"] = pct;
    event["bytesCompleted"] = nullable_count(done_);
    event["bytesTotal"] = nullable_count(total_);
    event["rawStatus"] = raw;
    (void)app_.emit(kPullProgressEvent, event);

    if (!pct.is_null()) seal_milestone(pct.get<int>());
    // normalize_status lower-cases unknown texts and returns them, so "Success" matches too.
    // Returning false stops the exchange with the result already set.
    if (status == "success") {
      complete();
      result_ = std::expected<void, PullError>();
      return false;
    }
    return true;
  }

  // Seals at most one record per line, for the highest milestone newly reached. With 5 sealed
  // last, a jump to 80 seals 75 and passes over 25 and 50. Since last_milestone_ only rises, a
  // percentage that falls back does not seal the same step twice.
  void seal_milestone(int pct) {
    int next = -1;
    for (int m : kMilestones) {
      if (m > last_milestone_ && m <= pct) next = m;
    }
    if (next < 0) return;
    last_milestone_ = next;
    Json seal = Json::object();
    seal["bytesCompleted"] = done_;
    seal["modelId"] = model_id_;
    seal["percentCompleted"] = next;
    seal["timestampMs"] = now_ms();
    seal_runtime_event(app_, "model_pull_progress", payload_text(seal), "low", true);
  }

  void complete() {
    uint64_t now = now_ms();
    Json seal = Json::object();
    seal["displayName"] = display_name_;
    // Guards the unsigned subtraction: a clock that was set back gives 0 rather than a huge
    // duration.
    seal["durationMs"] = now > start_ms_ ? now - start_ms_ : 0;
    // Falls back to the last total when no completed count was reported.
    seal["finalSizeBytes"] = done_ != 0 ? done_ : total_;
    seal["manifestDigest"] = digest_;
    seal["modelId"] = model_id_;
    seal["registryTag"] = registry_tag_;
    seal["timestampMs"] = now;
    seal_run_end(app_, run_key(model_id_), {"model_pull_completed", payload_text(seal), "medium", true});
  }

  AppHandle& app_;
  const std::string& model_id_;
  const std::string& registry_tag_;
  const std::string& display_name_;
  // May be null, in which case the count is not shared.
  std::atomic<uint64_t>* bytes_done_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  std::string digest_;
  int last_milestone_ = 0;
  uint64_t start_ms_ = 0;
  std::string pending_;
  std::optional<std::expected<void, PullError>> result_;
};

}  // namespace

std::string normalize_status(std::string_view status) {
  std::string s(status);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Has to precede the plain "pulling" test, which would otherwise turn "pulling manifest" into
  // "downloading".
  if (s.starts_with("pulling manifest")) return "manifest";
  if (s.starts_with("downloading") || s.starts_with("pulling")) return "downloading";
  if (s.starts_with("verifying")) return "verifying";
  if (s.starts_with("writing")) return "writing";
  return s;
}

PullError classify_http_error(uint16_t status, std::string_view body) {
  // The peer's text, quoted as the page's is.
  std::string b = quoted_part(body);
  if (status == 404) return coded("model_not_found", "registry 404: " + b);
  if (status == 429) return coded("rate_limited", "registry 429: " + b);
  std::string lower = lower_for_match(body);
  std::string msg = "ollama status " + std::to_string(status) + ": " + b;
  // The tests run in order and the first match wins, so "digest not found" is model_not_found and
  // not checksum_mismatch.
  if (contains(lower, "not found") || contains(lower, "no such")) return coded("model_not_found", msg);
  if (contains(lower, "checksum") || contains(lower, "digest")) return coded("checksum_mismatch", msg);
  if (contains(lower, "no space") || contains(lower, "disk full")) return coded("disk_full", msg);
  return coded("unknown", msg);
}

// Works from the wording alone, as an error line inside the stream has no status of its own.
// Earlier tests win: "network error: no space left" is disk_full, not network.
PullError classify_ndjson_error(std::string_view error) {
  std::string lower = lower_for_match(error);
  std::string msg(error);
  if (contains(lower, "not found") || (contains(lower, "manifest") && contains(lower, "404")))
    return coded("model_not_found", msg);
  if (contains(lower, "rate") && contains(lower, "limit")) return coded("rate_limited", msg);
  if (contains(lower, "checksum") || contains(lower, "sha256")) return coded("checksum_mismatch", msg);
  if (contains(lower, "no space") || contains(lower, "disk full") || contains(lower, "enospc"))
    return coded("disk_full", msg);
  if (contains(lower, "connection") || contains(lower, "network") || contains(lower, "timeout"))
    return coded("network", msg);
  return coded("unknown", msg);
}

// Answers nullopt when the runtime responded at all, even with an error status, and otherwise the
// transport's error text.
std::optional<std::string> runtime_preflight(const RuntimeEndpoint& endpoint) {
  HttpRequest req;
  req.url = endpoint.base_url + "/api/tags";
  req.total_timeout_ms = endpoint.preflight_timeout_ms;
  req.direct = true;
  // Any answer passes; its body is not wanted.
  auto out = http_exchange(req, nullptr, [](const HttpHead&) { return false; }, [](std::string_view) { return false; });
  if (out.got_head) return std::nullopt;
  return out.error;
}

std::expected<void, PullError> stream_pull(AppHandle& app, const std::string& model_id, const std::string& registry_tag,
                                           const std::string& display_name, CancelSignal& cancel,
                                           const RuntimeEndpoint& endpoint, std::atomic<uint64_t>* bytes_done) {
  PullStream stream(app, model_id, registry_tag, display_name, bytes_done);
  HttpRequest req;
  req.method = "POST";
  req.url = endpoint.base_url + "/api/pull";
  req.headers = {"Content-Type: application/json"};
  Json body = Json::object();
  body["name"] = registry_tag;
  body["stream"] = true;
  req.body = dump_compact(body);
  req.direct = true;

  long status = 0;
  std::string error_body;
  auto out = http_exchange(
      req, &cancel,
      [&](const HttpHead& head) {
        status = head.status;
        // The duration counts from a successful head, so connecting and waiting for it are left
        // out.
        if (status >= 200 && status <= 299) stream.start();
        return true;
      },
      [&](std::string_view chunk) {
        if (status < 200 || status > 299) {
          // Beyond the cap the room is 0 and chunks are dropped, yet reading goes on so that the
          // body can still end normally.
          error_body.append(chunk.substr(0, kErrorBodyCap - std::min(kErrorBodyCap, error_body.size())));
          return true;
        }
        return stream.feed(chunk);
      });

  // Comes first because cancelled() must seal the run's end and emit the event.
  if (out.fault == HttpFault::Cancelled) return std::unexpected(stream.cancelled());
  // Checked before the remaining faults: feed ends the exchange itself after a success or error
  // line, and that result must stand however the transport describes the stop.
  if (auto r = stream.result()) return *r;
  if (out.fault == HttpFault::Init) return std::unexpected(coded("unknown", "http client init failed: " + out.error));
  if (!out.got_head) {
    bool unreachable = out.fault == HttpFault::Connect || out.fault == HttpFault::Timeout;
    return std::unexpected(coded(unreachable ? "ollama_unreachable" : "network", out.error));
  }
  if (status < 200 || status > 299) {
    // A body that could not be read counts as empty.
    std::string text = out.ok() ? utf8::decode_lossy(error_body) : std::string();
    return std::unexpected(classify_http_error(static_cast<uint16_t>(status), text));
  }
  if (!out.ok()) return std::unexpected(coded("ollama_dropped", out.error));
  // Even an orderly end of the body is a failure unless a success line came first.
  return std::unexpected(coded("ollama_dropped", "stream ended before success"));
}

std::expected<void, PullError> pull_model(AppHandle& app, PullCancelRegistry& registry, const PullModelRequest& request,
                                          const RuntimeEndpoint& endpoint) {
  ZV_TRY(model_id, safe_model_id(request.model_id));
  ZV_TRY(tag, safe_registry_tag(request.registry_tag));
  if (auto unreachable = runtime_preflight(endpoint)) return std::unexpected(coded("ollama_unreachable", *unreachable));
  // Registration precedes the start record, so a duplicate request is refused without sealing
  // anything for the run already going.
  auto signal = registry.register_pull(model_id);
  if (!signal) return std::unexpected(coded("invalid_input", kDuplicatePull));

  Json started = Json::object();
  started["displayName"] = request.display_name;
  started["estimatedSizeBytes"] = request.estimated_size_bytes;
  started["licenseAccepted"] = request.license_accepted;
  started["licenseFamily"] = request.license_family;
  started["modelId"] = model_id;
  started["registryTag"] = tag;
  started["storagePath"] = request.storage_path;
  started["timestampMs"] = now_ms();
  // Should the shutdown come first, the pull's end is its stop there, as far
  // as it went, recorded as a cancel is.
  auto bytes_done = std::make_shared<std::atomic<uint64_t>>(0);
  // Captures copies and a shared counter, so the callback does not depend on this function's
  // locals.
  auto at_shutdown = [bytes_done, model_id, display_name = request.display_name]() -> StoppedAtShutdown {
    Json seal = Json::object();
    seal["bytesCompletedBeforeCancel"] = bytes_done->load();
    seal["displayName"] = display_name;
    seal["modelId"] = model_id;
    seal["reason"] = kStoppedAtShutdown;
    seal["timestampMs"] = now_ms();
    return {"model_pull_cancelled", std::move(seal), "medium", true};
  };
  if (auto sealed = seal_run_start_ahead(app, run_key(model_id), {"model_pull_started", payload_text(started), "medium"},
                                         std::move(at_shutdown));
      !sealed) {
    // Without this the model would stay registered, and later pulls of it would be refused as
    // duplicates.
    registry.unregister(model_id, signal.get());
    return std::unexpected(sealed.error());
  }

  auto result = stream_pull(app, model_id, tag, request.display_name, *signal, endpoint, bytes_done.get());
  registry.unregister(model_id, signal.get());

  // Success and cancel have already closed the run inside the stream; sealing here as well would
  // end it twice.
  if (!result && result.error().code != "cancelled") {
    Json failed = Json::object();
    failed["displayName"] = request.display_name;
    failed["errorVariant"] = to_payload_string(result.error());
    failed["modelId"] = model_id;
    failed["timestampMs"] = now_ms();
    seal_run_end(app, run_key(model_id), {"model_pull_failed", payload_text(failed), "medium", false});
  }
  return result;
}

// Cancelling a model that is not being pulled still succeeds; only an invalid id is an error.
std::expected<void, std::string> cancel_pull(PullCancelRegistry& registry, std::string_view model_id) {
  auto id = safe_model_id(model_id);
  if (!id) return std::unexpected(to_payload_string(id.error()));
  (void)registry.cancel(*id);
  return {};
}

}  // namespace zv::services::model_acquisition
