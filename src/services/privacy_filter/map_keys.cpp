#include "services/privacy_filter/map_keys.h"

#include <cstring>

#include "base/crypto.h"
#include "base/result.h"
#include "services/secret_store/blob.h"

namespace zv::services::privacy_filter {

namespace {

storage::Key copy_of(const storage::Key& key) {
  storage::Key out;
  std::memcpy(out.data(), key.data(), secret_store::blob::kKeyLen);
  return out;
}

// The profile id, then the credential's digest: a new credential or another
// profile names another key.
std::string owner_of(std::string_view credential, std::string_view profile_id) {
  std::string out(profile_id);
  out += '\n';
  out += crypto::sha256_hex(credential);
  return out;
}

}  // namespace

storage::MapResult<storage::Key> MapKeys::key(std::string_view credential, std::string_view profile_id) {
  std::string owner = owner_of(credential, profile_id);
  // Held while deriving: turns that start together wait for one derivation.
  std::lock_guard lock(mu_);
  if (key_ && of_ == owner) return copy_of(*key_);
  key_.reset();
  ZV_TRY(derived, storage::derive_key(credential, storage::profile_salt(profile_id)));
  ++derivations_;
  key_.emplace(std::move(derived));
  secret_store::blob::wipe(of_);
  of_ = std::move(owner);
  return copy_of(*key_);
}

void MapKeys::forget() {
  std::lock_guard lock(mu_);
  key_.reset();
  secret_store::blob::wipe(of_);
}

unsigned MapKeys::derivations() const {
  std::lock_guard lock(mu_);
  return derivations_;
}

}  // namespace zv::services::privacy_filter
