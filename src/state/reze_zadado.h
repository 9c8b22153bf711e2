#pragma once
// The persisted application state ("Reze Zadado"): one pretty-printed JSON
// file in the data directory holding the interface preferences, the AI-consent
// record and the local-profile state. The core interprets the preferences and
// the consent only where a save must keep a rule (one bypass window at a
// time); otherwise they are kept in their written form (every key, in key
// order) exactly as read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "base/strict_reader.h"

namespace zv::state::reze_zadado {

inline constexpr const char* kStateFileName = "reze-zadado-state.json";
// Beside the state file. Held around every write of it, and across the read,
// change and write of the core's own changes, so that no other process's
// save lands between that read and write and is then written over.
inline constexpr const char* kStateLockFileName = "reze-zadado-state.lock";
inline constexpr const char* kCredentialDirName = "security";
inline constexpr const char* kCredentialFileName = "local-profile-credential.txt";

enum class AuthStatus : uint8_t { SignedOut, SignedInPlaceholder, Offline, SessionExpired, ConsentRequired };

const char* auth_status_text(AuthStatus s);

struct LocalProfileState {
  std::string profile_id = "local-signed-out";
  std::string display_name;
  AuthStatus auth_status = AuthStatus::SignedOut;
  bool has_local_credential = false;
  // A LinkedAccountState in written form, or none.
  std::optional<Json> linked_account;
};

// Default records, built fresh on each call.
Json default_privacy_filter_preferences();
Json default_shell_preferences();

struct RezeZadadoState {
  uint8_t schema_version = 1;
  std::string ai_consent_version = "1.0";
  Json preferences = default_shell_preferences();  // a ShellPreferences in written form
  std::optional<Json> consent;                     // a ConsentRecord in written form
  LocalProfileState profile;
};

// The record descriptors, for reading with the strict reader.
const strict::Record& privacy_filter_preferences_record();
// One of the user's own scrub patterns, kept in the privacy preferences.
const strict::Record& custom_pattern_record();
const strict::Record& shell_preferences_record();
const strict::Record& consent_record();
const strict::Record& consent_checkboxes_record();
const strict::Record& local_profile_state_record();
const strict::Record& linked_account_state_record();
const strict::Record& reze_zadado_state_record();

// The layers a scrub uses when none are chosen: ["global"].
std::vector<std::string> default_active_layers();

// The default state: default preferences, no consent, the signed-out profile.
RezeZadadoState default_state();

// Written form: every key in key order, absent values as null.
Json to_json(const RezeZadadoState& s);
// From the strict reader's output.
RezeZadadoState from_read_json(const Json& j);

// The longest text a saved state may hold, a path's longest.
inline constexpr std::size_t kMaxStateTextBytes = 4096;

// Reading: the state file's text, or a parsed IPC value. The page's value
// must hold no text longer than kMaxStateTextBytes, nor a profile id or name
// past its bound (base/ids.h): "a text of {n} bytes at `profile.displayName`,
// longer than 128".
Result<RezeZadadoState> read_file_text(std::string_view text);
Result<RezeZadadoState> read_ipc_value(const Json& value);

// D/reze-zadado-state.json, or "Failed to resolve app data directory: {}".
Result<std::filesystem::path> state_path(AppHandle& app);

// D/security/local-profile-credential.txt, or the same error.
Result<std::filesystem::path> credential_path(AppHandle& app);

// The stored state with schemaVersion, aiConsentVersion and
// hasLocalCredential forced; the default state when there is no file.
Result<RezeZadadoState> load(AppHandle& app);

// Forces the three values, keeps only the PII-off window when both bypass
// windows are on, writes the file whole (temporary sibling and rename) and
// returns the record as written.
Result<RezeZadadoState> save(AppHandle& app, RezeZadadoState state);

// Under the lock: loads the state, applies `change` (whose failure ends the
// call with nothing written) and saves it as `save` does.
Result<RezeZadadoState> update(AppHandle& app, const std::function<Status(RezeZadadoState&)>& change);

}  // namespace zv::state::reze_zadado
