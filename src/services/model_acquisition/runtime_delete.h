#pragma once
// Deleting a model from the local runtime: validate, preflight, then
// DELETE /api/delete, every refusal mapped to one error record.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "services/model_acquisition/errors.h"
#include "services/model_acquisition/runtime_pull.h"

namespace zv::services::model_acquisition {

struct DeleteModelRequest {
  std::string model_id;
  std::string registry_tag;
  std::string display_name;
};

DeleteError classify_delete_http_error(uint16_t status, std::string_view body);

std::expected<void, DeleteError> delete_runtime_model(const DeleteModelRequest& request,
                                                      const RuntimeEndpoint& endpoint = {});

}  // namespace zv::services::model_acquisition
