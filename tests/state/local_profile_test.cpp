/*
 * Tests the local profile from creation to unlock, along with the reading of its stored credential
 * and the password hash that credential holds. Each test builds its own FakeApp and acts through
 * its commands or the state functions, then checks the result on disk: the credential file, the
 * state file and the seals in the audit chain. Creation must come before an unlock, since the
 * unlock compares the password with the stored hash and then seals the outcome. The last test
 * needs no app and exercises parsing and verifying of hash strings directly.
 */
#include "state/local_profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fakes/fake_app.h"
#include "fakes/small_disk.h"
#include "base/fs_util.h"
#include "state/password_hash.h"

namespace zv {
namespace {

using testing::FakeApp;
namespace ph = state::password_hash;
namespace fs = std::filesystem;

std::filesystem::path cred_path(FakeApp& f) { return f.data_dir() / "security" / "local-profile-credential.txt"; }

// Gathers the seals by parsing each ended line of the .jsonl files in the hot directory; with no
// directory yet the answer is empty. Directory order is unspecified, so back() is the newest seal
// only while a single such file is there.
std::vector<Json> chain(FakeApp& f) {
  std::vector<Json> out;
  auto dir = f.data_dir() / "vault" / "hot";
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".jsonl") continue;
    std::string text = fsx::read_file(e.path()).value();
    size_t start = 0;
    // Steps from line feed to line feed, so text after the last one is not parsed and would not be
    // counted. A line that is not JSON throws and fails the test.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(Json::parse(text.substr(start, nl - start)));
    }
  }
  return out;
}

TEST(ReadCredential, TrimsUnicodeWhiteSpaceAndRefusesWhatCannotBeRead) {
  FakeApp f;
  auto path = cred_path(f);
  EXPECT_EQ(state::local_profile::read_credential(f.app()).error(), "No local profile credential exists.");
  ASSERT_TRUE(fsx::create_dirs(path.parent_path()));
  // The ends hold a no-break space (C2 A0) and an ideographic space (E3 80 80) beside ASCII
  // blanks, so trimming ASCII alone would leave bytes around the hash.
  ASSERT_TRUE(fsx::atomic_write(path, "\xC2\xA0 $argon2id$x\n\t\xE3\x80\x80"));
  EXPECT_EQ(state::local_profile::read_credential(f.app()).value(), "$argon2id$x");
  // FF can occur nowhere in UTF-8; such a file is answered in the same words as a missing one.
  ASSERT_TRUE(fsx::atomic_write(path, "\xFF$argon2id$x"));
  EXPECT_EQ(state::local_profile::read_credential(f.app()).error(), "No local profile credential exists.");
}

TEST(LocalProfile, CreationRulesCountBytesAfterTrimming) {
  // An empty error marks the accepted case. Lengths are in bytes: " a " trims to one and is
  // refused, while a lone \xC3\xA9 is two and passes, as do four of them as an eight-byte
  // password. When both fields are too short, the name's error is the one given.
  struct Case {
    std::string name, password, error;
  } cases[] = {
      {" a ", "password", "Display name must be at least 2 characters."},
      {"\xE3\x80\x80 a\t", "password", "Display name must be at least 2 characters."},
      {"Ana", "1234567", "Password/Auth ID must be at least 8 characters."},
      {"", "1234567", "Display name must be at least 2 characters."},
      {std::string(129, 'a'), "password", "Display name must be at most 128 bytes."},
      {std::string(1 << 20, 'a'), "password", "Display name must be at most 128 bytes."},
      {" Ana\nBell ", "password", "Display name must not hold a control character."},
      {" \xC3\xA9 ", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    FakeApp f;
    auto r = f.call("create_local_profile", Json{{"request", {{"displayName", c.name}, {"password", c.password}}}});
    if (!c.error.empty()) {
      // The cut keeps the name of a mebibyte out of a failure message.
      ASSERT_FALSE(r) << c.name.substr(0, 40);
      EXPECT_EQ(r.error(), Json(c.error));
      // Even the data directory is absent, so the rules must run before anything is created or
      // sealed.
      EXPECT_FALSE(std::filesystem::exists(f.data_dir())) << "nothing may be touched";
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    const Json& profile = (*r)["state"]["profile"];
    EXPECT_EQ(profile["displayName"], "\xC3\xA9");
    EXPECT_EQ(profile["authStatus"], "consent_required");
    EXPECT_EQ(profile["hasLocalCredential"], true);
    EXPECT_EQ(profile["profileId"].get<std::string>().size(), 42u);
    EXPECT_EQ((*r)["seal"]["eventType"], "audit.profile.created");
    auto sealed = chain(f);
    ASSERT_EQ(sealed.size(), 1u);
    // The hash is taken over the trimmed name, two bytes of the four sent; hashing the request's
    // raw text would not match.
    EXPECT_EQ(sealed[0]["payloadHash"], state::audit_vault::hash_text("\xC3\xA9"));
    EXPECT_EQ(sealed[0]["authenticatorHash"], state::audit_vault::hash_text(profile["profileId"].get<std::string>()));
    EXPECT_EQ(sealed[0]["riskTier"], "medium");
    // The mask drops the file type bits. Only the owner may read the credential or enter its
    // directory.
    struct stat st {};
    ASSERT_EQ(::stat(cred_path(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(cred_path(f).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  FakeApp f;
  auto missing = f.call("create_local_profile", Json{{"request", {{"displayName", "Ana"}}}});
  EXPECT_EQ(missing.error(),
            Json("invalid args `request` for command `create_local_profile`: missing field `password`"));
}

TEST(LocalProfile, UnlockSealsEveryAttempt) {
  FakeApp f;
  auto created = f.call("create_local_profile", Json{{"request", {{"displayName", "Ana"}, {"password", " secret pw "}}}});
  ASSERT_TRUE(created) << created.error();
  std::string id = (*created)["state"]["profile"]["profileId"];

  // Passwords, unlike names, are not trimmed: the stored one has a space at each end, and losing
  // both or adding one more is a mismatch. The empty password is likewise a sealed failure, not a
  // refusal by the length rule.
  for (std::string wrong : {"secret pw", "", " secret pw  "}) {
    auto r = f.call("verify_local_profile", Json{{"request", {{"password", wrong}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Json("Password/Auth ID did not match this local profile."));
    auto last = chain(f).back();
    EXPECT_EQ(last["eventType"], "audit.auth.login_failed");
    EXPECT_EQ(last["approved"], false);
    // A failed attempt has the event's own name hashed as its payload, so nothing of the password
    // tried enters the chain.
    EXPECT_EQ(last["payloadHash"], state::audit_vault::hash_text("audit.auth.login_failed"));
    EXPECT_EQ(last["authenticatorHash"], state::audit_vault::hash_text(id));
    EXPECT_EQ(f.call("load_reze_zadado_state").value()["profile"]["authStatus"], "signed_out");
  }
  // A field the request does not know is ignored.
  auto ok = f.call("verify_local_profile", Json{{"request", {{"password", " secret pw "}, {"extra", 1}}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["state"]["profile"]["authStatus"], "signed_in_placeholder");
  EXPECT_EQ((*ok)["seal"]["eventType"], "audit.auth.login_success");
  EXPECT_EQ(chain(f).back()["approved"], true);
  // One seal for the creation, three for the failures and one for the success.
  EXPECT_EQ(chain(f).size(), 5u);

  // A second creation replaces the credential and the id; the old password fails.
  std::string first = fsx::read_file(cred_path(f)).value();
  auto again = f.call("create_local_profile", Json{{"request", {{"displayName", "Ana"}, {"password", " secret pw "}}}});
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["state"]["profile"]["profileId"], id);
  // The name and password are the same as before, yet the stored string differs.
  EXPECT_NE(fsx::read_file(cred_path(f)).value(), first);
}

TEST(LocalProfile, UnlockWithoutUsableCredentialTouchesNothing) {
  FakeApp f;
  auto none = f.call("verify_local_profile", Json{{"request", {{"password", "whatever1"}}}});
  EXPECT_EQ(none.error(), Json("No local profile credential exists."));
  EXPECT_TRUE(chain(f).empty());
  EXPECT_FALSE(std::filesystem::exists(f.data_dir() / "reze-zadado-state.json"));

  // A credential that is there but cannot be parsed is an error of its own, not a wrong password,
  // so no failed login is sealed for it.
  ASSERT_TRUE(fsx::create_dirs(cred_path(f).parent_path()));
  ASSERT_TRUE(fsx::atomic_write(cred_path(f), "not a phc"));
  auto bad = f.call("verify_local_profile", Json{{"request", {{"password", "whatever1"}}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get<std::string>().starts_with("Failed to parse local credential hash: ")) << bad.error();
  EXPECT_TRUE(chain(f).empty());
}

// An unlock on a full disk records nothing and its failure names the full
// disk (the lock screen tells the user so from that text); once space
// returns, the same password unlocks.
TEST(LocalProfile, UnlockOnAFullDiskNamesItAndRecordsNothing) {
  FakeApp f;
  testing::ScopedSmallDisk disk(f.data_dir(), 256 * 1024);
  if (!disk.ready()) GTEST_SKIP() << "a disk of its own needs root";
  namespace lp = state::local_profile;
  // The profile is created while there is still room; its seal is the one that the counts below
  // start from.
  ASSERT_TRUE(lp::create(f.app(), {"Ana", "secret pw"}));
  const fs::path state_file = f.data_dir() / "reze-zadado-state.json";
  const std::string state_before = fsx::read_file(state_file).value();

  disk.fill();
  // Right and wrong passwords must fail alike here, since either outcome has to be sealed before
  // it can be answered.
  for (const char* password : {"secret pw", "wrong password"}) {
    auto r = lp::verify(f.app(), {password});
    ASSERT_FALSE(r) << password;
    EXPECT_NE(r.error().find(fsx::os_error(ENOSPC)), std::string::npos) << r.error();
    EXPECT_EQ(chain(f).size(), 1u) << password;
    EXPECT_EQ(fsx::read_file(state_file).value(), state_before) << password;
  }

  disk.free_space();
  auto ok = lp::verify(f.app(), {"secret pw"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->seal.entry.event_type, "audit.auth.login_success");
  EXPECT_EQ(chain(f).size(), 2u);
  // The chain must still verify: a seal left half written by the failed attempts would break it.
  // An error counts as false.
  EXPECT_TRUE(state::audit_vault::verify(f.app()).value_or(false));
}

TEST(PasswordHash, VerifiesWithTheSettingsTheStringNames) {
  // A fixed salt makes the hash reproducible, so the cases can change the settings in front of it
  // and keep the same tail.
  std::vector<uint8_t> salt(16, 7);
  std::string made = ph::hash_with_salt("pw pw pw", salt).value();
  std::string salt_b64 = ph::b64_encode(salt.data(), salt.size());
  std::string tail = made.substr(made.find("$" + salt_b64));  // "$salt$hash"
  auto hash = ph::b64_decode(made.substr(made.rfind('$') + 1)).value();
  // Nine bytes of the true hash: a matching prefix must not pass as a match.
  std::string short_hash = ph::b64_encode(hash.data(), 9);
  struct Case {
    std::string phc;
    bool match;
  } cases[] = {
      {made, true},
      {"$argon2id$v=19" + tail, true},                     // absent m, t, p: 19456, 2, 1
      {"$argon2id$m=19456,t=2,p=1" + tail, true},          // absent version: 19
      {"$argon2id$v=19$t=2,m=19456" + tail, true},         // any parameter order
      {"$argon2id$v=16$m=19456,t=2,p=1" + tail, false},    // other version, other output
      {"$argon2i$v=19$m=19456,t=2,p=1" + tail, false},
      {"$argon2x$v=19$m=19456,t=2,p=1" + tail, false},
      {"$argon2id$v=18$m=19456,t=2,p=1" + tail, false},
      {"$argon2id$v=19$m=19456,t=2,p=1,x=1" + tail, false},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt_b64, false},  // no hash
      {"$argon2id$v=19$m=19456,t=2,p=1", false},               // no salt
      {"$argon2id$v=19$m=19456,t=0,p=1" + tail, false},
      {"$argon2id$v=19$m=7,t=2,p=1" + tail, false},
      // Costs beyond the cap are refused without being attempted.
      {"$argon2id$v=19$m=4194304,t=2,p=1" + tail, false},
      {"$argon2id$v=19$m=19456,t=4000000,p=1" + tail, false},
      {"$argon2id$v=19$m=19456,t=2,p=255" + tail, false},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt_b64 + "$" + short_hash, false},  // 9-byte output
  };
  for (const auto& c : cases) {
    auto parsed = ph::parse(c.phc);
    // Parsing judges the form alone. An unknown algorithm or version, a cost out of range or a
    // missing salt or hash still parses, and verify then answers false.
    ASSERT_TRUE(parsed) << c.phc << ": " << parsed.error();
    EXPECT_EQ(ph::verify(*parsed, "pw pw pw"), c.match) << c.phc;
  }
  // These break the form itself: no leading dollar sign, an upper-case name, a version that is no
  // number, a parameter given twice, a field too many and a hash that is not base64.
  for (std::string bad : std::vector<std::string>{"", "argon2id$v=19", "$ARGON2$v=19", "$argon2id$v=x" + tail, "$argon2id$v=19$m=1,m=2" + tail,
                          made + "$extra", "$argon2id$v=19$m=19456,t=2,p=1$" + salt_b64 + "$!!!"}) {
    EXPECT_FALSE(ph::parse(bad)) << bad;
  }
  // Hashing one password twice gives two strings, so a stored credential can be checked only
  // through verify, never by comparing strings.
  EXPECT_NE(ph::hash_new("pw pw pw").value(), ph::hash_new("pw pw pw").value());
}

}  // namespace
}  // namespace zv
