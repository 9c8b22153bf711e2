#pragma once
// How reading or writing a round-trip map fails.
#include <expected>
#include <string>

namespace zv::services::privacy_filter::storage {

enum class MapStorageErrorKind { KeyDerivation, Serialize, Encrypt, Decrypt, Io, NotFound, InvalidId };

struct MapStorageError {
  MapStorageErrorKind kind;
  std::string message;
  // "key_derivation: ...", "serialize: ...", "encrypt: ...", "decrypt: ...",
  // "io: ...", "not_found", "invalid_id: ...".
  std::string display() const;
};

template <class T>
using MapResult = std::expected<T, MapStorageError>;

inline std::unexpected<MapStorageError> map_error(MapStorageErrorKind kind, std::string message = {}) {
  return std::unexpected(MapStorageError{kind, std::move(message)});
}

}  // namespace zv::services::privacy_filter::storage
