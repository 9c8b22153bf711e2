#pragma once
// The local profile's password credential (an Argon2id PHC string in
// security/local-profile-credential.txt) and the two profile operations.
#include <string>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "state/audit_vault.h"
#include "state/reze_zadado.h"

namespace zv::state::local_profile {

// The stored credential text, trimmed; fails with "No local profile credential
// exists." when there is none or it cannot be read as UTF-8 text.
Result<std::string> read_credential(AppHandle& app);

struct CreateLocalProfileRequest {
  std::string display_name;
  std::string password;
};

struct VerifyLocalProfileRequest {
  std::string password;
};

// Readers of the IPC "request" records (the error is the reader's message).
Result<CreateLocalProfileRequest> create_request_from_json(const Json& j);
Result<VerifyLocalProfileRequest> verify_request_from_json(const Json& j);

struct ProfileCommandResult {
  reze_zadado::RezeZadadoState state;
  audit_vault::AuditSealResult seal;
};

// {"state": ..., "seal": ...}
Json to_json(const ProfileCommandResult& r);

// Makes a new profile: a fresh id, the credential written whole (0600 in a
// 0700 directory), the state saved with status consent_required, the
// creation sealed.
Result<ProfileCommandResult> create(AppHandle& app, const CreateLocalProfileRequest& request);

// Checks the password against the stored credential, saves signed_in_placeholder
// or signed_out and seals the attempt; a mismatch then fails with
// "Password/Auth ID did not match this local profile.".
Result<ProfileCommandResult> verify(AppHandle& app, const VerifyLocalProfileRequest& request);

}  // namespace zv::state::local_profile
