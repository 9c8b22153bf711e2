#include "shell/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/fs_util.h"
#include "fakes/fake_app.h"
#include "fakes/fake_http_server.h"
#include "fakes/held_workers.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "shell/minisign.h"
#include "shell/plugin.h"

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
  // Data handed over in pieces checks as the same data whole; a plain
  // signature (which Ed25519 can only check over data held whole) is
  // refused for data beyond its limit instead of holding it.
  for (bool prehash : {true, false}) {
    auto v = minisign::Verifier::open(signer.public_key_file(), signer.sign(data, prehash));
    ASSERT_TRUE(v);
    for (std::size_t at = 0; at < data.size(); at += 3) ASSERT_TRUE(v->update(std::string_view(data).substr(at, 3)));
    EXPECT_TRUE(v->finish()) << prehash;
  }
  const std::string mib(1 << 20, 'm');
  auto plain = minisign::Verifier::open(signer.public_key_file(), signer.sign(data, false));
  ASSERT_TRUE(plain);
  Status fed;
  for (std::size_t i = 0; fed && i <= minisign::kPlainSignatureLimit / mib.size(); ++i) fed = plain->update(mib);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "signature verification failed: data over 64 MiB needs a prehashed signature");
  EXPECT_FALSE(plain->finish());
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
    auto r = updater::fetch_to_file(request, "the update", limit, progress);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_LE(handed_over, limit);
  }

  Json manifest = {{"version", std::string(100000, '9')},
                   {"platforms", {{"linux-x86_64", {{"url", "https://example.invalid/zv"}, {"signature", "c2ln"}}}}}};
  auto r = updater::newer_release(manifest, "1.1.0");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("update manifest version is not a semantic version: 999")) << r.error().substr(0, 80);
  EXPECT_LT(r.error().size(), 300u);
  EXPECT_NE(r.error().find("(100000 bytes)"), std::string::npos);
}

namespace fs = std::filesystem;

// The descriptors of this process open on files in `dir` (named or not).
std::vector<int> fds_into(const fs::path& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with(dir.string() + "/")) out.push_back(std::stoi(entry.path().filename()));
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A release is written to a file of the process's own as it arrives (each
// chunk is in the file by the time the next is handed over, and nothing in
// the temporary folder has a name), is checked from that file, and is gone
// with it; a download that fails leaves no file behind, named or open. An
// error answer, however long its body, ends the download at its head: none
// of its body is kept, and the failure names its status.
TEST(Updater, AReleaseGoesToAFileAsItArrivesAndGoesWithIt) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  Signer signer;
  std::string release(3 << 20, '\0');
  for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 131 + (i >> 12));
  const std::size_t limit = 4 << 20;
  testing::FakeHttpServer server([&](const testing::HttpRequest& req, testing::HttpConnection& c) {
    if (req.target == "/whole") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release.size()) + "\r\nConnection: close\r\n\r\n");
      for (std::size_t at = 0; at < release.size() && c.write(std::string_view(release).substr(at, 256 << 10));)
        at += 256 << 10;
    } else if (req.target == "/endless") {
      c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      while (c.write(std::string(256 << 10, 'y'))) {
      }
    } else if (req.target == "/endless-error") {
      c.write("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
      while (c.write(std::string(256 << 10, 'e'))) {
      }
    } else if (req.target == "/dropped") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release.size()) + "\r\nConnection: close\r\n\r\n");
      c.write(std::string_view(release).substr(0, 1 << 20));
    } else {
      c.respond(500, "broken");
    }
  });
  struct Case {
    std::string path;
    std::string error;  // empty: received whole
    bool body_read = true;
  } cases[] = {
      {"/whole", ""},
      {"/endless", "network error while fetching the update: the answer is larger than 4194304 bytes"},
      {"/dropped", "network error while fetching the update: "},
      {"/broken", "network error while fetching the update: the server answered HTTP 500 Internal Server Error", false},
      {"/endless-error", "network error while fetching the update: the server answered HTTP 500 Internal Server Error",
       false},
  };
  for (const auto& c : cases) {
    http::HttpRequest request;
    request.url = server.origin() + c.path;
    request.stall_timeout_s = 60;
    std::uint64_t handed_over = 0;
    std::vector<std::string> faults;
    updater::FetchProgress progress{nullptr, [&](std::size_t n) {
      handed_over += n;
      auto open = fds_into(tmp.path());
      struct stat st {};
      if (!fs::is_empty(tmp.path())) faults.push_back("a named file in the temporary folder");
      if (open.size() != 1 || ::fstat(open[0], &st) != 0) {
        faults.push_back("not one file open in the temporary folder");
      } else if (static_cast<std::uint64_t>(st.st_size) != handed_over || st.st_nlink != 0 ||
                 (st.st_mode & 07777) != 0600) {
        faults.push_back("file of " + std::to_string(st.st_size) + " bytes after " + std::to_string(handed_over));
      }
    }};
    {
      auto file = updater::fetch_to_file(request, "the update", limit, progress);
      EXPECT_TRUE(faults.empty()) << c.path << ": " << faults.front();
      EXPECT_EQ(handed_over > 0, c.body_read) << c.path << ": " << handed_over;
      if (!c.error.empty()) {
        ASSERT_FALSE(file.has_value()) << c.path;
        EXPECT_TRUE(file.error().starts_with(c.error)) << c.path << ": " << file.error();
        if (!c.body_read) {
          EXPECT_EQ(file.error(), c.error);
        }
      } else {
        ASSERT_TRUE(file.has_value()) << c.path << ": " << file.error();
        EXPECT_EQ(file->size(), release.size());
        std::string back;
        ASSERT_TRUE(file->read([&](std::string_view piece) -> Status {
          EXPECT_LE(piece.size(), std::size_t(1) << 20);
          back.append(piece);
          return {};
        }));
        EXPECT_TRUE(back == release);
        updater::Release r{"1.2.0", {}, {}, "https://example.invalid/zv",
                           b64(signer.sign(release, true, "version:1.2.0 platform:linux-x86_64"))};
        EXPECT_TRUE(updater::verify_release(r, b64(signer.public_key_file()), *file));
        EXPECT_EQ(fds_into(tmp.path()).size(), 1u);
      }
    }
    EXPECT_TRUE(fds_into(tmp.path()).empty()) << c.path;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << c.path;
  }
}

// The install writes the release beside the executable and checks the very
// bytes it writes: a file changed after its download was checked replaces
// nothing, nor does a release signed for another version.
TEST(Updater, InstallChecksTheBytesItWrites) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", (tmp.path()).string());
  Signer signer;
  const std::string release(2 << 20, 'r');
  const std::string key = b64(signer.public_key_file());
  updater::Release r{"1.2.0", {}, {}, "https://example.invalid/zv",
                     b64(signer.sign(release, true, "version:1.2.0 platform:linux-x86_64"))};
  updater::Release older = r;
  older.signature = b64(signer.sign(release, true, "version:1.1.0 platform:linux-x86_64"));
  struct Case {
    std::string what;
    const updater::Release& release;
    bool tamper;
  } cases[] = {{"genuine", r, false}, {"changed after its check", r, true}, {"another version", older, false}};
  for (const auto& c : cases) {
    testing::TempDir bin;
    const fs::path exe = bin.path() / "zarn-vantor";
    ASSERT_TRUE(fsx::atomic_write(exe, "old program", 0755));
    auto file = updater::ReleaseFile::create();
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->append(release));
    ASSERT_EQ(bool(updater::verify_release(c.release, key, *file)), c.what != "another version") << c.what;
    if (c.tamper) {
      ASSERT_EQ(::pwrite(file->fd(), "R", 1, 1000), 1);
    }
    auto installed = updater::install_release(c.release, key, *file, exe);
    if (c.what == "genuine") {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_TRUE(read_file(exe) == release);
      EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
    } else {
      ASSERT_FALSE(installed) << c.what;
      EXPECT_TRUE(installed.error().starts_with("signature verification failed")) << installed.error();
      EXPECT_EQ(read_file(exe), "old program") << c.what;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(bin.path()), fs::directory_iterator()), 1) << c.what;
  }
}

// A legacy plain signature may cover 64 MiB at most: a release past that is
// refused as those bytes have arrived, not once the whole has; one within it
// is received and verified. A signature that cannot be read fetches nothing.
TEST(Updater, TheSignatureIsCheckedAsTheReleaseArrives) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  Signer signer;
  const std::size_t past_limit = minisign::kPlainSignatureLimit + (16 << 20);
  const std::string small(1 << 20, 's');
  testing::FakeHttpServer server([&](const testing::HttpRequest& req, testing::HttpConnection& c) {
    if (req.target == "/small") return (void)c.respond(200, small);
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(past_limit) + "\r\nConnection: close\r\n\r\n");
    const std::string chunk(1 << 20, 'l');
    for (std::size_t at = 0; at < past_limit && c.write(chunk); at += chunk.size()) {
    }
  });
  const std::string key = b64(signer.public_key_file());
  const std::string trusted = "version:1.2.0 platform:linux-x86_64";
  struct Case {
    std::string what;
    std::string path;
    std::string signature;
    std::string error;  // empty: received and verified
  } cases[] = {
      {"plain, within its limit", "/small", b64(signer.sign(small, false, trusted)), ""},
      {"plain, past its limit", "/large", b64(signer.sign("", false, trusted)),
       "signature verification failed: data over 64 MiB needs a prehashed signature"},
      {"unreadable", "/large", "not base64!", "signature verification failed: the release signature is not base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http::HttpRequest request;
    request.url = server.origin() + c.path;
    request.stall_timeout_s = 60;
    std::uint64_t handed_over = 0;
    updater::FetchProgress progress{nullptr, [&](std::size_t n) { handed_over += n; }};
    updater::Release release{"1.2.0", {}, {}, request.url, c.signature};
    const auto requests_before = server.requests().size();
    auto file = updater::receive_release(request, release, key, std::size_t(1) << 30, progress);
    if (c.error.empty()) {
      ASSERT_TRUE(file.has_value()) << file.error();
      EXPECT_EQ(file->size(), small.size());
      continue;
    }
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), c.error);
    EXPECT_LE(handed_over, minisign::kPlainSignatureLimit);
    if (c.what == "unreadable") {
      EXPECT_EQ(server.requests().size(), requests_before);
    }
    EXPECT_TRUE(fds_into(tmp.path()).empty());
  }
}

// The updater holds one release at a time: three rounds of check and
// download leave one file open, not three; a new check lets go of what the
// last one found, a download of what an earlier download of the same release
// received, and an install takes the file, which goes when it ends however it
// ends. A download that finishes after another check keeps nothing.
TEST(Updater, HoldsOneReleaseAndLetsGoOfIt) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  updater::HeldRelease held;
  auto release_file = [] {
    auto file = updater::ReleaseFile::create();
    EXPECT_TRUE(file.has_value());
    EXPECT_TRUE(file->append("release"));
    return std::move(*file);
  };
  auto check = [&held](std::string version) {
    held.forget();
    return held.found(updater::Release{std::move(version), {}, {}, "https://example.invalid/zv", "c2ln"});
  };
  auto open_files = [&tmp] { return fds_into(tmp.path()).size(); };

  std::uint64_t rid = 0;
  for (int round = 0; round < 3; ++round) {
    rid = check("1.2." + std::to_string(round));
    EXPECT_EQ(open_files(), 0u) << round;
    auto release = held.for_download(rid);
    ASSERT_TRUE(release) << round;
    EXPECT_EQ(release->version, "1.2." + std::to_string(round));
    EXPECT_TRUE(held.received(rid, release_file()));
    EXPECT_EQ(open_files(), 1u) << round;
  }

  // A second download of the same release: the first one's file goes as it starts.
  ASSERT_TRUE(held.for_download(rid));
  EXPECT_EQ(open_files(), 0u);
  EXPECT_TRUE(held.received(rid, release_file()));

  // An install takes the file: nothing stays held once it ends, failed or not.
  {
    auto taken = held.take_received(rid);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->release.version, "1.2.2");
    EXPECT_EQ(taken->file.size(), 7u);
    EXPECT_EQ(open_files(), 1u);
    EXPECT_FALSE(held.take_received(rid));
  }
  EXPECT_EQ(open_files(), 0u);
  // The release itself is still the one found: it may be downloaded again.
  EXPECT_TRUE(held.for_download(rid));

  // A download that a check overtook keeps nothing, and its id names nothing more.
  auto stale = rid;
  rid = check("1.3.0");
  EXPECT_FALSE(held.received(stale, release_file()));
  EXPECT_EQ(open_files(), 0u);
  EXPECT_FALSE(held.for_download(stale));
  EXPECT_FALSE(held.take_received(stale));
  EXPECT_FALSE(held.take_received(rid));  // found, not yet received
  EXPECT_FALSE(held.for_download(0));

  // A check that finds nothing newer lets go as well.
  EXPECT_TRUE(held.received(rid, release_file()));
  EXPECT_EQ(open_files(), 1u);
  held.forget();
  EXPECT_EQ(open_files(), 0u);
  EXPECT_FALSE(held.for_download(rid));
}

// The page's check lets go of what the updater held before it asks anyone:
// after a check that has nowhere to ask, or that no endpoint answers, the
// release an earlier check found neither downloads nor installs, and the
// file its download received is closed.
TEST(Updater, ACheckLetsGoOfTheHeldReleaseWhateverItFinds) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string error_start;
  } cases[] = {
      {"no endpoint configured", {}, "no update endpoint is configured"},
      {"no endpoint answers", {"https://127.0.0.1:9/latest.json"}, "network error while fetching the update manifest: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater::HeldRelease held;
    const auto rid = held.found(updater::Release{"1.2.0", {}, {}, "https://example.invalid/zv", "c2ln"});
    auto file = updater::ReleaseFile::create();
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(held.received(rid, std::move(*file)));
    ASSERT_EQ(fds_into(tmp.path()).size(), 1u);

    AppConfig config;
    config.version = "1.1.0";
    config.updater.endpoints = c.endpoints;
    auto checked = updater::check_for_update(held, config);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().starts_with(c.error_start)) << checked.error();
    EXPECT_TRUE(fds_into(tmp.path()).empty());
    EXPECT_FALSE(held.take_received(rid));
    EXPECT_FALSE(held.for_download(rid));
  }
}

// An install killed before its rename leaves the new program's bytes beside
// the executable as "NAME.tmp-PID-N". The next start removes those whose
// process is gone, and nothing else: not another program's temporaries, not
// one a live process may still be writing, not a name of another shape.
TEST(Updater, ALeftoverInstallIsRemovedAtTheNextStart) {
  testing::TempDir bin;
  const fs::path exe = bin.path() / "zarn-vantor";
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string gone = std::to_string(dead);
  const std::string live = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  ASSERT_TRUE(fsx::atomic_write(bin.path() / "elsewhere", "another file", 0644));
  struct Case {
    std::string name;
    bool removed;
    char kind = 'f';  // f: file, d: folder, l: link to "elsewhere"
  } cases[] = {
      {"zarn-vantor", false},
      {"zarn-vantor.tmp-" + gone + "-0", true},
      {"zarn-vantor.tmp-" + gone + "-17", true},
      {"zarn-vantor.tmp-" + live + "-0", false},
      {"zarn-vantor.tmp-" + self + "-0", false},
      {"other-app.tmp-" + gone + "-0", false},
      {"zarn-vantor.new-" + gone + "-0", false},
      {"zarn-vantor.tmp-" + gone, false},
      {"zarn-vantor.tmp-" + gone + "-1x", false},
      {"zarn-vantor.tmp-x" + gone + "-1", false},
      {"zarn-vantor.tmp-0-1", false},
      {"zarn-vantor.tmp-" + gone + "-2", false, 'd'},
      {"zarn-vantor.tmp-" + gone + "-3", false, 'l'},
  };
  for (const auto& c : cases) {
    const fs::path p = bin.path() / c.name;
    if (c.kind == 'd') fs::create_directory(p);
    else if (c.kind == 'l') fs::create_symlink(bin.path() / "elsewhere", p);
    else ASSERT_TRUE(fsx::atomic_write(p, std::string(4096, 'b'), 0755));
  }
  EXPECT_EQ(updater::remove_leftover_installs(exe), 2u);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(bin.path() / c.name)), !c.removed) << c.name;
  }
  EXPECT_EQ(read_file(bin.path() / "elsewhere"), "another file");
  EXPECT_EQ(updater::remove_leftover_installs(exe), 0u);
  EXPECT_EQ(updater::remove_leftover_installs(bin.path() / "missing" / "zarn-vantor"), 0u);
}

// "Install Now" installs before the close's shutdown begins: commands
// holding every worker must not keep the install, and so the close, waiting.
TEST(Updater, AnInstallAnswersWhileEveryWorkerIsHeld) {
  class Host : public PluginHost {
   public:
    AppHandle& app() override { return fake.app(); }
    const AppContext& context() const override { return context_; }
    Status restart() override { return fail("no restart here"); }
    const std::filesystem::path& executable() const override { return exe_; }
    void show_save_dialog(const SaveDialogOptions&, SaveAnswer done) override { done(std::nullopt); }
    void show_message_dialog(const MessageDialogOptions&, MessageAnswer done) override { done(false); }
    void dismiss_dialogs() override {}
    testing::FakeApp fake;

   private:
    AppContext context_;
    std::filesystem::path exe_;
  } host;
  auto updater = make_updater_plugin();
  testing::HeldWorkers held(host.app().runtime());
  ASSERT_TRUE(testing::eventually([&] { return held.started() > 0; }));
  std::promise<Json> answer;
  auto answered = answer.get_future();
  ASSERT_TRUE(updater->handle(host, "install", Json{{"rid", 7}}, [&](bool ok, Json value) {
    answer.set_value(ok ? Json("installed") : std::move(value));
  }));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answered.get(), Json("no downloaded update to install"));
  EXPECT_EQ(held.ended(), 0) << "the held calls were let go first";
}

}  // namespace
}  // namespace zv::shell
