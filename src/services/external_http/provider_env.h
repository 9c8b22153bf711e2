#pragma once
// What every provider call needs from outside: the profile's active keys and
// their secrets, the origin of each provider's API, and the transport bounds.
// The application wires these to the key store and the provider host table;
// tests hand in fakes and loopback origins.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "services/external_http/http.h"

namespace zv::services::external_http {

struct ActiveKey {
  std::string provider_id;
  std::string key_name;
};

struct ProviderEnv {
  // The profile's active keys in manifest order.
  std::function<Result<std::vector<ActiveKey>>(const std::string& profile_id)> list_active_keys;
  // The stored secret of one key.
  std::function<Result<std::string>(const std::string& profile_id, const std::string& provider_id,
                                    const std::string& key_name)>
      get_provider_key;
  // "scheme://host[:port]" of a provider's API, nullopt for an unknown id.
  std::function<std::optional<std::string>(std::string_view provider_id)> origin;
  http::Timeouts timeouts;
};

}  // namespace zv::services::external_http
