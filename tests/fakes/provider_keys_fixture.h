#pragma once
// Stores and activates provider keys for a profile in a data directory, as the
// key commands would, for tests of the providers that look them up.
#include <filesystem>
#include <string>

#include "services/provider_keys/lookup.h"

namespace zv::testing {

inline void store_active_key(const std::filesystem::path& data_dir, const std::string& profile,
                             const std::string& provider, const std::string& secret) {
  namespace lookup = services::provider_keys::lookup;
  (void)lookup::set_provider_key(data_dir, profile, provider, "main", secret);
  (void)lookup::set_active_key(data_dir, profile, provider, "main");
}

}  // namespace zv::testing
