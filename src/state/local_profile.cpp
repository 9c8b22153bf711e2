/*
 * Creates the local profile and checks its password. The profile's fields live in the shared
 * state, changed through `rz::update`, while the password's hash lives in a credential file of its
 * own. `create` writes both and `verify` reads the hash and records the outcome as the sign-in
 * status; each then seals an audit entry, after the state is saved, and answers the saved state
 * together with the seal.
 */
#include "state/local_profile.h"

#include "base/crypto.h"
#include "base/fs_util.h"
#include "base/ids.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "state/audit_json.h"
#include "state/password_hash.h"

namespace zv::state::local_profile {

namespace rz = reze_zadado;

namespace {

constexpr const char* kNoCredential = "No local profile credential exists.";
constexpr const char* kMismatch = "Password/Auth ID did not match this local profile.";

}  // namespace

// A file that cannot be read and one that is not UTF-8 get the same answer as a missing one. The
// trim lets a stored hash that ends in a line feed still parse.
Result<std::string> read_credential(AppHandle& app) {
  ZV_TRY(path, rz::credential_path(app));
  auto text = fsx::read_file(path);
  if (!text || !utf8::is_valid(*text)) return fail(kNoCredential);
  return std::string(utf8::trim_whitespace(*text));
}

Result<CreateLocalProfileRequest> create_request_from_json(const Json& j) {
  static const strict::Record kRecord{"CreateLocalProfileRequest",
                                      {strict::required("displayName", strict::string()),
                                       strict::required("password", strict::string())}};
  // The record is checked first because `get<std::string>()` throws on a value of another type;
  // past this line both keys can be read directly.
  ZV_TRY(r, strict::read_ipc(kRecord, j));
  return CreateLocalProfileRequest{r.at("displayName").get<std::string>(), r.at("password").get<std::string>()};
}

Result<VerifyLocalProfileRequest> verify_request_from_json(const Json& j) {
  static const strict::Record kRecord{"VerifyLocalProfileRequest", {strict::required("password", strict::string())}};
  ZV_TRY(r, strict::read_ipc(kRecord, j));
  return VerifyLocalProfileRequest{r.at("password").get<std::string>()};
}

Json to_json(const ProfileCommandResult& r) {
  Json j = Json::object();
  j["state"] = rz::to_json(r.state);
  j["seal"] = audit_vault::result_to_json(r.seal);
  return j;
}

Result<ProfileCommandResult> create(AppHandle& app, const CreateLocalProfileRequest& request) {
  // Trimmed before it is measured, so "  A  " counts as one byte and is refused; the trimmed name
  // is also the one stored and hashed.
  std::string display_name(utf8::trim_whitespace(request.display_name));
  if (display_name.size() < 2) return fail("Display name must be at least 2 characters.");
  if (display_name.size() > ids::kMaxDisplayNameBytes) {
    return fail("Display name must be at most " + std::to_string(ids::kMaxDisplayNameBytes) + " bytes.");
  }
  // The length was checked above against the same limit, so a refusal here can be reported as a
  // control character.
  if (!ids::bounded_text("display name", display_name, ids::kMaxDisplayNameBytes)) {
    return fail("Display name must not hold a control character.");
  }
  // The password is neither trimmed here nor in `verify`: spaces at its ends count and must be
  // typed again.
  if (request.password.size() < 8) return fail("Password/Auth ID must be at least 8 characters.");

  std::string profile_id = "local-" + crypto::uuid_v4();
  auto phc = password_hash::hash_new(request.password);
  if (!phc) return fail("Failed to hash local credential: " + phc.error());
  // Resolved before the update, so a missing data directory ends the call with the state
  // untouched.
  ZV_TRY(path, rz::credential_path(app));

  // The hash is made before the state is locked: it takes a while, and the
  // window saves the state meanwhile.
  ZV_TRY(saved, rz::update(app, [&](rz::RezeZadadoState& state) -> Status {
    // A second call starts over: a new id, consent asked again and no linked account carried over
    // from the profile before. The credential is written in the same update, so that id and hash
    // change together.
    state.profile.profile_id = profile_id;
    state.profile.display_name = display_name;
    state.profile.auth_status = rz::AuthStatus::ConsentRequired;
    state.profile.has_local_credential = true;
    state.profile.linked_account.reset();
    if (auto st = fsx::create_dirs(path.parent_path(), 0700); !st) {
      return fail("Failed to create local credential directory: " + st.error());
    }
    // Replaced whole through a temporary sibling: a crash leaves the old
    // credential or the new one, never a truncated file that locks the user out.
    if (auto st = fsx::atomic_write(path, *phc, 0600); !st) {
      return fail("Failed to write local credential hash: " + st.error());
    }
    return {};
  }));

  audit_vault::AuditSealRequest seal_request;
  seal_request.event_type = "audit.profile.created";
  seal_request.profile_id = profile_id;
  seal_request.authenticator_hash = audit_vault::hash_text(profile_id);
  // The display name enters the seal only as a hash, and the password not at all; the profile id
  // is given both as it is and hashed.
  seal_request.payload_hash = audit_vault::hash_text(display_name);
  seal_request.risk_tier = "medium";
  seal_request.approved = true;
  // The profile and its credential are already stored here, so an error from the seal does not
  // undo them.
  ZV_TRY(sealed, audit_vault::seal(app, std::move(seal_request)));
  return ProfileCommandResult{std::move(saved), std::move(sealed)};
}

Result<ProfileCommandResult> verify(AppHandle& app, const VerifyLocalProfileRequest& request) {
  // Read first, so a state file that cannot be read is the answer before
  // the password is checked.
  ZV_TRY(rz::load(app));
  ZV_TRY(credential, read_credential(app));
  auto phc = password_hash::parse(credential);
  // A credential that does not parse ends the call here: the sign-in status stays as it was and no
  // failed login is sealed.
  if (!phc) return fail("Failed to parse local credential hash: " + phc.error());

  // Kept rather than returned at once: a mismatch must first be saved as signed out and sealed as
  // `audit.auth.login_failed`.
  bool matched = password_hash::verify(*phc, request.password);
  ZV_TRY(saved, rz::update(app, [&](rz::RezeZadadoState& state) -> Status {
    state.profile.auth_status = matched ? rz::AuthStatus::SignedInPlaceholder : rz::AuthStatus::SignedOut;
    return {};
  }));

  const std::string event_type = matched ? "audit.auth.login_success" : "audit.auth.login_failed";
  audit_vault::AuditSealRequest seal_request;
  seal_request.event_type = event_type;
  seal_request.profile_id = saved.profile.profile_id;
  seal_request.authenticator_hash = audit_vault::hash_text(saved.profile.profile_id);
  seal_request.payload_hash = audit_vault::hash_text(event_type);
  seal_request.risk_tier = "medium";
  seal_request.approved = matched;
  ZV_TRY(sealed, audit_vault::seal(app, std::move(seal_request)));
  // Only now is the mismatch answered, as an error; the caller gets neither state nor seal, though
  // both were written.
  if (!matched) return fail(kMismatch);
  return ProfileCommandResult{std::move(saved), std::move(sealed)};
}

}  // namespace zv::state::local_profile
