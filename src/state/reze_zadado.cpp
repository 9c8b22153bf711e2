/*
 * Describes the shape of the application state, converts it between JSON and RezeZadadoState, and
 * keeps it in one file. Text from disk and values from the interface are checked against the same
 * record descriptions before from_read_json copies them into the struct. Reading a stored file and
 * saving both reset the values the core owns, and saving also settles the two bypass windows. save
 * and update hold a lock beside the file; update also loads under it, so its change applies to the
 * latest stored state.
 */
#include "state/reze_zadado.h"

#include <sys/stat.h>

#include "base/file_lock.h"
#include "base/fs_util.h"
#include "base/ipc_limits.h"
#include "base/ids.h"
#include "base/utf8.h"

namespace zv::state::reze_zadado {

namespace fs = std::filesystem;
using namespace zv::strict;

namespace {

// The order of these texts must match the enumerators of AuthStatus, because the conversions in
// both directions cast between position and enumerator.
const Enum& auth_status_enum() {
  static const Enum e{"AuthStatus",
                      {"signed_out", "signed_in_placeholder", "offline", "session_expired", "consent_required"}};
  return e;
}

// The position found is the enumerator's value: "offline" stands at 2 and becomes the AuthStatus
// with value 2.
AuthStatus auth_status_from_text(const std::string& text) {
  const auto& v = auth_status_enum().variants;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == text) return static_cast<AuthStatus>(i);
  }
  return AuthStatus::SignedOut;  // unreachable for checked values
}

bool file_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// at() throws for a value outside the list instead of reading past it. The pointer stays valid for
// the whole run, as the Enum is static.
const char* auth_status_text(AuthStatus s) {
  return auth_status_enum().variants.at(static_cast<size_t>(s)).c_str();
}

// Used for an absent activeLayers key and for the default record alike, so the two cannot drift
// apart.
std::vector<std::string> default_active_layers() { return {"global"}; }

const Enum& custom_pattern_category_enum() {
  static const Enum e{"CustomPatternCategory", {"custom_secret", "custom_identifier", "custom_other"}};
  return e;
}

// Built on first use, like the other records. A record that nests another calls its function, so
// the inner one is complete before the outer one is built, with no dependence on start-up order.
const Record& custom_pattern_record() {
  static const Record r{"CustomPattern",
                        {
                            required("id", string()),
                            required("name", string()),
                            required("category", unit_enum(custom_pattern_category_enum())),
                            required("regexSource", string()),
                            required("regexHash", string()),
                            required("enabled", boolean()),
                        }};
  return r;
}

// An optional field may be absent or null, while a defaulted one carries the value that an absent
// key takes.
const Record& privacy_filter_preferences_record() {
  static const Record r{"PrivacyFilterPreferences",
                        {
                            required("scrubberModel", string()),
                            required("customPatternCount", u32()),
                            required("piiBypassEnabled", boolean()),
                            optional("piiBypassExpiresAt", i64()),
                            optional("piiBypassDurationDays", u16()),
                            required("confirmBypassEnabled", boolean()),
                            optional("confirmBypassExpiresAt", i64()),
                            optional("confirmBypassDurationDays", u16()),
                            required("injectionGuardModel", string()),
                            defaulted("activeLayers", string_list(), Json(default_active_layers())),
                            defaulted("customPatterns", record_list(custom_pattern_record()), Json::array()),
                        }};
  return r;
}

// Serves the whole default record and also a stored one that lacks privacyFilter. It sets each key
// of the record above, nulls included, so a key added there belongs here too.
Json default_privacy_filter_preferences() {
  Json j = Json::object();
  j["scrubberModel"] = "ZARN_PII_BUILTIN_v1";
  j["customPatternCount"] = 0;
  j["piiBypassEnabled"] = false;
  j["piiBypassExpiresAt"] = nullptr;
  j["piiBypassDurationDays"] = nullptr;
  j["confirmBypassEnabled"] = false;
  j["confirmBypassExpiresAt"] = nullptr;
  j["confirmBypassDurationDays"] = nullptr;
  j["injectionGuardModel"] = "INJECTION_GUARD_OFF";
  j["activeLayers"] = default_active_layers();
  j["customPatterns"] = Json::array();
  return j;
}

// The keys from locale to chatMode must be present, so a state without one of them is refused. The
// later ones take the value given here when absent, and those marked nullable also accept an
// explicit null.
const Record& shell_preferences_record() {
  static const Record r{
      "ShellPreferences",
      {
          required("locale", string()),
          required("themeMode", string()),
          required("accent", string()),
          required("fontFamily", string()),
          required("fontSize", string()),
          required("textScale", u16()),
          required("dyslexiaAssist", boolean()),
          required("reducedMotion", boolean()),
          required("lockoutTimeout", u16()),
          required("idleLockScreen", boolean()),
          required("lastActiveModule", string()),
          required("focusDeckVisible", boolean()),
          required("chatMode", string()),
          defaulted("selectedLocalModel", nullable(string()), nullptr),
          defaulted("privacyFilterModel", nullable(string()), nullptr),
          defaulted("localModelSyncKeepAlive", nullable(string()), nullptr),
          defaulted("localModelSyncOnBoot", boolean(), false),
          defaulted("activePersonaId", nullable(string()), nullptr),
          defaulted("customPersonaPaths", string_list(), Json::array()),
          defaulted("activeSessionId", nullable(string()), nullptr),
          defaulted("activeCorpusId", nullable(string()), nullptr),
          defaulted("ragEnabledForActiveSession", boolean(), false),
          defaulted("privacyFilter", record(privacy_filter_preferences_record()), default_privacy_filter_preferences()),
          // Absent route and mode read as empty text, unlike the default record.
          defaulted("defaultRouteDestination", string(), ""),
          defaulted("defaultInferenceMode", string(), ""),
          defaulted("updateCheckEnabled", boolean(), false),
          defaulted("pendingUpdateVersion", nullable(string()), nullptr),
          defaulted("inspectorOpen", boolean(), false),
          // Absent reads as closed, while the default record has it open.
          defaulted("sidebarOpen", boolean(), false),
          defaulted("windowWidth", nullable(u32()), nullptr),
          defaulted("windowHeight", nullable(u32()), nullptr),
          defaulted("windowX", nullable(i32()), nullptr),
          defaulted("windowY", nullable(i32()), nullptr),
          defaulted("firstRunLanguageChosen", boolean(), false),
          defaulted("telemetryHudEnabled", boolean(), false),
      }};
  return r;
}

// A complete record, not a fallback for single keys, and it differs from the fallbacks above in
// three places: defaultRouteDestination is "local" here and empty there, defaultInferenceMode is
// "lens" here and empty there, and sidebarOpen is true here and false there. Changing one side
// does not change the other.
Json default_shell_preferences() {
  Json j = Json::object();
  j["locale"] = "en";
  j["themeMode"] = "cold_chrome_blood";
  j["accent"] = "blood_red";
  j["fontFamily"] = "atkinson";
  j["fontSize"] = "md";
  j["textScale"] = 100;
  j["dyslexiaAssist"] = false;
  j["reducedMotion"] = false;
  j["lockoutTimeout"] = 10;
  j["idleLockScreen"] = true;
  j["lastActiveModule"] = "command_center";
  j["focusDeckVisible"] = true;
  j["chatMode"] = "local";
  j["selectedLocalModel"] = nullptr;
  j["privacyFilterModel"] = nullptr;
  j["localModelSyncKeepAlive"] = nullptr;
  j["localModelSyncOnBoot"] = false;
  j["activePersonaId"] = nullptr;
  j["customPersonaPaths"] = Json::array();
  j["activeSessionId"] = nullptr;
  j["activeCorpusId"] = nullptr;
  j["ragEnabledForActiveSession"] = false;
  j["privacyFilter"] = default_privacy_filter_preferences();
  j["defaultRouteDestination"] = "local";
  j["defaultInferenceMode"] = "lens";
  j["updateCheckEnabled"] = false;
  j["pendingUpdateVersion"] = nullptr;
  j["inspectorOpen"] = false;
  j["sidebarOpen"] = true;
  j["windowWidth"] = nullptr;
  j["windowHeight"] = nullptr;
  j["windowX"] = nullptr;
  j["windowY"] = nullptr;
  j["firstRunLanguageChosen"] = false;
  j["telemetryHudEnabled"] = false;
  return j;
}

// Each box needs an explicit answer, but false is accepted as one; this record checks the shape
// and not whether consent was given.
const Record& consent_checkboxes_record() {
  static const Record r{"ConsentCheckboxes",
                        {
                            required("aiDisclosure", boolean()),
                            required("localProcessing", boolean()),
                            required("externalApiRedaction", boolean()),
                            required("executionRisks", boolean()),
                            required("rightsAcknowledged", boolean()),
                        }};
  return r;
}

// acceptedAt and the other text fields are checked only for being text; no date or version format
// is enforced here.
const Record& consent_record() {
  static const Record r{"ConsentRecord",
                        {
                            required("version", string()),
                            required("userId", string()),
                            required("acceptedAt", string()),
                            required("locale", string()),
                            required("appVersion", string()),
                            required("checkboxes", record(consent_checkboxes_record())),
                        }};
  return r;
}

// Nested in the profile as linkedAccount, where the whole value may be null; within a linked
// account only displayEmail may be missing.
const Record& linked_account_state_record() {
  static const Record r{"LinkedAccountState",
                        {
                            required("provider", string()),
                            required("accountId", string()),
                            optional("displayEmail", string()),
                            required("linkedAt", string()),
                        }};
  return r;
}

// hasLocalCredential must be present, yet its value does not count: force_owned_values replaces it
// from the credential file's presence.
const Record& local_profile_state_record() {
  static const Record r{"LocalProfileState",
                        {
                            required("profileId", string()),
                            required("displayName", string()),
                            required("authStatus", unit_enum(auth_status_enum())),
                            required("hasLocalCredential", boolean()),
                            optional("linkedAccount", record(linked_account_state_record())),
                        }};
  return r;
}

// schemaVersion may be any number that fits a u8; force_owned_values sets it to 1 afterwards, so
// no code here branches on the stored number.
const Record& reze_zadado_state_record() {
  static const Record r{"RezeZadadoState",
                        {
                            required("schemaVersion", u8()),
                            required("aiConsentVersion", string()),
                            required("preferences", record(shell_preferences_record())),
                            optional("consent", record(consent_record())),
                            required("profile", record(local_profile_state_record())),
                        }};
  return r;
}

RezeZadadoState default_state() { return RezeZadadoState{}; }

// An empty consent or linked account is written as null, not left out, so the record has the same
// keys whatever the state holds.
Json to_json(const RezeZadadoState& s) {
  Json profile = Json::object();
  profile["profileId"] = s.profile.profile_id;
  profile["displayName"] = s.profile.display_name;
  profile["authStatus"] = auth_status_text(s.profile.auth_status);
  profile["hasLocalCredential"] = s.profile.has_local_credential;
  profile["linkedAccount"] = s.profile.linked_account ? *s.profile.linked_account : Json(nullptr);
  Json j = Json::object();
  j["schemaVersion"] = s.schema_version;
  j["aiConsentVersion"] = s.ai_consent_version;
  j["preferences"] = s.preferences;
  j["consent"] = s.consent ? *s.consent : Json(nullptr);
  j["profile"] = std::move(profile);
  return j;
}

// Expects a value that the strict reader has already checked: at() and get() throw on a missing
// key or a wrong type. It relies on the reader supplying null for an absent optional key, as
// consent and linkedAccount are looked up with at(). Those two and preferences stay JSON, while
// the remaining fields become typed members.
RezeZadadoState from_read_json(const Json& j) {
  RezeZadadoState s;
  s.schema_version = j.at("schemaVersion").get<uint8_t>();
  s.ai_consent_version = j.at("aiConsentVersion").get<std::string>();
  s.preferences = j.at("preferences");
  if (!j.at("consent").is_null()) s.consent = j.at("consent");
  const Json& p = j.at("profile");
  s.profile.profile_id = p.at("profileId").get<std::string>();
  s.profile.display_name = p.at("displayName").get<std::string>();
  s.profile.auth_status = auth_status_from_text(p.at("authStatus").get<std::string>());
  s.profile.has_local_credential = p.at("hasLocalCredential").get<bool>();
  if (!p.at("linkedAccount").is_null()) s.profile.linked_account = p.at("linkedAccount");
  return s;
}

// Checks the shape only; the bounds on text length belong to read_ipc_value, and the bound on the
// file's size to load.
Result<RezeZadadoState> read_file_text(std::string_view text) {
  ZV_TRY(j, strict::read_file(reze_zadado_state_record(), text));
  return from_read_json(j);
}

namespace {

// The first text of `v` longer than `max` bytes, with where it stands, or
// nothing. The record's nesting is shallow, so the walk recurses.
std::optional<std::string> overlong_text(const Json& v, std::size_t max, const std::string& at) {
  if (v.is_string()) {
    // size() counts bytes, not characters, and a text of exactly max bytes still passes.
    const auto n = v.get_ref<const std::string&>().size();
    if (n <= max) return std::nullopt;
    return "a text of " + std::to_string(n) + " bytes at `" + at + "`, longer than " + std::to_string(max);
  }
  std::size_t i = 0;
  // The type test is needed to end the recursion: nlohmann iterates a number or boolean as a
  // single element that is the value itself, so without it the walk would call itself on the same
  // value forever.
  for (auto it = v.begin(); (v.is_object() || v.is_array()) && it != v.end(); ++it, ++i) {
    // Builds the path for the message, such as `preferences.customPersonaPaths[2]` for the third
    // folder. key() is reached for objects only, as it throws on an array's iterator.
    std::string inner = v.is_object() ? (at.empty() ? "" : at + ".") + it.key() : at + "[" + std::to_string(i) + "]";
    if (auto found = overlong_text(*it, max, inner)) return found;
  }
  return std::nullopt;
}

}  // namespace

Result<RezeZadadoState> read_ipc_value(const Json& value) {
  ZV_TRY(j, strict::read_ipc(reze_zadado_state_record(), value));
  // Every text of the state names something (a setting, an id, a model, a
  // folder, a pattern): the profile's id and name within their own bounds,
  // any other within a path's.
  const Json& profile = j.at("profile");
  for (auto [key, max] :
       {std::pair{"profileId", ids::kMaxProfileIdBytes}, std::pair{"displayName", ids::kMaxDisplayNameBytes}}) {
    // The starting path is given in full, so the message names `profile.profileId` just as a walk
    // from the top would.
    if (auto bad = overlong_text(profile.at(key), max, std::string("profile.") + key)) return fail(*bad);
  }
  // Covers the whole state from an empty path, so a message starts at a top-level key, as in
  // `consent.userId`. The two profile texts are walked again here and must meet this bound as
  // well.
  if (auto bad = overlong_text(j, kMaxStateTextBytes, "")) return fail(*bad);
  return from_read_json(j);
}

namespace {

// Both paths below start from here, so the state and the credential share one root and one error
// text.
Result<fs::path> data_dir(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  return *dir;
}

// Sets the three values the core owns. The credential's presence decides the
// flag, whatever was stored or sent.
Status force_owned_values(AppHandle& app, RezeZadadoState& s) {
  s.schema_version = 1;
  s.ai_consent_version = "1.0";
  // Only a path that cannot be resolved is an error; a missing credential file just makes the flag
  // false.
  ZV_TRY(cred, credential_path(app));
  s.profile.has_local_credential = file_exists(cred);
  return {};
}

// The PII-off window and the confirm bypass exclude each other: a record
// asking for both keeps the PII-off window only, as the interface settles a
// stored file holding both, so no caller can store a pair the interface
// would have to mend at its next start.
void keep_one_bypass_window(RezeZadadoState& s) {
  // preferences is plain JSON that a caller of save or update may have filled without the reader,
  // so a missing or odd privacyFilter is left as it is. find answers end() as well when
  // preferences is not an object.
  auto prefs = s.preferences.find("privacyFilter");
  if (prefs == s.preferences.end() || !prefs->is_object()) return;
  Json& p = *prefs;
  // An absent flag counts as false. Unless both are on, the record is left untouched, expiry and
  // duration included.
  if (p.value("piiBypassEnabled", false) != true || p.value("confirmBypassEnabled", false) != true) return;
  // The expiry and duration are cleared along with the flag. With both flags on and a confirm
  // duration of 7, the result has the confirm flag false and its other two fields null, while the
  // PII fields keep their values.
  p["confirmBypassEnabled"] = false;
  p["confirmBypassExpiresAt"] = nullptr;
  p["confirmBypassDurationDays"] = nullptr;
}

}  // namespace

// Only builds the path; the folder is made by lock_state when something is saved.
Result<fs::path> state_path(AppHandle& app) {
  auto dir = data_dir(app);
  if (!dir) return dir;
  return *dir / kStateFileName;
}

// Builds the path without touching the disk, so a result says nothing about whether a credential
// exists.
Result<fs::path> credential_path(AppHandle& app) {
  auto dir = data_dir(app);
  if (!dir) return dir;
  return *dir / kCredentialDirName / kCredentialFileName;
}

// Takes no lock, so update can call it while holding one. A reader without the lock still sees a
// complete file, because a save replaces the file in one step.
Result<RezeZadadoState> load(AppHandle& app) {
  ZV_TRY(path, state_path(app));
  struct stat st {};
  // No file yet, or the empty placeholder that self-healing leaves: nothing
  // has been saved, so the state is the default one.
  if (::stat(path.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0)) return default_state();
  // What a save can write: a state the page sends within one call, written
  // out with its indentation; a file far past it is no state of ours, and is
  // not read whole to find that out.
  constexpr uint64_t kMaxStateFileBytes = 4 * uint64_t{kMaxArgsBytes};
  auto text = fsx::read_file(path, kMaxStateFileBytes);
  if (!text) return fail("Failed to read Reze Zadado state: " + text.error());
  // Tested before parsing, so bad bytes are reported as a read failure, and broken JSON or a wrong
  // shape as a parse failure.
  if (!utf8::is_valid(*text)) return fail("Failed to read Reze Zadado state: stream did not contain valid UTF-8");
  auto state = read_file_text(*text);
  if (!state) return fail("Failed to parse Reze Zadado state: " + state.error());
  // The stored flag may be out of date, since the credential file can appear or vanish without the
  // state being saved.
  ZV_TRY(force_owned_values(app, *state));
  return state;
}

namespace {

// The state file's folder made, and the lock beside the file held.
Result<fsx::FileLock> lock_state(const fs::path& path) {
  // Comes first because the lock file lives in this folder, so on a first save there would be
  // nowhere to put it.
  if (auto st = fsx::create_dirs(path.parent_path(), 0700); !st) {
    return fail("Failed to create Reze Zadado directory: " + st.error());
  }
  // A file of its own, because each save puts a new file in the state file's place: a lock on the
  // state file would stay with the replaced one, and the next process would lock the new one
  // without waiting.
  auto lock = fsx::FileLock::acquire(path.parent_path() / kStateLockFileName);
  if (!lock) return fail("Failed to lock Reze Zadado state: " + lock.error());
  return lock;
}

// The caller must already hold the lock from lock_state, which is not checked here. Both
// corrections are made before the write, and the corrected state is returned, so callers should go
// on with the result and not with what they passed in.
Result<RezeZadadoState> save_locked(AppHandle& app, const fs::path& path, RezeZadadoState state) {
  ZV_TRY(force_owned_values(app, state));
  keep_one_bypass_window(state);
  // Written whole through a temporary sibling, so a crash leaves the old
  // state or the new one, never a truncated file.
  if (auto st = fsx::atomic_write(path, dump_pretty(to_json(state))); !st) {
    return fail("Failed to write Reze Zadado state: " + st.error());
  }
  return state;
}

}  // namespace

// Replaces the stored state with the one given, whatever was written since the caller loaded it;
// update is the form for changing part of the state.
Result<RezeZadadoState> save(AppHandle& app, RezeZadadoState state) {
  ZV_TRY(path, state_path(app));
  // held is not used again, but its lifetime keeps the lock until the write is done.
  ZV_TRY(held, lock_state(path));
  return save_locked(app, path, std::move(state));
}

// Loading, changing and writing happen under one lock, so two processes that change different
// fields both keep their change. The function passed in should only edit the state: calling save
// or update from it would ask for the same lock while it is held.
Result<RezeZadadoState> update(AppHandle& app, const std::function<Status(RezeZadadoState&)>& change) {
  ZV_TRY(path, state_path(app));
  ZV_TRY(held, lock_state(path));
  // A stored state that cannot be read or parsed ends the update here, so it is not overwritten
  // with defaults. A missing or empty file lets the change start from the default state.
  ZV_TRY(state, load(app));
  // A failing change returns before the write, leaving the file as it was and passing on its own
  // error.
  ZV_TRY(change(state));
  return save_locked(app, path, std::move(state));
}

}  // namespace zv::state::reze_zadado
