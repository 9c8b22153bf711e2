#pragma once
// The one HTTP exchange every provider call makes: a POST through libcurl with
// TLS verification on, redirects refused, a bound on connecting and on a
// stalled transfer, and the response handed to a sink as it arrives.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::services::external_http::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  // A provider that cannot be reached within this fails the call.
  long connect_ms = 30'000;
  // A peer that sends nothing at all for this long is taken as dead. Long
  // enough for a model that thinks for minutes before its first token.
  long stall_seconds = 300;
};

struct Request {
  std::string url;
  Headers headers;  // sent in this order, names as given
  std::string body;
  Timeouts timeouts;
};

struct ResponseHead {
  uint16_t status = 0;
  Headers headers;  // names lower-cased, values without surrounding white space

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called once, before any body bytes. Returning false stops the exchange.
  virtual bool on_head(const ResponseHead& head) = 0;
  // Called for every piece of the body, in order. Returning false stops it.
  virtual bool on_data(std::string_view bytes) = 0;
};

enum class Outcome { Complete, Stopped };

struct TransportError {
  bool head_seen = false;  // the failure came while reading the body
  std::string message;
};

std::expected<Outcome, TransportError> post(const Request& request, Sink& sink);

// True when the text could not be carried safely in a header line.
bool has_control_characters(std::string_view value);

}  // namespace zv::services::external_http::http
