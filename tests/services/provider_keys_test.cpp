/*
 * Exercises the store for provider keys, which keeps two things in step: a JSON manifest of
 * entries and active keys, and one secret file per key. The tests go from the identifier rules and
 * the manifest's format up to the operations that add, activate, validate, remove and prune keys.
 * Several of them delete or damage a secret file behind the store's back, or cap the file size, to
 * see how the two halves are reconciled. Changes run under a manifest lock that an exception
 * leaves poisoned, while reads work without it. Nothing is cached here, so a file edited by a test
 * is seen by the next call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "fakes/file_size_limit.h"
#include "fakes/temp_dir.h"
#include "base/fs_util.h"
#include "services/provider_keys/lookup.h"
#include "services/provider_keys/prune.h"
#include "services/provider_keys/store.h"
#include "services/secret_store/linux.h"

namespace zv::services::provider_keys {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Only builds the path. The vault folder comes from read_manifest, from a store operation or from
// write() below.
fs::path manifest_file(const TempDir& d) { return d.path() / "vault" / "provider-keys-manifest.json"; }

// Gets the name through the store's own functions, so a test that removes or damages this file
// hits exactly the one the store will look up.
fs::path secret_file(const TempDir& d, std::string_view p, std::string_view pr, std::string_view k) {
  return secret_store::linux_store::secrets_dir_of(d.path()) /
         secret_store::linux_store::secret_file_name(target_for_entry(p, pr, k));
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are on disk before the next read.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The cases that break two rules fix the order. "p:x" with an empty key name reports the empty
// one, so emptiness is checked before colons; 128 letters and a colon make 129 bytes but report
// the colon, so colons are checked before length. Only the key name must be printable ASCII: a
// space and "~" pass, while a tab, DEL and an accented letter fail, although accents are fine in
// the other two identifiers.
TEST(KeyIdentifiers, RulesInOrder) {
  std::string p128(128, 'p'), k64(64, 'k');
  struct Case {
    std::string profile, provider, key;
    std::string error;  // "" = accepted
  } cases[] = {
      {"p", "openai", "main", ""},
      {p128, std::string(64, 'o'), k64, ""},
      {"pröfile", "prövider", "main key ~", ""},
      {p128 + "p", "o", "k", "identifier_too_long"},
      {"p", std::string(65, 'o'), "k", "identifier_too_long"},
      {"p", "o", k64 + "k", "identifier_too_long"},
      {"", "o", "k", "identifier_empty"},
      {"p:x", "o", "", "identifier_empty"},
      {p128 + ":", "o", "k", "identifier_contains_colon"},
      {"p", "o", "a:b", "identifier_contains_colon"},
      {"p", "o", "tab\there", "key_name_unprintable"},
      {"p", "o", "caf\xc3\xa9", "key_name_unprintable"},
      {"p", "o", "del\x7f", "key_name_unprintable"},
  };
  for (const auto& c : cases) {
    auto st = validate_identifiers(c.profile, c.provider, c.key);
    EXPECT_EQ(st ? "" : st.error(), c.error) << c.profile << "|" << c.provider << "|" << c.key;
  }
}

// The prefix takes 25 of the 89 characters and leaves 64 for the part that depends on the
// identifiers. Both unequal cases join to the same text as the original, "p1openaimain", so they
// show that the borders between identifiers count. The last check shows that the same input gives
// the same target, without which a stored secret could not be found again.
TEST(KeyIdentifiers, TargetKeepsIdentifiersApart) {
  auto t = target_for_entry("p1", "openai", "main");
  EXPECT_EQ(t.size(), 89u);
  EXPECT_EQ(t.rfind("zarn-vantor/providers/v1/", 0), 0u);
  EXPECT_NE(t, target_for_entry("p", "1openai", "main"));
  EXPECT_NE(t, target_for_entry("p1", "openaimain", ""));
  EXPECT_EQ(t, target_for_entry("p1", "openai", "main"));
}

TEST(KeyManifestFile, ReadsDefaultsAndRefusesBrokenFiles) {
  TempDir d;
  // A missing file is not an error: it reads as an empty manifest of version 1. The read creates
  // the vault folder but does not write the file.
  auto m = read_manifest(d.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->schema_version, 1u);
  EXPECT_TRUE(m->entries.empty() && m->active_keys.empty());
  EXPECT_TRUE(fs::is_directory(d.path() / "vault"));
  EXPECT_FALSE(fs::exists(manifest_file(d)));
  // A file of zero bytes is accepted too, while whitespace alone is the first of the broken cases.
  write(manifest_file(d), "");
  EXPECT_TRUE(read_manifest(d.path()));

  // Left without its closing brace so that each case can add its own fields and close the object
  // itself.
  const std::string entry_head = R"({"profileId":"p","providerId":"o","keyName":"k")";
  struct Case {
    std::string text;
    std::string error_part;
  } broken[] = {
      {"  \n", "manifest_parse_failed:"},
      {R"({"entries":[)" + entry_head + R"(,"lastValidationStatus":"unknown"}]})", "missing field `createdAtMs`"},
      {R"({"entries":[)" + entry_head + R"(,"createdAtMs":1}]})", "missing field `lastValidationStatus`"},
      {R"({"entries":[)" + entry_head + R"(,"createdAtMs":1,"lastValidationStatus":"Reachable"}]})",
       "unknown variant `Reachable`"},
      {R"({"schemaVersion":1,"schemaVersion":2})", "duplicate field `schemaVersion`"},
      {R"({"schemaVersion":-1})", "manifest_parse_failed:"},
  };
  for (const auto& c : broken) {
    // No cache has to be cleared between cases, because read_manifest goes to the file each time.
    write(manifest_file(d), c.text);
    auto r = read_manifest(d.path());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().rfind("manifest_parse_failed:", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

// An unfamiliar version number is carried through a read and a write unchanged, while keys the
// reader does not know, "extra" and "x" here, are lost. A missing lastValidatedAtMs reads as no
// value and is written back as an explicit null.
TEST(KeyManifestFile, KeepsVersionDropsUnknownKeysAndWritesGoldenLayout) {
  TempDir d;
  write(manifest_file(d), R"({"schemaVersion":7,"extra":true,"entries":[{"profileId":"p1","providerId":"openai",)"
                          R"("keyName":"main","createdAtMs":5,"lastValidationStatus":"reachable","x":1}]})");
  auto m = read_manifest(d.path());
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->entries[0].last_validated_at_ms);
  m->active_keys.push_back({"p1", "openai", "main"});
  ASSERT_TRUE(write_manifest(d.path(), *m));
  EXPECT_EQ(*fsx::read_file(manifest_file(d)), R"({
  "schemaVersion": 7,
  "entries": [
    {
      "profileId": "p1",
      "providerId": "openai",
      "keyName": "main",
      "createdAtMs": 5,
      "lastValidatedAtMs": null,
      "lastValidationStatus": "reachable"
    }
  ],
  "activeKeys": [
    {
      "profileId": "p1",
      "providerId": "openai",
      "keyName": "main"
    }
  ]
})");
  // Nothing but the manifest is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path() / "vault"), fs::directory_iterator()), 1);
}

TEST(KeyOperations, SetChecksLimitsAndKeepsSecretOutOfManifest) {
  TempDir d;
  using namespace lookup;
  // Bracketing the call between two clock readings checks the timestamp without depending on its
  // exact value.
  int64_t before = now_ms();
  auto e = set_provider_key(d.path(), "p1", "openai", "k1", "sk-one");
  ASSERT_TRUE(e) << e.error();
  EXPECT_GE(e->created_at_ms, before);
  EXPECT_LE(e->created_at_ms, now_ms());
  EXPECT_FALSE(e->last_validated_at_ms);
  EXPECT_EQ(e->last_validation_status, ValidationStatus::Unknown);
  // Adding a key does not make it active; that takes a separate set_active_key.
  EXPECT_TRUE(list_active_keys_for_profile(d.path(), "p1")->empty());

  // "K1" is accepted beside "k1", so key names are compared with case. Together they bring this
  // provider to four keys.
  for (auto name : {"k2", "k3", "K1"}) ASSERT_TRUE(set_provider_key(d.path(), "p1", "openai", name, "s"));
  // The provider is already full, yet a repeated name reports the duplicate: that check comes
  // before the limit.
  EXPECT_EQ(set_provider_key(d.path(), "p1", "openai", "k1", "s").error(), "duplicate_key_name");
  // Four keys are the limit for one provider within one profile. The next two calls succeed
  // because another provider, or another profile, has a count of its own.
  EXPECT_EQ(set_provider_key(d.path(), "p1", "openai", "k5", "s").error(), "max_keys_reached");
  EXPECT_TRUE(set_provider_key(d.path(), "p1", "claude", "k5", "s"));
  EXPECT_TRUE(set_provider_key(d.path(), "p2", "openai", "k5", "s"));
  EXPECT_EQ(set_provider_key(d.path(), "p1", "xai", "k", "").error(), "key_value_empty");
  EXPECT_EQ(set_provider_key(d.path(), "p1", "xai", "", "s").error(), "identifier_empty");

  // Four keys of the first provider and one of the second; the refused calls added nothing.
  EXPECT_EQ(list_provider_keys_for_profile(d.path(), "p1")->size(), 5u);
  EXPECT_EQ(*get_provider_key(d.path(), "p1", "openai", "k1"), "sk-one");
  EXPECT_EQ(fsx::read_file(manifest_file(d))->find("sk-one"), std::string::npos);
}

TEST(KeyOperations, FailedManifestWriteTakesTheSecretBackOut) {
  TempDir d;
  // Creates the vault folder beforehand, so that the only obstacle below is the size limit.
  ASSERT_TRUE(read_manifest(d.path()));
  Result<KeyManifestEntry> r;
  {
    // Room for the 30-byte secret blob, not for the manifest.
    testing::ScopedFileSizeLimit limit(100);
    // The small secret fits under the limit and the manifest does not, so the call fails between
    // its two writes. The secret must then be deleted again, or it would stay on disk with no
    // entry that leads to it.
    r = lookup::set_provider_key(d.path(), "p1", "openai", "k1", "sk");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("manifest_tmp_write_failed:", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(manifest_file(d)));
  EXPECT_FALSE(fs::exists(secret_file(d, "p1", "openai", "k1")));
}

// Each provider has at most one active key per profile. Activating "b" replaces "a" and puts the
// new reference at the end, so the list is "c" and then "b".
TEST(KeyOperations, ActivationAndRemoval) {
  TempDir d;
  using namespace lookup;
  for (auto name : {"a", "b"}) ASSERT_TRUE(set_provider_key(d.path(), "p1", "openai", name, "s"));
  ASSERT_TRUE(set_provider_key(d.path(), "p1", "claude", "c", "s"));
  ASSERT_TRUE(set_active_key(d.path(), "p1", "openai", "a"));
  ASSERT_TRUE(set_active_key(d.path(), "p1", "claude", "c"));
  ASSERT_TRUE(set_active_key(d.path(), "p1", "openai", "b"));
  auto active = *list_active_keys_for_profile(d.path(), "p1");
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].provider_id, "claude");
  EXPECT_EQ(active[1].key_name, "b");
  // The key exists, but under p1; a lookup never crosses profiles.
  EXPECT_EQ(set_active_key(d.path(), "p2", "openai", "a").error(), "entry_not_found");

  // Removing a non-active key leaves the active reference.
  ASSERT_TRUE(remove_provider_key(d.path(), "p1", "openai", "a"));
  EXPECT_FALSE(fs::exists(secret_file(d, "p1", "openai", "a")));
  EXPECT_EQ(list_active_keys_for_profile(d.path(), "p1")->size(), 2u);
  EXPECT_EQ(get_provider_key(d.path(), "p1", "openai", "a").error(),
            "secret_get_failed:No matching entry found in secure storage");
  // Removing the active key removes its reference; a secret already gone is fine.
  fs::remove(secret_file(d, "p1", "openai", "b"));
  // The secret was deleted by hand just above. Removal treats that as already done, so an entry
  // whose secret has vanished can still be cleaned up.
  ASSERT_TRUE(remove_provider_key(d.path(), "p1", "openai", "b"));
  EXPECT_EQ(list_active_keys_for_profile(d.path(), "p1")->size(), 1u);
  EXPECT_EQ(remove_provider_key(d.path(), "p1", "openai", "b").error(), "entry_not_found");

  // Clearing when nothing is active does not rewrite the file.
  auto before = fs::last_write_time(manifest_file(d));
  // The text alone would not reveal a rewrite with identical contents, so the modification time is
  // compared as well.
  auto text = *fsx::read_file(manifest_file(d));
  ASSERT_TRUE(clear_active_key(d.path(), "p1", "openai"));
  EXPECT_EQ(*fsx::read_file(manifest_file(d)), text);
  EXPECT_EQ(fs::last_write_time(manifest_file(d)), before);
  ASSERT_TRUE(clear_active_key(d.path(), "p1", "claude"));
  EXPECT_TRUE(list_active_keys_for_profile(d.path(), "p1")->empty());
  EXPECT_EQ(clear_active_key(d.path(), "", "claude").error(), "identifier_empty");

  // A damaged secret reads as a decrypt failure.
  std::ofstream(secret_file(d, "p1", "claude", "c"), std::ios::binary) << std::string(40, 'x');
  // The file is present but unreadable, which must be told apart from the "No matching entry" text
  // for a key that has no secret.
  EXPECT_EQ(get_provider_key(d.path(), "p1", "claude", "c").error(), "secret_get_failed:decrypt_failed");
}

// Two keys of the same provider differ only in name, so a match on profile and provider alone
// would mark the wrong entry or both. The list keeps the order in which keys were added, which is
// why index 0 is "a".
TEST(KeyOperations, RecordValidationTouchesOneEntry) {
  TempDir d;
  using namespace lookup;
  ASSERT_TRUE(set_provider_key(d.path(), "p1", "openai", "a", "s"));
  ASSERT_TRUE(set_provider_key(d.path(), "p1", "openai", "b", "s"));
  auto e = record_validation_result(d.path(), "p1", "openai", "b", ValidationStatus::AuthFailed);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->last_validated_at_ms);
  auto list = *list_provider_keys_for_profile(d.path(), "p1");
  EXPECT_EQ(list[0].last_validation_status, ValidationStatus::Unknown);
  EXPECT_FALSE(list[0].last_validated_at_ms);
  EXPECT_EQ(list[1].last_validation_status, ValidationStatus::AuthFailed);
  EXPECT_EQ(record_validation_result(d.path(), "p1", "openai", "c", ValidationStatus::Reachable).error(),
            "entry_not_found");
}

TEST(KeyOperations, PruneDropsOnlyMissingSecrets) {
  TempDir d;
  using namespace lookup;
  for (auto [provider, name] : {std::pair{"openai", "a"}, {"openai", "b"}, {"claude", "c"}, {"xai", "d"}})
    ASSERT_TRUE(set_provider_key(d.path(), "p1", provider, name, "s"));
  // Has the same provider and key name as an entry of p1, so only the profile tells the two apart.
  ASSERT_TRUE(set_provider_key(d.path(), "p2", "openai", "a", "s"));
  ASSERT_TRUE(set_active_key(d.path(), "p1", "openai", "b"));

  // With every secret in place, a first run must change nothing.
  auto clean = prune::prune_orphaned_manifest_entries(d.path(), "p1");
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->checked, 4u);
  EXPECT_EQ(clean->kept, 4u);
  EXPECT_TRUE(clean->pruned.empty());

  // This is the active key, so pruning it has to drop the active reference as well; the empty
  // active list at the end checks that.
  fs::remove(secret_file(d, "p1", "openai", "b"));
  fs::remove(secret_file(d, "p1", "xai", "d"));
  fs::remove(secret_file(d, "p2", "openai", "a"));  // another profile: untouched
  // A damaged secret is still there, so its entry is kept and the failed probe is logged. Only a
  // definite "not found" may drop an entry, otherwise a passing read error would lose a key.
  std::ofstream(secret_file(d, "p1", "claude", "c"), std::ios::binary) << "damaged-damaged-damaged-damaged";
  ::testing::internal::CaptureStderr();
  auto r = prune::prune_orphaned_manifest_entries(d.path(), "p1");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  // The counts add up: of four entries checked, "b" and "d" are pruned, while "a" and the damaged
  // "c" are kept.
  EXPECT_EQ(r->checked, 4u);
  EXPECT_EQ(r->kept, 2u);
  EXPECT_EQ(r->pruned, (std::vector<std::string>{"openai/b", "xai/d"}));
  // The ids the page gave are quoted, as every text from outside in a log line.
  EXPECT_NE(err.find(R"([prune] keeping entry "claude"/"c" -- vault probe returned non-NotFound error: )"
                     "secret_read_failed:decrypt_failed\n"),
            std::string::npos);
  EXPECT_NE(err.find(R"([prune] profile="p1" checked=4 pruned=2 kept=2)" "\n"), std::string::npos);
  EXPECT_EQ(list_provider_keys_for_profile(d.path(), "p1")->size(), 2u);
  EXPECT_TRUE(list_active_keys_for_profile(d.path(), "p1")->empty());
  // The entry of p2 survives although its secret is gone, since pruning looks at the one profile
  // it was given.
  EXPECT_EQ(list_provider_keys_for_profile(d.path(), "p2")->size(), 1u);
}

// All threads change the same manifest file, and each change reads it, edits it and writes it
// back. Without a lock around the whole cycle, one thread would overwrite another's entry and the
// counts at the end would fall short of 8.
TEST(KeyOperations, ConcurrentChangesAreAllKept) {
  TempDir d;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The rest is captured by reference, which holds because the threads are joined before those
    // objects go away. A provider per thread keeps the key limit and the duplicate check out of
    // play.
    threads.emplace_back([&, i] {
      std::string provider = "provider" + std::to_string(i);
      if (!lookup::set_provider_key(d.path(), "p1", provider, "k", "s")) ++failures;
      if (!lookup::set_active_key(d.path(), "p1", provider, "k")) ++failures;
      if (!lookup::record_validation_result(d.path(), "p1", provider, "k", ValidationStatus::Reachable)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto entries = *lookup::list_provider_keys_for_profile(d.path(), "p1");
  EXPECT_EQ(entries.size(), static_cast<size_t>(kThreads));
  for (const auto& e : entries) EXPECT_EQ(e.last_validation_status, ValidationStatus::Reachable);
  EXPECT_EQ(lookup::list_active_keys_for_profile(d.path(), "p1")->size(), static_cast<size_t>(kThreads));
}

// The same failure is worded differently for get and set. A kind that does not belong to the
// operation, such as a write failure during a get, is marked as such in the text, while a backend
// error reads the same both ways.
TEST(KeyOperations, SecretErrorTexts) {
  using K = secret_store::SecretError::Kind;
  struct Case {
    K kind;
    std::string get, set;
  } cases[] = {
      {K::NotFound, "secret_get_failed:No matching entry found in secure storage",
       "secret_set_failed:unexpected_notfound_on_set"},
      {K::WriteFailed, "secret_get_failed:write_during_get:d", "secret_set_failed:d"},
      {K::ReadFailed, "secret_get_failed:d", "secret_set_failed:read_during_set:d"},
      {K::DeleteFailed, "secret_get_failed:delete_during_get:d", "secret_set_failed:delete_during_set:d"},
      {K::BackendError, "secret_backend_error:d", "secret_backend_error:d"},
      {K::InvalidInput, "secret_get_failed:d", "secret_set_failed:d"},
  };
  for (const auto& c : cases) {
    // NotFound is given no detail because its expected texts are fixed; the other kinds must pass
    // "d" through.
    secret_store::SecretError e{c.kind, c.kind == K::NotFound ? "" : "d"};
    EXPECT_EQ(secret_err_to_get_error_string(e), c.get);
    EXPECT_EQ(secret_err_to_set_error_string(e), c.set);
  }
}

TEST(KeyOperations, PoisonedLockRefusesLaterChanges) {
  TempDir d;
  // The exception must reach the caller and also mark the lock as poisoned, since a change that
  // broke off halfway may have left things inconsistent.
  EXPECT_THROW(with_manifest_lock(d.path(), []() -> Status { throw std::runtime_error("broken invariant"); }),
               std::runtime_error);
  // The refusal comes before the secret is stored, as the absent secrets folder shows.
  EXPECT_EQ(lookup::set_provider_key(d.path(), "p1", "openai", "k", "s").error(), "manifest_lock_poisoned");
  EXPECT_FALSE(fs::exists(d.path() / "secrets"));
  // Reads take no lock and still work.
  EXPECT_TRUE(lookup::list_provider_keys_for_profile(d.path(), "p1"));
  manifest_poisoned().store(false);  // this process's other tests need the lock back
}

}  // namespace
}  // namespace zv::services::provider_keys
