#pragma once
// Where provider API keys are kept: one secret text per target name. The store
// knows nothing of profiles or providers; the key manifest names the targets.
#include <expected>
#include <string>
#include <string_view>

namespace zv::services::secret_store {

struct SecretError {
  enum class Kind { NotFound, WriteFailed, ReadFailed, DeleteFailed, BackendError, InvalidInput };
  Kind kind;
  std::string detail;  // empty for NotFound

  // "secret_not_found", "secret_write_failed:{detail}", ...
  std::string display() const;
};

template <class T>
using SecretResult = std::expected<T, SecretError>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Stores `secret` under `target`, replacing what was there.
  virtual SecretResult<void> set(std::string_view target, std::string_view secret) = 0;
  // The secret under `target`; NotFound when nothing is stored there.
  virtual SecretResult<std::string> get(std::string_view target) = 0;
  // Removes the secret under `target`; NotFound when nothing is stored there.
  virtual SecretResult<void> remove(std::string_view target) = 0;
  // The backend's name.
  virtual std::string name() const = 0;
};

}  // namespace zv::services::secret_store
