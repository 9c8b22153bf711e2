#pragma once
// The round-trip maps' key of the profile in use, held for the process: the
// Argon2id derivation costs a turn more than its scrub, and every map read
// and write needs the key. Only this object holds it, in memory: it is never
// written or logged, and it is wiped when it is dropped (a changed profile or
// credential, the profile signed out, Quit).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/privacy_filter/map_blob.h"
#include "services/privacy_filter/map_error.h"

namespace zv::services::privacy_filter {

class MapKeys {
 public:
  static constexpr const char* kTypeName = "MapKeys";

  MapKeys() = default;
  MapKeys(const MapKeys&) = delete;
  MapKeys& operator=(const MapKeys&) = delete;
  ~MapKeys() { forget(); }

  // A copy of the key of (credential, profile id), derived when the held one
  // is another's (or none is held); the copy wipes itself too.
  storage::MapResult<storage::Key> key(std::string_view credential, std::string_view profile_id);

  // Drops the held key, wiped.
  void forget();

  // How many times a key was derived, for the tests to tell a held key from a
  // fresh one.
  unsigned derivations() const;

 private:
  mutable std::mutex mu_;
  // Which credential and profile the key is of: the credential's digest,
  // never the text itself.
  std::string of_;
  std::optional<storage::Key> key_;
  unsigned derivations_ = 0;
};

}  // namespace zv::services::privacy_filter
