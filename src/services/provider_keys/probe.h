#pragma once
// The key validation probe: one small authenticated request to the
// provider's API, classified as reachable, auth_failed or unreachable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/provider_keys/types.h"

namespace zv::services::provider_keys::probe {

struct ProbeOutcome {
  ValidationStatus status = ValidationStatus::Unreachable;
  std::optional<uint16_t> http_status;  // nullopt when no answer arrived
};

struct ProbeOptions {
  // Replaces the provider's "https://host" from the host table (tests point
  // it at a local server).
  std::optional<std::string> origin;
  long timeout_ms = 5000;
};

// Never fails: anything that keeps an answer from arriving is "unreachable"
// with no status. Redirects are not followed (a 3xx is "unreachable"), so the
// key is never sent to another host. A key holding control characters is not
// sent at all.
ProbeOutcome run_validation_probe(std::string_view provider_id, std::string_view key, const ProbeOptions& options = {});

// The outcome rules for an answer with status `status` (and, for an "xai"
// 403, its body).
ValidationStatus classify(std::string_view provider_id, long status, std::string_view body);

}  // namespace zv::services::provider_keys::probe
