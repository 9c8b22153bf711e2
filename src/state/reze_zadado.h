#pragma once
// The persisted application state ("Reze Zadado"): one pretty-printed JSON
// file in the data directory holding the interface preferences, the AI-consent
// record and the local-profile state.
#include <filesystem>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace zv::state::reze_zadado {

inline constexpr const char* kStateFileName = "reze-zadado-state.json";
inline constexpr const char* kCredentialDirName = "security";
inline constexpr const char* kCredentialFileName = "local-profile-credential.txt";

// D/reze-zadado-state.json, or "Failed to resolve app data directory: {}".
Result<std::filesystem::path> state_path(AppHandle& app);

// D/security/local-profile-credential.txt, or the same error.
Result<std::filesystem::path> credential_path(AppHandle& app);

}  // namespace zv::state::reze_zadado
