/*
 * Drives the provider key commands against a throwaway app and checks three things together: the
 * answer, the secret file on disk and the audit log. Requests go in through the app's command
 * dispatch, except where a test calls validate directly so that it can point the probe at a local
 * HTTP server. The audit log only grows within a test, so the number of lines and their positions
 * depend on the order of the calls before them. Several tests delete a secret file by hand, which
 * leaves an entry whose secret is gone, and then check how the commands react.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/provider_keys/provider_keys.h"
#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_http_server.h"
#include "services/provider_keys/store.h"
#include "services/secret_store/linux.h"
#include "state/audit_vault.h"

namespace zv::commands::provider_keys {
namespace {

using testing::audit_lines;
using testing::FakeApp;
using testing::FakeHttpServer;
using testing::HttpConnection;
using testing::HttpRequest;
namespace fs = std::filesystem;

// The commands take a single argument called `request`, which is why the argument errors checked
// below name it rather than a field.
Json req(Json fields) { return Json{{"request", std::move(fields)}}; }

// The profile is always p1, and secret_path and expect_seal rely on the same value. Tests that
// need another profile build their JSON by hand.
Json key(std::string provider, std::string name) {
  return Json{{"profileId", "p1"}, {"providerId", std::move(provider)}, {"keyName", std::move(name)}};
}

// Takes the key by value, so the caller's object stays without a secret.
Json with_secret(Json k, std::string secret) {
  k["secret"] = std::move(secret);
  return k;
}

// Builds the path with the store's own naming functions, so a test can delete or look for exactly
// the file the commands use. Deleting it leaves the key's entry in place.
fs::path secret_path(FakeApp& f, std::string_view provider, std::string_view name) {
  return services::secret_store::linux_store::secrets_dir_of(f.data_dir()) /
         services::secret_store::linux_store::secret_file_name(
             services::provider_keys::target_for_entry("p1", provider, name));
}

// What a seal of these commands holds besides its hash chain fields.
struct SealView {
  // The payload is kept here as plain text and hashed only when compared, while the route is
  // compared as it stands.
  std::string event, route, payload_text, risk;
  bool approved;
};

// The log holds only a hash of the payload, so the plain text is streamed into the failure message
// to show which one was expected. The authenticator is the hash of the profile id, hence the fixed
// p1.
void expect_seal(const Json& line, const SealView& s) {
  EXPECT_EQ(line["eventType"], s.event);
  EXPECT_EQ(line["routeModelHash"], s.route);
  EXPECT_EQ(line["payloadHash"], state::audit_vault::hash_text(s.payload_text)) << s.payload_text;
  EXPECT_EQ(line["riskTier"], s.risk);
  EXPECT_EQ(line["approved"], s.approved);
  EXPECT_EQ(line["authenticatorHash"], state::audit_vault::hash_text("p1"));
}

TEST(ProviderKeyCommands, ChangesAreSealedAndFailuresAreNot) {
  FakeApp f;
  auto set = f.call("provider_key_set", req(with_secret(key("openai", "main"), "sk-secret-1")));
  ASSERT_TRUE(set) << set.error();
  // A stored key has not been probed yet, so it starts as unknown with no time. Only a validation
  // fills these in.
  EXPECT_EQ((*set)["lastValidationStatus"], "unknown");
  EXPECT_TRUE((*set)["lastValidatedAtMs"].is_null());
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("openai", "spare"), "sk-secret-2"))));

  // Refusals seal nothing.
  EXPECT_EQ(f.call("provider_key_set", req(with_secret(key("openai", "main"), "x"))).error(), "duplicate_key_name");
  EXPECT_EQ(f.call("provider_key_active_set", req(key("openai", "nope"))).error(), "entry_not_found");
  EXPECT_EQ(f.call("provider_key_remove", req(key("openai", "nope"))).error(), "entry_not_found");
  // A clearing names no key, and its provider is held to the key rules too.
  for (auto [provider, error] : {std::pair{std::string(1 << 20, 'x'), "identifier_too_long"},
                                 std::pair{std::string("open:ai"), "identifier_contains_colon"}}) {
    EXPECT_EQ(f.call("provider_key_active_set", req(key(provider, ""))).error(), error);
  }
  // Only the two successful sets have sealed so far. The indexes used further down count on this.
  ASSERT_EQ(audit_lines(f.data_dir()).size(), 2u);

  auto active = f.call("provider_key_active_set", req(key("openai", "main")));
  ASSERT_TRUE(active);
  EXPECT_EQ(dump_compact(*active), R"({"profileId":"p1","providerId":"openai","keyName":"main"})");
  Json clear_null = key("openai", "main");
  // A clearing can be written three ways: a null name, an empty one or no name at all. All of them
  // answer null, but their seals differ, as lines[3] to lines[5] show.
  clear_null["keyName"] = nullptr;
  EXPECT_EQ(*f.call("provider_key_active_set", req(clear_null)), Json(nullptr));
  Json clear_empty = key("openai", "");
  EXPECT_EQ(*f.call("provider_key_active_set", req(clear_empty)), Json(nullptr));
  Json clear_absent = key("openai", "main");
  clear_absent.erase("keyName");
  EXPECT_EQ(*f.call("provider_key_active_set", req(clear_absent)), Json(nullptr));
  EXPECT_EQ(*f.call("provider_key_remove", req(key("openai", "spare"))), Json(nullptr));
  // Removing a key must delete its secret as well as its entry.
  EXPECT_FALSE(fs::exists(secret_path(f, "openai", "spare")));

  auto lines = audit_lines(f.data_dir());
  // Two sets, one activation, three clearings and one removal make seven; the refused calls in
  // between add nothing.
  ASSERT_EQ(lines.size(), 7u);
  expect_seal(lines[0], {"audit.provider.key_added", "openai", "p1:openai:main", "medium", true});
  expect_seal(lines[1], {"audit.provider.key_added", "openai", "p1:openai:spare", "medium", true});
  expect_seal(lines[2], {"audit.provider.active_key_set", "openai", "p1:openai:main", "low", true});
  expect_seal(lines[3], {"audit.provider.active_key_set", "openai", "p1:openai:(cleared)", "low", true});
  // An empty name is sealed as it was given, with nothing after the last colon, whereas a null or
  // absent one is sealed as (cleared).
  expect_seal(lines[4], {"audit.provider.active_key_set", "openai", "p1:openai:", "low", true});
  expect_seal(lines[5], {"audit.provider.active_key_set", "openai", "p1:openai:(cleared)", "low", true});
  expect_seal(lines[6], {"audit.provider.key_removed", "openai", "p1:openai:spare", "medium", true});
  // The shared prefix covers both secrets, so one search shows that neither was written to the
  // log.
  EXPECT_EQ(testing::audit_text(f.data_dir()).find("sk-secret"), std::string::npos);
}

TEST(ProviderKeyCommands, ListAndActiveSecret) {
  FakeApp f;
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("openai", "main"), "sk-1"))));
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("claude", "c"), "sk-2"))));
  ASSERT_TRUE(f.call("provider_key_active_set", req(key("claude", "c"))));

  auto list = f.call("provider_key_list_status", req(Json{{"profileId", "p1"}}));
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["entries"].size(), 2u);
  EXPECT_EQ(dump_compact((*list)["activeKeys"]), R"([{"profileId":"p1","providerId":"claude","keyName":"c"}])");
  EXPECT_EQ(dump_compact(*f.call("provider_key_list_status", req(Json{{"profileId", "other"}}))),
            R"({"entries":[],"activeKeys":[]})");

  auto secret = f.call("provider_key_get_active_secret", req(Json{{"profileId", "p1"}, {"providerId", "claude"}}));
  ASSERT_TRUE(secret);
  EXPECT_EQ(dump_compact(*secret), R"({"providerId":"claude","keyName":"c","secret":"sk-2"})");
  // openai does have a stored key here, but it was never made active, and having one is not
  // enough.
  EXPECT_EQ(f.call("provider_key_get_active_secret", req(Json{{"profileId", "p1"}, {"providerId", "openai"}})).error(),
            "no_active_key_for_provider");
  fs::remove(secret_path(f, "claude", "c"));
  EXPECT_EQ(f.call("provider_key_get_active_secret", req(Json{{"profileId", "p1"}, {"providerId", "claude"}})).error(),
            "secret_get_failed:No matching entry found in secure storage");
  // Neither read seals anything.
  EXPECT_EQ(audit_lines(f.data_dir()).size(), 3u);

  EXPECT_EQ(f.call("provider_key_list_status", req(Json{{"profileId", 5}})).error(),
            "invalid args `request` for command `provider_key_list_status`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(f.call("provider_key_set", req(key("openai", "x"))).error(),
            "invalid args `request` for command `provider_key_set`: missing field `secret`");
}

TEST(ProviderKeyCommands, PruneSealsOnlyWhatItDropped) {
  FakeApp f;
  // The first element spells out the pair type, and the bare braces after it convert to that type.
  for (auto [provider, name] : {std::pair{"openai", "a"}, {"claude", "b"}, {"xai", "c"}})
    ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key(provider, name), "s"))));
  auto clean = f.call("provider_key_prune_orphans", req(Json{{"profileId", "p1"}}));
  EXPECT_EQ(dump_compact(*clean), R"({"checked":3,"pruned":[],"kept":3})");
  // A prune that drops nothing adds no seal, so only the three sets are counted.
  EXPECT_EQ(audit_lines(f.data_dir()).size(), 3u);

  // The first and last keys lose their secrets and the middle one keeps its own, so the answer
  // must be three checked, two pruned and one kept.
  fs::remove(secret_path(f, "openai", "a"));
  fs::remove(secret_path(f, "xai", "c"));
  auto pruned = f.call("provider_key_prune_orphans", req(Json{{"profileId", "p1"}}));
  EXPECT_EQ(dump_compact(*pruned), R"({"checked":3,"pruned":["openai/a","xai/c"],"kept":1})");
  auto lines = audit_lines(f.data_dir());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3]["eventType"], "audit.provider.manifest_pruned");
  EXPECT_EQ(lines[3]["payloadHash"], state::audit_vault::hash_text("p1:openai/a,xai/c"));
  // Unlike the seals for a single key, which carry the provider as plain text, this one holds a
  // hash of a fixed route, since a prune can span several providers.
  EXPECT_EQ(lines[3]["routeModelHash"], state::audit_vault::hash_text("route:local"));
  EXPECT_EQ(lines[3]["riskTier"], "low");
}

TEST(ProviderKeyCommands, ChangeStandsWhenTheVaultCannotSeal) {
  FakeApp f;
  // A file where the audit folder should be makes every seal fail.
  fs::create_directories(f.data_dir() / "vault");
  std::ofstream(f.data_dir() / "vault" / "hot") << "not a folder";
  auto set = f.call("provider_key_set", req(with_secret(key("openai", "main"), "sk")));
  ASSERT_TRUE(set) << set.error();
  // The file on disk shows that the key was really stored, not just that the call answered
  // success.
  EXPECT_TRUE(fs::exists(secret_path(f, "openai", "main")));
}

// A provider fake that answers the probe with one scripted status and body.
FakeHttpServer answering(int status, std::string body = "") {
  // Status and body are captured by value because the handler runs after this function has
  // returned.
  return FakeHttpServer([status, body](const HttpRequest&, HttpConnection& c) { c.respond(status, body); });
}

TEST(ProviderKeyValidate, RecordsSealsAndAnswersWithTheStatus) {
  FakeApp f;
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("openai", "main"), "sk-valid"))));
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("xai", "x"), "xai-key"))));
  struct Case {
    std::string provider, name;
    int status;
    std::string body;
    std::string outcome;
  } cases[] = {
      {"openai", "main", 200, "", "reachable"},
      {"openai", "main", 401, "", "auth_failed"},
      {"openai", "main", 503, "", "unreachable"},
      {"xai", "x", 403, "No CREDITS left", "reachable"},
  };
  // Starts at the two key_added seals. Each validation must then add exactly one, whatever its
  // outcome.
  size_t seals = 2;
  for (const auto& c : cases) {
    auto server = answering(c.status, c.body);
    auto r = validate(f.app(), {"p1", c.provider, c.name}, {.origin = server.origin()});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["probeStatus"], c.status);
    EXPECT_EQ((*r)["entry"]["lastValidationStatus"], c.outcome);
    EXPECT_TRUE((*r)["entry"]["lastValidatedAtMs"].is_number_integer());
    auto lines = audit_lines(f.data_dir());
    ASSERT_EQ(lines.size(), ++seals);
    // The outcome is part of the sealed payload, for example p1:openai:main:auth_failed, and only
    // a reachable key is sealed as approved.
    expect_seal(lines.back(), {"audit.provider.key_validated", c.provider,
                               "p1:" + c.provider + ":" + c.name + ":" + c.outcome, "low", c.outcome == "reachable"});
  }
  auto listed = f.call("provider_key_list_status", req(Json{{"profileId", "p1"}}));
  // Entry 1 is the xai key. The openai key was last left unreachable by the 503, so mixing up the
  // two entries would fail here.
  EXPECT_EQ((*listed)["entries"][1]["lastValidationStatus"], "reachable");

  // No answer at all: unreachable, no status, still recorded and sealed.
  auto silent = validate(f.app(), {"p1", "openai", "main"}, {.origin = "http://127.0.0.1:1"});
  ASSERT_TRUE(silent);
  EXPECT_TRUE((*silent)["probeStatus"].is_null());
  EXPECT_EQ((*silent)["entry"]["lastValidationStatus"], "unreachable");
  EXPECT_EQ(audit_lines(f.data_dir()).back()["approved"], false);
  EXPECT_EQ(testing::audit_text(f.data_dir()).find("sk-valid"), std::string::npos);
}

TEST(ProviderKeyValidate, FailuresBeforeAndAfterTheProbe) {
  FakeApp f;
  // Counts the requests that reach the server, which tells a refusal before the probe from a
  // failure after it.
  int hits = 0;
  FakeHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    ++hits;
    c.respond(200);
  });
  // No secret: nothing is sent, recorded or sealed.
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("openai", "main"), "sk"))));
  fs::remove(secret_path(f, "openai", "main"));
  EXPECT_EQ(validate(f.app(), {"p1", "openai", "main"}, {.origin = server.origin()}).error(),
            "secret_get_failed:No matching entry found in secure storage");
  EXPECT_EQ(hits, 0);

  // A secret whose entry is gone: probed, then entry_not_found and no seal.
  services::secret_store::linux_store::KeyringLinuxStore(f.data_dir())
      .set(services::provider_keys::target_for_entry("p1", "openai", "ghost"), "sk");
  EXPECT_EQ(validate(f.app(), {"p1", "openai", "ghost"}, {.origin = server.origin()}).error(), "entry_not_found");
  EXPECT_EQ(hits, 1);

  // A key with a line break never reaches a header, and is not echoed.
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("openai", "nl"), "sk-abc\r\nX-Injected: 1"))));
  auto r = validate(f.app(), {"p1", "openai", "nl"}, {.origin = server.origin()});
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.error().get<std::string>().rfind("key_value_invalid:", 0), 0u);
  EXPECT_EQ(r.error().get<std::string>().find("sk-abc"), std::string::npos);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(audit_lines(f.data_dir()).size(), 2u);  // the two key_added seals
}

TEST(ProviderKeyValidate, DispatchedAsyncWithTheRealHostTable) {
  // An id outside the table is never sent anywhere: unreachable, no status.
  FakeApp f;
  // The capitals are accepted when the key is stored, but the id must match the host table exactly
  // to be probed.
  ASSERT_TRUE(f.call("provider_key_set", req(with_secret(key("OpenAI", "main"), "sk"))));
  auto r = f.call("provider_key_validate", req(key("OpenAI", "main")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["probeStatus"].is_null());
  EXPECT_EQ((*r)["entry"]["lastValidationStatus"], "unreachable");
  EXPECT_EQ(audit_lines(f.data_dir()).back()["payloadHash"],
            state::audit_vault::hash_text("p1:OpenAI:main:unreachable"));
}

}  // namespace
}  // namespace zv::commands::provider_keys
