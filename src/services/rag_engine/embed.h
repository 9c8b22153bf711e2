#pragma once
// The embedding client of the local model runtime: /api/embed for batches of
// texts and the /api/tags health preflight, always at 127.0.0.1:11434.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_signal.h"

namespace zv::services::rag_engine::embed {

inline constexpr uint16_t kRuntimePort = 11434;
inline constexpr const char* kDocumentPrefix = "search_document: ";
inline constexpr const char* kQueryPrefix = "search_query: ";
inline constexpr long kPreflightTimeoutMs = 3000;
// An embedding request that receives less than kEmbedStallMinBytes in this
// long fails its batch: the answer comes whole once computed, so a runtime
// that trickles it a byte at a time is as stuck as a silent one.
inline constexpr long kEmbedStallSeconds = 120;
inline constexpr long kEmbedStallMinBytes = 1024;

// How a call reaches the runtime and when it must give up. The product always
// uses the default port; unit tests point it at a fake on an ephemeral port.
struct Client {
  uint16_t port = kRuntimePort;
  // Polled while a request is in flight (at least once a second); true aborts
  // it, for a caller whose stop is a flag (the application going away).
  std::function<bool()> should_stop;
  long stall_timeout_s = kEmbedStallSeconds;
  // The run's stop: set, it ends the request in flight at once, even while
  // the runtime sends nothing. How the shutdown stops a re-index.
  CancelSignal* stop = nullptr;

  bool stop_asked() const { return (stop && stop->cancelled()) || (should_stop && should_stop()); }
};

struct EmbedFailure {
  enum class Kind {
    Unreachable,     // no answer (the client's text)
    ModelNotPulled,  // the runtime lacks the model (the model name)
    Failed,          // any other failure of this batch (a message)
    Aborted,         // stopped by `stop` or should_stop
    Stalled,         // took the request, then too little came for stall_timeout_s
  } kind;
  std::string message;
};

using Embeddings = std::vector<std::vector<float>>;

// One request for all `texts`; an empty list sends nothing.
std::expected<Embeddings, EmbedFailure> embed_batch(const std::string& model, const std::vector<std::string>& texts,
                                                    const Client& client = {});

struct PreflightFailure {
  enum class Kind { Unreachable, ClientInit } kind;
  std::string message;
};

// Any answer to GET /api/tags within 3 s passes, whatever its status.
std::expected<void, PreflightFailure> ollama_health_preflight(const Client& client = {});

// Reads the runtime's answer {"embeddings": [[number...]...]} strictly: the
// key must appear exactly once, every element must be a number, other keys
// are ignored, nesting is bounded.
std::expected<Embeddings, std::string> read_embed_response(std::string_view body);

}  // namespace zv::services::rag_engine::embed
