/*
 * Seals audit events through the command and reads them back from the vault's hot directory, to
 * pin what goes into the hash, what stays out and what a bad request or a failed write does. Each
 * test starts from the same valid request and adds or spoils fields. The answer carries hashes and
 * the stored line carries the payload; sealHash, present in both, ties them together.
 */
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "base/crypto.h"
#include "base/fs_util.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::FakeApp;

Json base_request() {
  return Json{{"eventType", "audit.ai_chat.send"},
              {"inferenceModel", "llama3:8b"},
              {"scrubberModel", "ZARN_PII_BUILTIN_v1"},
              {"routeDestination", "local"},
              {"userPiiBypass", false},
              {"injectionGuardModel", "protectai_deberta_prompt_injection_v2"}};
}

// The meta lines of today, oldest first.
std::vector<Json> meta_lines(FakeApp& f) {
  std::vector<Json> out;
  for (const auto& e : fs::directory_iterator(f.data_dir() / "vault" / "hot")) {
    // Other files may lie in this directory, so the name's start picks out the meta files.
    if (e.path().filename().string().rfind("audit-meta-", 0) != 0) continue;
    std::string text = *fsx::read_file(e.path());
    size_t pos = 0;
    while (pos < text.size()) {
      // Each line has to end in a newline, the last one too, since the next search starts one past
      // it.
      size_t nl = text.find('\n', pos);
      out.push_back(Json::parse(text.substr(pos, nl - pos)));
      pos = nl + 1;
    }
  }
  return out;
}

TEST(PrivacySeal, PayloadIsSortedHashedAndStoredAsMetaLine) {
  FakeApp f;
  Json req = base_request();
  req["injectionVerdict"] = "BENIGN";
  // Confidence is kept as a 32-bit float. The nearest one to 0.9 is 0.8999999761581421 when
  // written as a double, and that is the number in the hashed payload.
  req["injectionConfidence"] = 0.9;
  req["webSearchPayload"] = Json::parse(R"({"z":1,"a":{"y":true,"b":null}})");
  req["categoryCounts"] = {{"PHONE_E164", 1}, {"EMAIL", 2}};
  req["piiCount"] = 3;
  req["sessionId"] = nullptr;  // null counts as absent
  // Accepted in the request but absent from the payload below, so it does not affect payloadHash.
  req["riskTier"] = "medium";
  auto r = f.call("privacy_filter_seal_event", Json{{"request", req}});
  ASSERT_TRUE(r) << r.error();
  // Keys are sorted at each depth, EMAIL before PHONE_E164 and a before z, so the order in which a
  // caller filled the request cannot change the hash.
  const std::string payload =
      R"({"categoryCounts":{"EMAIL":2,"PHONE_E164":1},"inferenceModel":"llama3:8b","injectionConfidence":0.8999999761581421,"injectionGuardModel":"protectai_deberta_prompt_injection_v2","injectionVerdict":"BENIGN","piiCount":3,"routeDestination":"local","scrubberModel":"ZARN_PII_BUILTIN_v1","userPiiBypass":false,"webSearchPayload":{"a":{"b":null,"y":true},"z":1}})";
  EXPECT_EQ((*r)["payloadHash"], crypto::sha256_hex(payload));
  // The words "inference:" and "route:" go into the hash, so one name used in both roles gives two
  // different hashes.
  EXPECT_EQ((*r)["activeModelHash"], crypto::sha256_hex("inference:llama3:8b"));
  EXPECT_EQ((*r)["routeModelHash"], crypto::sha256_hex("route:local"));
  auto lines = meta_lines(f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["sealHash"], (*r)["sealHash"]);
  EXPECT_EQ(dump_sorted_compact(lines[0]["payload"]), payload);
}

TEST(PrivacySeal, GuardOffAndNonFiniteConfidenceStayOut) {
  FakeApp f;
  Json off = base_request();
  // Turning the guard off drops the verdict and the confidence along with the model's name, even
  // though the request has all three.
  off["injectionGuardModel"] = "INJECTION_GUARD_OFF";
  off["injectionVerdict"] = "BENIGN";
  off["injectionConfidence"] = 0.5;
  Json inf = base_request();
  // Finite as a double but far above the largest 32-bit float, about 3.4e38, so it becomes
  // infinite and is left out. The guard's name stays.
  inf["injectionConfidence"] = 1e300;
  ASSERT_TRUE(f.call("privacy_filter_seal_event", Json{{"request", off}}));
  ASSERT_TRUE(f.call("privacy_filter_seal_event", Json{{"request", inf}}));
  auto lines = meta_lines(f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(dump_sorted_compact(lines[0]["payload"]),
            R"({"inferenceModel":"llama3:8b","routeDestination":"local","scrubberModel":"ZARN_PII_BUILTIN_v1","userPiiBypass":false})");
  EXPECT_EQ(dump_sorted_compact(lines[1]["payload"]),
            R"({"inferenceModel":"llama3:8b","injectionGuardModel":"protectai_deberta_prompt_injection_v2","routeDestination":"local","scrubberModel":"ZARN_PII_BUILTIN_v1","userPiiBypass":false})");
}

TEST(PrivacySeal, RequestErrors) {
  FakeApp f;
  struct Case {
    std::function<void(Json&)> edit;
    std::string error;
  };
  // In the last case the manifest has an unknown key and lacks layerHash; the missing field is the
  // one reported.
  const std::vector<Case> cases = {
      {[](Json& j) { j.erase("routeDestination"); }, "missing field `routeDestination`"},
      {[](Json& j) { j["piiCount"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {[](Json& j) { j["categoryCounts"] = {{"EMAIL", 1.5}}; }, "invalid type: floating point `1.5`, expected u32"},
      {[](Json& j) {
         j["activeLayerManifest"] = {{"activeLayers", Json::array()}, {"disabledCategories", Json::array()},
                                     {"enabledParserOverlays", Json::array()}, {"extra", 1}};
       },
       "missing field `layerHash`"},
  };
  for (const auto& c : cases) {
    Json req = base_request();
    c.edit(req);
    auto r = f.call("privacy_filter_seal_event", Json{{"request", req}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `request` for command `privacy_filter_seal_event`: " + c.error);
  }
  EXPECT_FALSE(fs::exists(f.data_dir() / "vault" / "hot" / "audit-meta"));
}

TEST(PrivacySeal, FailedMetaLineKeepsTheSealAnswer) {
  FakeApp f;
  // Makes today's meta file, so that the loop below can learn its name.
  ASSERT_TRUE(f.call("privacy_filter_seal_event", Json{{"request", base_request()}}));
  // A directory where today's meta file belongs makes the append fail.
  fs::path meta;
  for (const auto& e : fs::directory_iterator(f.data_dir() / "vault" / "hot"))
    if (e.path().filename().string().rfind("audit-meta-", 0) == 0) meta = e.path();
  ASSERT_FALSE(meta.empty());
  fs::remove(meta);
  fs::create_directory(meta);
  auto r = f.call("privacy_filter_seal_event", Json{{"request", base_request()}});
  ASSERT_TRUE(r) << r.error();
  // The first event took position 0, so 1 shows that the second was chained although its meta line
  // could not be written.
  EXPECT_EQ((*r)["chainPosition"], 1);
}

}  // namespace
}  // namespace zv
