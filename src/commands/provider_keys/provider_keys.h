#pragma once
// The provider key commands over the key operations, with their audit seals.
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "services/provider_keys/probe.h"

namespace zv::commands::provider_keys {

// Lower-case hex SHA-256 of a seal payload text.
std::string hash_payload(std::string_view text);

struct ValidateRequest {
  std::string profile_id;
  std::string provider_id;
  std::string key_name;
};

// The body of provider_key_validate; `probe_options` lets tests point the
// probe at a local server.
CmdResult validate(AppHandle& app, const ValidateRequest& request,
                   const services::provider_keys::probe::ProbeOptions& probe_options = {});

}  // namespace zv::commands::provider_keys
