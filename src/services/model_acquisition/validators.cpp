#include "services/model_acquisition/validators.h"

#include "base/ids.h"

namespace zv::services::model_acquisition {

std::expected<std::string, PullError> safe_model_id(std::string_view id) {
  if (auto ok = ids::model_id(id); !ok) return std::unexpected(coded("invalid_input", ok.error()));
  return std::string(id);
}

std::expected<std::string, PullError> safe_registry_tag(std::string_view tag) {
  if (auto ok = ids::registry_tag(tag); !ok) return std::unexpected(coded("invalid_input", ok.error()));
  return std::string(tag);
}

}  // namespace zv::services::model_acquisition
