/*
 * Pins down how the application state record is read, corrected, saved and reported when refused,
 * by comparing exact JSON, exact bytes and exact messages. Most tests start from the default state
 * as JSON, change a few keys, then send the result down one or both of two paths: written to the
 * state file and read back with load, or passed to the save command as its `state` argument. The
 * two paths share field rules but differ in their message prefix and in how they treat duplicate
 * keys. A test that writes a file itself first creates the data directory, because a new FakeApp
 * is not assumed to have one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "fakes/fake_app.h"
#include "base/fs_util.h"
#include "state/reze_zadado.h"

namespace zv {
namespace {

using testing::FakeApp;
namespace rz = state::reze_zadado;

// The default state exactly as a save writes it: two-space indentation, key
// order of the records, no final line feed.
constexpr const char* kDefaultStateFile = R"({
  "schemaVersion": 1,
  "aiConsentVersion": "1.0",
  "preferences": {
    "locale": "en",
    "themeMode": "cold_chrome_blood",
    "accent": "blood_red",
    "fontFamily": "atkinson",
    "fontSize": "md",
    "textScale": 100,
    "dyslexiaAssist": false,
    "reducedMotion": false,
    "lockoutTimeout": 10,
    "idleLockScreen": true,
    "lastActiveModule": "command_center",
    "focusDeckVisible": true,
    "chatMode": "local",
    "selectedLocalModel": null,
    "privacyFilterModel": null,
    "localModelSyncKeepAlive": null,
    "localModelSyncOnBoot": false,
    "activePersonaId": null,
    "customPersonaPaths": [],
    "activeSessionId": null,
    "activeCorpusId": null,
    "ragEnabledForActiveSession": false,
    "privacyFilter": {
      "scrubberModel": "ZARN_PII_BUILTIN_v1",
      "customPatternCount": 0,
      "piiBypassEnabled": false,
      "piiBypassExpiresAt": null,
      "piiBypassDurationDays": null,
      "confirmBypassEnabled": false,
      "confirmBypassExpiresAt": null,
      "confirmBypassDurationDays": null,
      "injectionGuardModel": "INJECTION_GUARD_OFF",
      "activeLayers": [
        "global"
      ],
      "customPatterns": []
    },
    "defaultRouteDestination": "local",
    "defaultInferenceMode": "lens",
    "updateCheckEnabled": false,
    "pendingUpdateVersion": null,
    "inspectorOpen": false,
    "sidebarOpen": true,
    "windowWidth": null,
    "windowHeight": null,
    "windowX": null,
    "windowY": null,
    "firstRunLanguageChosen": false,
    "telemetryHudEnabled": false
  },
  "consent": null,
  "profile": {
    "profileId": "local-signed-out",
    "displayName": "",
    "authStatus": "signed_out",
    "hasLocalCredential": false,
    "linkedAccount": null
  }
})";

std::string strip_position(const std::string& msg) {
  auto at = msg.rfind(" at line ");
  return at == std::string::npos ? msg : msg.substr(0, at);
}

// Gives a fresh, valid document on each call, so a test can change its copy without affecting
// another case.
Json default_json() { return rz::to_json(rz::default_state()); }

// Comparing text as well as parsed JSON matters here: a changed key order, indentation or final
// line feed would pass a JSON comparison yet still alter the file.
TEST(RezeZadado, DefaultStateIsWrittenByteForByte) {
  FakeApp f;
  auto saved = rz::save(f.app(), rz::default_state());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fsx::read_file(f.data_dir() / "reze-zadado-state.json").value(), kDefaultStateFile);
  // Save hands back the state it kept, so the reply can be checked against the same literal as the
  // file.
  EXPECT_EQ(rz::to_json(*saved), Json::parse(kDefaultStateFile));
  EXPECT_EQ(rz::default_active_layers(), std::vector<std::string>{"global"});
}

TEST(RezeZadado, LoadWithoutFileIsTheUnadjustedDefault) {
  FakeApp f;
  // Even a credential on disk does not touch the default record.
  ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
  // With a state file present this credential would turn hasLocalCredential on; without one, load
  // returns the default with the flag still false.
  ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", "x"));
  auto loaded = rz::load(f.app());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(rz::to_json(*loaded), Json::parse(kDefaultStateFile));
  // Loading is a pure read: a missing file is answered with the default and is not created on the
  // way.
  EXPECT_FALSE(std::filesystem::exists(f.data_dir() / "reze-zadado-state.json"));
}

TEST(RezeZadado, EmptyFileLoadsAsDefaultAndBrokenFileFailsUntouched) {
  FakeApp f;
  auto path = f.data_dir() / "reze-zadado-state.json";
  ASSERT_TRUE(fsx::create_dirs(f.data_dir()));
  // The empty placeholder self-healing leaves is not a damaged state.
  ASSERT_TRUE(fsx::atomic_write(path, ""));
  auto empty = rz::load(f.app());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(rz::to_json(*empty), default_json());

  for (auto [text, message] : std::vector<std::pair<std::string, std::string>>{
           {" ", "Failed to parse Reze Zadado state: EOF while parsing a value at line 1 column 1"},
           {"\xFF", "Failed to read Reze Zadado state: stream did not contain valid UTF-8"},
           {std::string(kDefaultStateFile) + "}",
            "Failed to parse Reze Zadado state: trailing characters at line 63 column 2"},
       }) {
    ASSERT_TRUE(fsx::atomic_write(path, text));
    auto r = rz::load(f.app());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
    // The damaged text must still be on disk after the failure, so that a failed load does not
    // cost the user the old contents.
    EXPECT_EQ(fsx::read_file(path).value(), text);
  }
}

// Two versions and the credential flag belong to the program, not to the file: 7 and "0.9" are
// read without error but replaced by the current values, and the flag becomes false because no
// credential file exists. The unknown key `extra` is accepted and dropped. The file keeps the old
// values, since load corrects its result in memory.
TEST(RezeZadado, LoadForcesOwnedValuesWithoutWriting) {
  FakeApp f;
  Json j = default_json();
  j["schemaVersion"] = 7;
  j["aiConsentVersion"] = "0.9";
  j["profile"]["hasLocalCredential"] = true;
  j["extra"] = {1, 2};
  auto path = f.data_dir() / "reze-zadado-state.json";
  ASSERT_TRUE(fsx::create_dirs(f.data_dir()));
  // The added line feed also shows that whitespace after the closing brace is accepted, unlike the
  // extra brace in the test above.
  std::string text = dump_pretty(j) + "\n";
  ASSERT_TRUE(fsx::atomic_write(path, text));
  auto loaded = rz::load(f.app());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(rz::to_json(*loaded), default_json());
  EXPECT_EQ(fsx::read_file(path).value(), text);
}

TEST(RezeZadado, SaveForcesCredentialFlagAndKeepsEverythingElse) {
  FakeApp f;
  auto cred = f.data_dir() / "security" / "local-profile-credential.txt";
  Json j = default_json();
  j["preferences"]["locale"] = "日本語";
  // An empty model name has to survive as an empty string and not turn into null, which is the
  // default here.
  j["preferences"]["selectedLocalModel"] = "";
  // Window positions may be negative, while a windowWidth of -1 is refused as not being a u32.
  j["preferences"]["windowX"] = -40;
  // This "0.9" is the version inside the consent record and is kept as given, in contrast to the
  // top-level aiConsentVersion, which load forces to the current value.
  j["consent"] = Json::parse(R"({"version":"0.9","userId":"u","acceptedAt":"t","locale":"de","appVersion":"0.1.0",
      "checkboxes":{"aiDisclosure":false,"localProcessing":false,"externalApiRedaction":false,"executionRisks":false,"rightsAcknowledged":false}})");
  j["profile"]["authStatus"] = "session_expired";
  j["profile"]["hasLocalCredential"] = true;
  j["profile"]["linkedAccount"] = Json::parse(R"({"provider":"p","accountId":"a","linkedAt":"l"})");
  auto in = rz::read_ipc_value(j);
  ASSERT_TRUE(in) << in.error();
  auto saved = rz::save(f.app(), *in);
  ASSERT_TRUE(saved) << saved.error();
  Json expect = j;
  expect["profile"]["hasLocalCredential"] = false;
  // The input left out displayEmail. It is optional, so the record is accepted and the key is
  // written out as null, in its place before linkedAt.
  expect["profile"]["linkedAccount"] = Json::parse(R"({"provider":"p","accountId":"a","displayEmail":null,"linkedAt":"l"})");
  EXPECT_EQ(rz::to_json(*saved), expect);
  std::string text = fsx::read_file(f.data_dir() / "reze-zadado-state.json").value();
  EXPECT_EQ(text, dump_pretty(expect));
  EXPECT_NE(text.find("\"locale\": \"日本語\""), std::string::npos);

  ASSERT_TRUE(fsx::create_dirs(cred.parent_path()));
  ASSERT_TRUE(fsx::atomic_write(cred, "x"));
  // The input says false while the credential file now exists, the reverse of the first save.
  // Together they show that the flag follows the file on disk and that the caller's value has no
  // influence.
  expect["profile"]["hasLocalCredential"] = false;
  auto again = rz::save(f.app(), rz::read_ipc_value(expect).value());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->profile.has_local_credential);
  // Load works the flag out as well, and the session_expired status must come through untouched
  // beside it.
  auto loaded = rz::load(f.app());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->profile.has_local_credential);
  EXPECT_EQ(loaded->profile.auth_status, rz::AuthStatus::SessionExpired);
}

// One change to a valid state and the message both readers give.
struct StateCase {
  // Edits a fresh default document in place; the result must be refused for the reason in
  // `message`, which carries neither prefix nor position.
  std::function<void(Json&)> change;
  std::string message;
};

// Builds the refused inputs from two helpers, one that sets a value at a JSON pointer and one that
// erases a key below it. An empty pointer means the whole document, so set("", 1) replaces the
// state itself and drop("", "profile") removes a top-level key.
std::vector<StateCase> state_cases() {
  auto set = [](std::string pointer, Json v) {
    // Pointer and value are captured by copy because the returned function runs after the helper's
    // own parameters are gone.
    return [pointer, v](Json& j) { j[Json::json_pointer(pointer)] = v; };
  };
  auto drop = [](std::string pointer, std::string key) {
    return [pointer, key](Json& j) { j[Json::json_pointer(pointer)].erase(key); };
  };
  // Number cases sit just outside the type: 256 for u8, 65536 for u16, 4294967296 for u32, and -1
  // for the unsigned ones. A float such as 100.0 is refused even though it is whole. With both
  // accent and chatMode missing, accent is named, as it comes first in the record. Records may
  // also be arrays, and a short one is reported by its length: a privacy filter of 8 elements
  // fails, while one of 9 is accepted in AcceptedShapes.
  return {
      {set("/schemaVersion", 256), "invalid value: integer `256`, expected u8"},
      {set("/schemaVersion", -1), "invalid value: integer `-1`, expected u8"},
      {set("/schemaVersion", "1"), "invalid type: string \"1\", expected u8"},
      {drop("", "schemaVersion"), "missing field `schemaVersion`"},
      {drop("", "profile"), "missing field `profile`"},
      {set("", Json::array({1, "1.0", Json::parse(kDefaultStateFile)["preferences"], nullptr})),
       "invalid length 4, expected struct RezeZadadoState with 5 elements"},
      {set("", 1), "invalid type: integer `1`, expected struct RezeZadadoState"},
      {set("/preferences", Json::object()), "missing field `locale`"},
      {drop("/preferences", "chatMode"), "missing field `chatMode`"},
      {[](Json& j) { j["preferences"].erase("accent"), j["preferences"].erase("chatMode"); }, "missing field `accent`"},
      {set("/preferences/sidebarOpen", nullptr), "invalid type: null, expected a boolean"},
      {set("/preferences/textScale", 70000), "invalid value: integer `70000`, expected u16"},
      {set("/preferences/textScale", 100.0), "invalid type: floating point `100.0`, expected u16"},
      {set("/preferences/textScale", "100"), "invalid type: string \"100\", expected u16"},
      {set("/preferences/windowWidth", -1), "invalid value: integer `-1`, expected u32"},
      {set("/preferences/customPersonaPaths", nullptr), "invalid type: null, expected a sequence"},
      {set("/preferences/customPersonaPaths", Json::array({1})), "invalid type: integer `1`, expected a string"},
      {set("/preferences", Json::array({"en"})), "invalid length 1, expected struct ShellPreferences with 35 elements"},
      {set("/preferences/privacyFilter", Json::object()), "missing field `scrubberModel`"},
      {set("/preferences/privacyFilter/activeLayers", nullptr), "invalid type: null, expected a sequence"},
      {set("/preferences/privacyFilter/customPatternCount", 4294967296),
       "invalid value: integer `4294967296`, expected u32"},
      {set("/preferences/privacyFilter/customPatternCount", -1), "invalid value: integer `-1`, expected u32"},
      {set("/preferences/privacyFilter/piiBypassDurationDays", 65536), "invalid value: integer `65536`, expected u16"},
      {set("/preferences/privacyFilter/piiBypassExpiresAt", 1.5), "invalid type: floating point `1.5`, expected i64"},
      {set("/preferences/privacyFilter", Json::parse(R"(["m",0,false,null,null,false,null,null])")),
       "invalid length 8, expected struct PrivacyFilterPreferences with 11 elements"},
      {set("/consent", Json::parse(R"({"version":"1.0","userId":"u","acceptedAt":"t","locale":"en",
           "checkboxes":[true,true,true,true,true]})")),
       "missing field `appVersion`"},
      {set("/consent", Json::parse(R"({"version":"1.0","userId":"u","acceptedAt":"t","locale":"en","appVersion":"0.1.0",
           "checkboxes":{"aiDisclosure":true,"localProcessing":true,"externalApiRedaction":true}})")),
       "missing field `executionRisks`"},
      {set("/consent", Json::parse(R"(["1.0","u","t","en","0.1.0",[true,1,true,true,true]])")),
       "invalid type: integer `1`, expected a boolean"},
      {set("/profile/authStatus", "Offline"),
       "unknown variant `Offline`, expected one of `signed_out`, `signed_in_placeholder`, `offline`, "
       "`session_expired`, `consent_required`"},
      {set("/profile/authStatus", nullptr), "invalid type: null, expected string or map"},
      {set("/profile", Json::parse(R"(["id","n","offline",true])")),
       "invalid length 4, expected struct LocalProfileState with 5 elements"},
      {set("/profile/linkedAccount", Json::parse(R"(["p","a","l"])")),
       "invalid length 3, expected struct LinkedAccountState with 4 elements"},
  };
}

TEST(RezeZadado, ReaderMessagesForStateFileAndArgument) {
  FakeApp f;
  auto path = f.data_dir() / "reze-zadado-state.json";
  ASSERT_TRUE(fsx::create_dirs(f.data_dir()));
  for (const auto& c : state_cases()) {
    Json j = default_json();
    c.change(j);
    // The bad document is put on disk before both checks, so that the last check of the loop can
    // show that the refused save left it as it was.
    ASSERT_TRUE(fsx::atomic_write(path, dump_pretty(j)));
    auto loaded = rz::load(f.app());
    ASSERT_FALSE(loaded) << c.message;
    EXPECT_EQ(strip_position(loaded.error()), "Failed to parse Reze Zadado state: " + c.message);
    // The file reader must give a position, since strip_position would hide its absence in the
    // comparison above.
    EXPECT_NE(loaded.error().find(" at line "), std::string::npos);

    auto saved = f.call("save_reze_zadado_state", Json{{"state", j}});
    ASSERT_FALSE(saved) << c.message;
    // The command receives a parsed value, not text, so its message has no position and is
    // compared whole.
    EXPECT_EQ(saved.error(), Json("invalid args `state` for command `save_reze_zadado_state`: " + c.message));
    EXPECT_EQ(fsx::read_file(path).value(), dump_pretty(j)) << "a refused save must not write";
  }
}

// The state the page saves names settings, ids, models, folders and
// patterns: a text of megabytes in it is refused, and nothing is written.
TEST(RezeZadado, SavedTextsAreBounded) {
  // 1 << 20 is 1048576, the byte count quoted in the messages below.
  const std::string mb(1 << 20, 'x');
  struct Case {
    std::string pointer;
    Json value;
    std::string message;  // empty: saved
  };
  // Each limit is inclusive: a display name of 128 bytes is saved and one of 129 is refused, and a
  // model name of exactly 4096 bytes is saved. For a list, the path in the message carries the
  // zero-based index, so the long second entry is `customPersonaPaths[1]`.
  const std::vector<Case> cases = {
      {"/profile/displayName", mb, "a text of 1048576 bytes at `profile.displayName`, longer than 128"},
      {"/profile/displayName", std::string(129, 'n'), "a text of 129 bytes at `profile.displayName`, longer than 128"},
      {"/profile/profileId", std::string(129, 'p'), "a text of 129 bytes at `profile.profileId`, longer than 128"},
      {"/preferences/locale", mb, "a text of 1048576 bytes at `preferences.locale`, longer than 4096"},
      {"/preferences/activeSessionId", mb, "a text of 1048576 bytes at `preferences.activeSessionId`, longer than 4096"},
      {"/preferences/customPersonaPaths", Json::array({"/a", mb}),
       "a text of 1048576 bytes at `preferences.customPersonaPaths[1]`, longer than 4096"},
      {"/profile/displayName", std::string(128, 'n'), ""},
      {"/preferences/selectedLocalModel", std::string(4096, 'm'), ""},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters so that a failure does not print a megabyte of text.
    SCOPED_TRACE(c.pointer + " " + dump_compact(c.value).substr(0, 20));
    // A new app for each case; with a shared one, the file from an accepted save could make the
    // check for a missing file fail.
    FakeApp f;
    Json j = default_json();
    j[Json::json_pointer(c.pointer)] = c.value;
    auto saved = f.call("save_reze_zadado_state", Json{{"state", j}});
    if (c.message.empty()) {
      ASSERT_TRUE(saved) << saved.error().dump().substr(0, 200);
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), Json("invalid args `state` for command `save_reze_zadado_state`: " + c.message));
    EXPECT_FALSE(std::filesystem::exists(f.data_dir() / "reze-zadado-state.json"));
  }
}

TEST(RezeZadado, AcceptedShapes) {
  struct Case {
    std::function<void(Json&)> change;
    std::function<void(Json&)> expected;  // applied to the input to give what is written
  };
  auto none = [](Json&) {};
  std::vector<Case> cases = {
      // Array form with a null consent; array forms of nested records.
      {[](Json& j) {
         // In array form the elements follow record order: schemaVersion, aiConsentVersion,
         // preferences, consent, profile. The status is given here as a map with one key and a
         // null value, which reads the same as the plain string "offline".
         j = Json::array({j["schemaVersion"], j["aiConsentVersion"], j["preferences"], nullptr,
                          Json::parse(R"(["id","n",{"offline":null},false,["p","a",null,"l"]])")});
       },
       [](Json& j) {
         j = Json::parse(kDefaultStateFile);
         j["profile"] = Json::parse(
             R"({"profileId":"id","displayName":"n","authStatus":"offline","hasLocalCredential":false,"linkedAccount":{"provider":"p","accountId":"a","displayEmail":null,"linkedAt":"l"}})");
       }},
      // Absent optional and defaulted keys take their absent-key values.
      {[](Json& j) {
         j.erase("consent");
         Json p = Json::object();
         // These thirteen keys have no fallback, which is why state_cases can report a missing
         // locale or chatMode. The remaining preferences may be left out.
         for (auto k : {"locale", "themeMode", "accent", "fontFamily", "fontSize", "textScale", "dyslexiaAssist",
                        "reducedMotion", "lockoutTimeout", "idleLockScreen", "lastActiveModule", "focusDeckVisible",
                        "chatMode"})
           p[k] = j["preferences"][k];
         j["preferences"] = p;
       },
       [](Json& j) {
         j = Json::parse(kDefaultStateFile);
         // An absent key does not take the value from the default state: sidebarOpen is true there
         // but false when missing, and the two route and mode names become empty strings instead
         // of "local" and "lens".
         j["preferences"]["sidebarOpen"] = false;
         j["preferences"]["defaultRouteDestination"] = "";
         j["preferences"]["defaultInferenceMode"] = "";
       }},
      // A nine-element privacy filter array takes the default layers; an empty list stays empty.
      {[](Json& j) {
         // Nine of eleven elements: activeLayers falls back to ["global"] and customPatterns to an
         // empty list. The count stays 7 beside that empty list, so it is stored as given and not
         // recomputed.
         j["preferences"]["privacyFilter"] = Json::parse(R"(["m",7,true,5,3,false,null,null,"g"])");
         j["preferences"]["customPersonaPaths"] = Json::array();
       },
       [](Json& j) {
         j["preferences"]["privacyFilter"] = Json::parse(
             R"({"scrubberModel":"m","customPatternCount":7,"piiBypassEnabled":true,"piiBypassExpiresAt":5,"piiBypassDurationDays":3,"confirmBypassEnabled":false,"confirmBypassExpiresAt":null,"confirmBypassDurationDays":null,"injectionGuardModel":"g","activeLayers":["global"],"customPatterns":[]})");
       }},
      {[](Json& j) { j["preferences"]["privacyFilter"]["activeLayers"] = Json::array(); }, none},
  };
  FakeApp f;
  auto path = f.data_dir() / "reze-zadado-state.json";
  ASSERT_TRUE(fsx::create_dirs(f.data_dir()));
  for (const auto& c : cases) {
    Json in = default_json();
    c.change(in);
    // Starts from the changed input, so `none` means written back as sent, while the other cases
    // rebuild the parts that get normalized.
    Json expect = in;
    c.expected(expect);
    ASSERT_TRUE(fsx::atomic_write(path, dump_pretty(in)));
    auto loaded = rz::load(f.app());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(rz::to_json(*loaded), expect);
    auto saved = f.call("save_reze_zadado_state", Json{{"state", in}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, expect);
    EXPECT_EQ(fsx::read_file(path).value(), dump_pretty(expect));
  }
}

// The file is read as text, where both entries are visible, and the repeat is an error. The
// command gets a Json value, which holds one entry per key, so the repeat has vanished before the
// state reader runs.
TEST(RezeZadado, DuplicateKeyFailsInFileButLastWinsOverIpc) {
  FakeApp f;
  std::string text = dump_pretty(default_json());
  auto at = text.find("\"chatMode\": \"local\",");
  // Inserting the same line before itself keeps the text well formed, so the duplicate is the sole
  // reason for the refusal.
  text.insert(at, "\"chatMode\": \"local\",\n    ");
  auto path = f.data_dir() / "reze-zadado-state.json";
  ASSERT_TRUE(fsx::create_dirs(f.data_dir()));
  ASSERT_TRUE(fsx::atomic_write(path, text));
  auto loaded = rz::load(f.app());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(strip_position(loaded.error()), "Failed to parse Reze Zadado state: duplicate field `chatMode`");
  // Replaces the first of the two entries, 19 characters long, so the order is "cloud" and then
  // "local". The reply must hold the later one, "local".
  text.replace(text.find("\"chatMode\": \"local\""), 19, "\"chatMode\": \"cloud\"");
  auto saved = f.call("save_reze_zadado_state", Json{{"state", Json::parse(text)}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["preferences"]["chatMode"], "local");
}

TEST(RezeZadado, SaveCreatesPrivateDataDirectory) {
  FakeApp f;
  auto r = f.call("save_reze_zadado_state", Json{{"state", default_json()}});
  ASSERT_TRUE(r) << r.error();
  struct stat st {};
  ASSERT_EQ(::stat(f.data_dir().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. Save creates the missing
  // directory itself, open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Without arguments the command fails on the missing key before any state is read, under the
  // same prefix as a bad field.
  auto missing = f.call("save_reze_zadado_state");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Json("invalid args `state` for command `save_reze_zadado_state`: command "
                                  "save_reze_zadado_state missing required key state"));
}

// The two bypass windows as the page asks to save them, and as the file and
// the reply keep them: both on keeps the PII-off window alone.
TEST(RezeZadado, SaveKeepsOneBypassWindow) {
  struct Window {
    bool pii;
    bool confirm;
  };
  const struct {
    const char* name;
    Window asked;
    Window kept;
  } cases[] = {
      {"both on", {true, true}, {true, false}},
      {"PII off only", {true, false}, {true, false}},
      {"confirm bypass only", {false, true}, {false, true}},
      {"neither", {false, false}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    Json j = default_json();
    // A reference into j, so the changes below land in the document that is sent.
    Json& p = j["preferences"]["privacyFilter"];
    if (c.asked.pii) {
      p["piiBypassEnabled"] = true;
      p["piiBypassExpiresAt"] = 4102444800000;
      p["piiBypassDurationDays"] = 7;
      // Turning the PII window on also switches the scrubber model; the checks below expect the
      // pair to stay together.
      p["scrubberModel"] = "PII_OFF";
    }
    if (c.asked.confirm) {
      p["confirmBypassEnabled"] = true;
      p["confirmBypassExpiresAt"] = 4102444800000;
      p["confirmBypassDurationDays"] = 14;
    }
    auto saved = f.call("save_reze_zadado_state", Json{{"state", j}});
    ASSERT_TRUE(saved) << saved.error();
    auto loaded = rz::load(f.app());
    ASSERT_TRUE(loaded) << loaded.error();
    // Runs the same checks on the reply and on the state loaded again from disk, so the two cannot
    // drift apart.
    for (const Json& kept : {(*saved)["preferences"]["privacyFilter"], loaded->preferences["privacyFilter"]}) {
      EXPECT_EQ(kept["piiBypassEnabled"], c.kept.pii);
      EXPECT_EQ(kept["piiBypassDurationDays"], c.kept.pii ? Json(7) : Json(nullptr));
      EXPECT_EQ(kept["scrubberModel"], c.kept.pii ? "PII_OFF" : "ZARN_PII_BUILTIN_v1");
      // With both windows asked for, the confirm window is cleared as a unit: the flag becomes
      // false, and the expiry and the 14 days become null, so no stale values remain behind a
      // window that is off.
      EXPECT_EQ(kept["confirmBypassEnabled"], c.kept.confirm);
      EXPECT_EQ(kept["confirmBypassExpiresAt"], c.kept.confirm ? Json(4102444800000) : Json(nullptr));
      EXPECT_EQ(kept["confirmBypassDurationDays"], c.kept.confirm ? Json(14) : Json(nullptr));
    }
  }
}

}  // namespace
}  // namespace zv
