#include "shell/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "fakes/fake_http_server.h"
#include "shell/minisign.h"

namespace zv::shell {
namespace {

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signer of our own making, so the tests need no fixed secret key.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

  Signer() {
    EXPECT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(pk, sk);
  }

  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" +
           b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
  }

  std::string sign(std::string_view data, bool prehash, std::string trusted = "timestamp:1 file:zv") const {
    std::string message(data);
    if (prehash) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string sig_s(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string bound = sig_s + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), sk);
    return "untrusted comment: signature\n" + b64(std::string(prehash ? "ED" : "Ed") + key_id + sig_s) +
           "\ntrusted comment: " + trusted + "\n" +
           b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
};

TEST(Minisign, AcceptsOnlyTheSignedBytesUnderTheRightKey) {
  Signer signer, other;
  const std::string data = "release bytes";
  for (bool prehash : {true, false}) {
    std::string sig = signer.sign(data, prehash);
    auto trusted = minisign::verify(signer.public_key_file(), sig, data);
    ASSERT_TRUE(trusted) << prehash;
    EXPECT_EQ(*trusted, "timestamp:1 file:zv");
    EXPECT_FALSE(minisign::verify(signer.public_key_file(), sig, data + "!")) << prehash;
    EXPECT_FALSE(minisign::verify(other.public_key_file(), sig, data)) << prehash;
  }
  // A trusted comment changed after signing breaks the global signature.
  std::string sig = signer.sign(data, true);
  auto pos = sig.find("timestamp:1");
  std::string edited = sig;
  edited.replace(pos, 11, "timestamp:2");
  auto r = minisign::verify(signer.public_key_file(), edited, data);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("signature"), std::string::npos);
  // Another key with the same id is caught by the signature, not the id.
  other.key_id = signer.key_id;
  EXPECT_FALSE(minisign::verify(other.public_key_file(), sig, data));
  for (const char* junk : {"", "untrusted comment: x\n", "a\nb\nc\nd\n"}) {
    EXPECT_FALSE(minisign::verify(signer.public_key_file(), junk, data)) << junk;
  }
}

TEST(Updater, VerifiesAReleaseAgainstTheConfiguredKey) {
  Signer signer;
  const std::string bound = "timestamp:1 version:1.2.0 platform:linux-x86_64";
  updater::Release r{"1.2.0", {}, {}, "https://example.invalid/zv", b64(signer.sign("binary", true, bound))};
  EXPECT_TRUE(updater::verify_release(r, b64(signer.public_key_file()), "binary"));
  auto bad = updater::verify_release(r, b64(signer.public_key_file()), "binarY");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("signature verification failed"));
  r.signature = "***";
  EXPECT_FALSE(updater::verify_release(r, b64(signer.public_key_file()), "binary"));
}

// A valid signature of another release (an older build served as the newer
// version, or another platform's build) is refused as a signature failure.
TEST(Updater, AcceptsOnlyTheReleaseTheSignatureNames) {
  Signer signer;
  struct Case {
    const char* trusted;
    bool accepted;
  } cases[] = {
      {"version:1.2.0 platform:linux-x86_64", true},
      {"timestamp:1700000000\tfile:zv hashed platform:linux-x86_64 version:v1.2.0", true},
      {"version:1.1.0 platform:linux-x86_64", false},
      {"version:1.2.0 platform:windows-x86_64", false},
      {"version:1.2.0", false},
      {"platform:linux-x86_64", false},
      {"version:1.2.0 version:1.1.0 platform:linux-x86_64", false},
      {"version:1.2.0 platform:linux-x86_64 platform:windows-x86_64", false},
      {"version:1.2.0-rc.1 platform:linux-x86_64", false},
      {"version:1.2.00 platform:linux-x86_64", false},
      {"zarn-vantor 1.2.0 linux-x86_64", false},
      {"", false},
  };
  for (const auto& c : cases) {
    updater::Release r{"1.2.0", {}, {}, "https://example.invalid/zv", b64(signer.sign("binary", true, c.trusted))};
    auto got = updater::verify_release(r, b64(signer.public_key_file()), "binary");
    EXPECT_EQ(bool(got), c.accepted) << c.trusted;
    if (!got) { EXPECT_TRUE(got.error().starts_with("signature verification failed")) << got.error(); }
  }
}

TEST(Updater, FindsANewerReleaseForThisPlatform) {
  auto manifest = [](const char* version, Json platforms) {
    return Json{{"version", version}, {"notes", "Fixes"}, {"pub_date", "2025-01-02T03:04:05Z"}, {"platforms", platforms}};
  };
  Json linux_release = {{"linux-x86_64", {{"url", "https://example.invalid/zv-1.2.0"}, {"signature", "c2ln"}}}};

  auto newer = updater::newer_release(manifest("v1.2.0", linux_release), "1.1.0");
  ASSERT_TRUE(newer);
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "1.2.0");
  EXPECT_EQ((*newer)->notes, "Fixes");
  EXPECT_EQ((*newer)->pub_date, "2025-01-02T03:04:05Z");

  for (const char* same_or_older : {"1.1.0", "1.0.9", "1.1.0-rc.1"}) {
    auto r = updater::newer_release(manifest(same_or_older, linux_release), "1.1.0");
    ASSERT_TRUE(r) << same_or_older;
    EXPECT_FALSE(*r) << same_or_older;
  }
  struct Bad {
    Json manifest;
    const char* error_part;
  } bad[] = {
      {Json::array(), "not a JSON object"},
      {Json{{"notes", "x"}}, "lacks a version"},
      {manifest("next", linux_release), "not a semantic version"},
      {manifest("1.2.0", Json{{"windows-x86_64", linux_release["linux-x86_64"]}}), "no release for platform"},
      {manifest("1.2.0", Json{{"linux-x86_64", {{"url", "http://example.invalid/zv"}, {"signature", "c2ln"}}}}),
       "not an https URL"},
      {manifest("1.2.0", Json{{"linux-x86_64", {{"url", "https://example.invalid/zv"}}}}), "lacks the release signature"},
      {manifest("1.2.0", Json{{"linux-x86_64", {{"url", "https://example.invalid/zv"}, {"signature", 5}}}}),
       "lacks the release signature"},
      {manifest("1.2.0", Json{{"linux-x86_64", {{"url", 5}, {"signature", "c2ln"}}}}), "not an https URL"},
      {manifest("1.2.0", Json{{"linux-x86_64", {{"url", Json::array()}, {"signature", nullptr}}}}), "not an https URL"},
  };
  for (const auto& b : bad) {
    auto r = updater::newer_release(b.manifest, "1.1.0");
    ASSERT_FALSE(r) << b.manifest.dump();
    EXPECT_NE(r.error().find(b.error_part), std::string::npos) << r.error();
  }
}

// With nothing listening (or no network at all) a check fails with a
// network error the interface can classify, and never hangs.
TEST(Updater, UnreachableServerFailsAsANetworkError) {
  auto r = updater::https_get("https://127.0.0.1:9/latest.json", "the update manifest", 1024);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("network error while fetching the update manifest: ")) << r.error();
  auto plain = updater::https_get("http://127.0.0.1:9/latest.json", "the update manifest", 1024);
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("only https"), std::string::npos);
}

// A release announced as larger than the limit is refused from its head,
// before any of its body is read; one that grows past the limit unannounced
// is cut off there. A version of any length is quoted only in part.
TEST(Updater, DownloadsAndQuotedTextsStayBounded) {
  testing::FakeHttpServer announced([](const testing::HttpRequest&, testing::HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1138166333\r\n\r\n" + std::string(4096, 'x'));
    c.hold(30000);
  });
  testing::FakeHttpServer growing([](const testing::HttpRequest&, testing::HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 48 && c.write(std::string(64 * 1024, 'y')); ++i) {
    }
  });
  const std::size_t limit = 1 << 20;
  struct Case {
    const testing::FakeHttpServer& server;
    std::string error;
  } cases[] = {
      {announced, "network error while fetching the update: the answer is announced as 1138166333 bytes, more than "
                  "the 1048576-byte limit"},
      {growing, "network error while fetching the update: the answer is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    http::HttpRequest request;
    request.url = c.server.origin() + "/zv";
    request.stall_timeout_s = 60;
    std::size_t handed_over = 0;
    updater::FetchProgress progress{nullptr, [&](std::size_t n) { handed_over += n; }};
    auto r = updater::fetch_limited(request, "the update", limit, progress);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_LE(handed_over, limit);
  }

  Json manifest = {{"version", std::string(100000, '9')},
                   {"platforms", {{"linux-x86_64", {{"url", "https://example.invalid/zv"}, {"signature", "c2ln"}}}}}};
  auto r = updater::newer_release(manifest, "1.1.0");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("update manifest version is not a semantic version: 999")) << r.error().substr(0, 80);
  EXPECT_LT(r.error().size(), 200u);
  EXPECT_NE(r.error().find("(100000 bytes)"), std::string::npos);
}

}  // namespace
}  // namespace zv::shell
