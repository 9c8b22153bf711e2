// Hub downloads against a stand-in hub reached through HF_ENDPOINT: the
// repository lands in the shared cache layout byte for byte, files the hub
// names unsafely or delivers wrongly never land, the token stays with the
// hub, and the command's registry, cancel and seals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hub.h"
#include "fakes/read_only_folder.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "services/model_acquisition/hub_cache.h"
#include "services/model_acquisition/hub_cache_write.h"
#include "services/model_acquisition/hub_pull.h"

namespace zv::services::model_acquisition {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakeHub;
using testing::HubFile;
using testing::HubRepo;
using testing::ScopedEnv;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Json> hf_events(FakeApp& f) {
  std::vector<Json> out;
  for (auto& [name, payload] : f.events())
    if (name == kHfPullProgressEvent) out.push_back(payload);
  return out;
}

std::vector<std::string> seal_kinds(FakeApp& f) {
  std::vector<std::string> out;
  for (const auto& l : testing::audit_lines(f.data_dir())) out.push_back(l["eventType"].get<std::string>());
  return out;
}

// Every regular file below `root`, relative.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  // A root that is missing ends the walk at once instead of throwing, so it counts as having no
  // files.
  std::error_code ec;
  // Links to files count, links to folders are not entered. fs::relative resolves links first, so
  // a snapshot link is listed under the path of its blob, once more beside the blob's own entry.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The fixed model id is the key under which the registry holds a download, so two of these
// requests collide and cancel("tiny_model") reaches the one that runs.
HfPullModelRequest request(std::string repo, std::string token = "") {
  return {"tiny_model", std::move(repo), std::move(token), "Tiny", 1234, false, "apache-2.0"};
}

// Order matters: the two variables are built from hub and home, which therefore come first. Being
// destroyed in reverse, the variables end before the server and the folder they name.
struct HubEnv {
  FakeHub hub;
  testing::TempDir home;
  ScopedEnv endpoint{"HF_ENDPOINT", hub.endpoint()};
  ScopedEnv hf_home{"HF_HOME", (home.path() / "hf").string()};
  fs::path hub_dir() const { return home.path() / "hf" / "hub"; }
};

TEST(HubDownload, RepositoryLandsInTheSharedLayoutAndTheTokenStaysWithTheHub) {
  HubEnv env;
  std::string weights(300000, '\0');
  // Multiplying by 7 and adding 3 runs through all 256 byte values, zero and line ends included,
  // so a transfer that is not binary would show.
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<char>(i * 7 + 3);
  // The hub may write a file's digest in capitals; it is still that digest.
  std::string upper_digest = crypto::sha256_hex(weights);
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HubRepo repo;
  // Four of the seven are fetched: the dot file and the README are left out, and so is
  // pytorch_model.bin because the listing has safetensors weights. The empty file still gets a
  // blob and a link.
  repo.files = {{".gitattributes", "*.bin lfs\n"},
                {"README.md", "# tiny\n"},
                {"config.json", R"({"a":1})"},
                {"model.safetensors", weights, true, upper_digest},
                {"pytorch_model.bin", "old", true},
                {"tokenizer/tokenizer.json", "{}"},
                {"empty.txt", ""}};
  env.hub.add("org/tiny", repo);
  FakeApp f;
  HfPullCancelRegistry registry;
  auto r = hf_pull_model(f.app(), registry, request("org/tiny", "hf_secret"));
  ASSERT_TRUE(r.has_value()) << to_payload_string(r.error());

  fs::path folder = env.hub_dir() / "models--org--tiny";
  EXPECT_EQ(read(folder / "refs" / "main"), repo.sha);
  fs::path snap = folder / "snapshots" / repo.sha;
  for (const auto& file : {repo.files[2], repo.files[3], repo.files[5], repo.files[6]}) {
    fs::path link = snap / file.name;
    ASSERT_TRUE(fs::is_symlink(link)) << file.name;
    // Links are relative to the folder they sit in: a file directly in the commit's folder climbs
    // two levels to reach blobs, and one in tokenizer/ climbs three.
    std::string depth = file.name.find('/') == std::string::npos ? "../../" : "../../../";
    EXPECT_EQ(fs::read_symlink(link).string(), depth + "blobs/" + FakeHub::etag_of(file));
    EXPECT_EQ(read(link), file.bytes) << file.name;
  }
  EXPECT_FALSE(fs::exists(snap / "README.md"));
  EXPECT_FALSE(fs::exists(snap / "pytorch_model.bin"));
  EXPECT_EQ(files_below(folder / "blobs").size(), 4u);

  auto events = hf_events(f);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(dump_compact(events[0]),
            R"({"modelId":"tiny_model","fileIndex":0,"fileCount":4,"fileName":"","percent":null,"bytesDone":0,"bytesTotal":0})");
  // Progress is paced, so a file may go unreported, but files come in the
  // download's order and the download's very last event is always sent.
  const std::vector<std::string> in_order = {"", "config.json", "model.safetensors", "tokenizer/tokenizer.json",
                                             "empty.txt"};
  // Moves forward only, so a gap is accepted and a return is not: config.json after
  // model.safetensors would push it to 5, past the end.
  size_t at = 0;
  for (const auto& e : events) {
    while (at < in_order.size() && in_order[at] != e["fileName"]) ++at;
    EXPECT_LT(at, in_order.size()) << dump_compact(e);
  }
  for (const auto& e : events) {
    // With 0 bytes in total there is no fraction to give, so percent is null and not 100.
    if (e["fileName"] == "empty.txt") { EXPECT_TRUE(e["percent"].is_null()); }
    if (e["fileName"] == "model.safetensors") { EXPECT_EQ(e["bytesTotal"], weights.size()); }
  }
  EXPECT_EQ(dump_compact(events.back()),
            R"({"modelId":"tiny_model","fileIndex":4,"fileCount":4,"fileName":"empty.txt","percent":null,"bytesDone":0,"bytesTotal":0})");

  for (const auto& req : env.hub.hub_requests()) EXPECT_EQ(req.header("Authorization"), "Bearer hf_secret") << req.target;
  // Without this check the loop over content requests could pass by having nothing to look at.
  ASSERT_FALSE(env.hub.content_requests().empty());
  for (const auto& req : env.hub.content_requests()) EXPECT_EQ(req.header("Authorization"), "") << req.target;

  EXPECT_EQ(seal_kinds(f), (std::vector<std::string>{"audit.ai_runtime.model_hf_pull_started",
                                                     "audit.ai_runtime.model_hf_pull_completed"}));
  auto lines = testing::audit_lines(f.data_dir());
  // The start seal tells that a token was given but must not hold the token itself.
  EXPECT_EQ(lines[0]["payloadHash"].get<std::string>().find("hf_secret"), std::string::npos);
  EXPECT_NE(lines[0]["payloadHash"].get<std::string>().find(R"("hfTokenProvided":true)"), std::string::npos);

  // The scan finds it; a delete removes it and seals once.
  EXPECT_EQ(scan_hub_cache().value(), std::vector<std::string>{"org/tiny"});
  // The spaces around the id are trimmed before use, and the seal checked below carries the
  // trimmed id.
  EXPECT_TRUE(delete_hub_model(f.app(), {"tiny_model", " org/tiny ", "Tiny"}).has_value());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(delete_hub_model(f.app(), {"tiny_model", "org/tiny", "Tiny"}).error(), (CodedError{"not_found", std::nullopt}));
  auto kinds = seal_kinds(f);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "audit.ai_runtime.model_hf_deleted"), 1);
  EXPECT_NE(testing::audit_lines(f.data_dir()).back()["payloadHash"].get<std::string>().find(R"("hfRepo":"org/tiny")"),
            std::string::npos);
}

// However the hub writes the content host's address, the body is fetched
// from there and the token stays with the hub: the address is judged and
// requested in one reading.
TEST(HubDownload, RedirectsWrittenAnyWayKeepTheTokenWithTheHub) {
  for (const char* location : {"HTTP://{host}{blob}", "http://user:pw@{host}{blob}", "//{host}/x/..{blob}",
                               "http://0x7f.1:{port}{blob}", "http:\\\\{host}\\x\\..{blob}"}) {
    HubEnv env;
    HubRepo repo;
    HubFile file{.name = "model.safetensors", .bytes = std::string(5000, 'w'), .large = true};
    file.location = location;
    repo.files = {file};
    env.hub.add("org/tiny", repo);
    FakeApp f;
    HfPullCancelRegistry registry;
    auto r = hf_pull_model(f.app(), registry, request("org/tiny", "hf_secret"));
    ASSERT_TRUE(r.has_value()) << location << ": " << to_payload_string(r.error());
    EXPECT_EQ(read(env.hub_dir() / "models--org--tiny" / "snapshots" / repo.sha / file.name), file.bytes) << location;
    EXPECT_EQ(env.hub.content_requests().size(), 1u) << location;
    // Looks for the token's text rather than an empty header, because the user:pw address can
    // bring credentials of its own.
    for (const auto& req : env.hub.content_requests())
      EXPECT_EQ(req.header("Authorization").find("hf_secret"), std::string::npos) << location;
    for (const auto& req : env.hub.hub_requests()) EXPECT_EQ(req.header("Authorization"), "Bearer hf_secret") << location;
  }
}

TEST(HubDownload, UnsafeOrWrongFilesNeverLand) {
  struct Case {
    std::string what;
    HubRepo repo;
    std::string code;
    // Tells whether the failure comes after the download has begun. Bad names, a bad commit and
    // refused access show in the listing's answer and send no event; a bad etag, size or digest
    // shows only at the file itself.
    bool any_event;
  };
  // The good config.json comes first in the listing, so when the second file fails during its
  // fetch, the first is already stored and has to be removed too.
  auto one = [](HubFile f) {
    HubRepo r;
    r.files = {{"config.json", "{}"}, std::move(f)};
    return r;
  };
  HubRepo bad_commit = one({"x.json", "{}"});
  bad_commit.sha = "../../../../escape";
  HubRepo gated_401 = one({"x.json", "{}"});
  gated_401.status = 401;
  HubRepo gated_403 = one({"x.json", "{}"});
  gated_403.status = 403;
  const std::vector<Case> cases = {
      {"parent", one({"../../x", "evil"}), "network", false},
      {"absolute", one({"/etc/passwd", "evil"}), "network", false},
      {"backslash", one({"a\\b", "evil"}), "network", false},
      {"inner parent", one({"sub/../../../x", "evil"}), "network", false},
      {"bad etag", one({"x.json", "{}", false, std::string("../../../x")}), "network", true},
      {"bad commit", bad_commit, "network", false},
      {"wrong size", one({"w.bin", "0123456789", true, std::nullopt, 11}), "network", true},
      {"wrong digest", one({"w.bin", "0123456789", true, std::string(64, 'a')}), "network", true},
      {"gated 401", gated_401, "hf_auth_failed", false},
      {"gated 403", gated_403, "hf_gated_not_accepted", false},
      {"unknown repository", HubRepo{}, "hf_repo_not_found", false},
  };
  for (const auto& c : cases) {
    // A new environment for each case keeps the home empty, so the check on the whole home also
    // catches a file that climbed out of the hub folder.
    HubEnv env;
    if (c.what != "unknown repository") env.hub.add("org/evil", c.repo);
    FakeApp f;
    HfPullCancelRegistry registry;
    auto r = hf_pull_model(f.app(), registry, request("org/evil"));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what << " " << to_payload_string(r.error());
    EXPECT_EQ(!hf_events(f).empty(), c.any_event) << c.what;
    // A download that fails leaves nothing behind: not the good file's blob,
    // no snapshot, no ref, no temporary, no folder of its own.
    EXPECT_EQ(files_below(env.home.path()), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(fs::exists(env.hub_dir() / "models--org--evil")) << c.what;
    EXPECT_EQ(seal_kinds(f).back(), "audit.ai_runtime.model_hf_pull_failed") << c.what;
  }
}

TEST(HubDownload, RepositoryIdIsCheckedAndEncoded) {
  HubEnv env;
  // None of these is an owner and a name of ordinary characters joined by one slash. They are
  // refused before any request, which the empty request list below shows, and get the same code as
  // a repository the hub does not know.
  for (const std::string bad : {"noslash", "a/b/c", "../x", "a/..", "a\\b/c", "/x", "a/"}) {
    FakeApp f;
    HfPullCancelRegistry registry;
    auto r = hf_pull_model(f.app(), registry, request(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code, "hf_repo_not_found") << bad;
  }
  EXPECT_TRUE(env.hub.hub_requests().empty());
  HubRepo repo;
  repo.files = {{"a b#c.json", "{}"}};
  env.hub.add("org/na+me", repo);
  FakeApp f;
  HfPullCancelRegistry registry;
  ASSERT_TRUE(hf_pull_model(f.app(), registry, request("org/na+me")).has_value());
  // The listing asks for main, but the file is asked for by the commit, so a branch that moves
  // meanwhile cannot mix two revisions. Plus, space and hash are percent-encoded while the slashes
  // between parts stay.
  EXPECT_EQ(env.hub.hub_requests()[0].target, "/api/models/org/na%2Bme/revision/main?blobs=true");
  EXPECT_EQ(env.hub.hub_requests()[1].target, "/org/na%2Bme/resolve/" + repo.sha + "/a%20b%23c.json");
  EXPECT_EQ(read(env.hub_dir() / "models--org--na+me" / "snapshots" / repo.sha / "a b#c.json"), "{}");
}

TEST(HubDownload, CancelDuringAStallAndADuplicate) {
  HubEnv env;
  HubRepo repo;
  repo.files = {{"model.safetensors", std::string(200000, 'w'), true, std::nullopt, std::nullopt, true}};
  env.hub.add("org/slow", repo);
  FakeApp f;
  HfPullCancelRegistry registry;
  // Runs on its own thread because the call returns only when the download ends, and the test has
  // to act in between.
  auto running = std::async(std::launch::async, [&] { return hf_pull_model(f.app(), registry, request("org/slow")); });
  // Waits for body bytes, not just the opening event, so that the cancel lands in the middle of a
  // file.
  auto bytes_seen = [&] {
    for (const auto& e : hf_events(f))
      if (e["bytesDone"].get<uint64_t>() > 0) return true;
    return false;
  };
  ASSERT_TRUE(testing::eventually(bytes_seen, std::chrono::seconds(20)));

  // Refused by the registry on the model id. The refusal must not disturb the download that holds
  // the id, so that one is checked to be still running.
  auto dup = hf_pull_model(f.app(), registry, request("org/slow"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(to_payload_string(dup.error()), R"({"code":"unknown","msg":"hf pull already in progress for this model"})");
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  registry.cancel("tiny_model");
  // The body has stalled, so the cancel itself has to end the wait for more bytes. The time limit
  // turns a missed cancel into a failed test.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = running.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_payload_string(r.error()), R"({"code":"cancelled"})");
  // A first download that was cancelled leaves no trace the scan could list.
  EXPECT_FALSE(fs::exists(env.hub_dir() / "models--org--slow"));
  EXPECT_EQ(scan_hub_cache().value(), std::vector<std::string>{});
  // The refused second pull never started, so no start of it is sealed.
  EXPECT_EQ(seal_kinds(f), (std::vector<std::string>{"audit.ai_runtime.model_hf_pull_started",
                                                     "audit.ai_runtime.model_hf_pull_cancelled"}));
  auto last = testing::audit_lines(f.data_dir()).back();
  EXPECT_EQ(last["riskTier"], "low");
  EXPECT_EQ(last["approved"], false);
}

// A download whose start cannot be sealed asks the hub nothing: the chain
// would lack a download that ran. It answers the vault's reason and leaves
// the model free, so the same download runs once the vault can be written.
TEST(HubDownload, AStartThatCannotBeSealedDownloadsNothing) {
  HubEnv env;
  HubRepo repo;
  repo.files = {{"config.json", R"({"a":1})"}};
  env.hub.add("org/tiny", repo);
  FakeApp f;
  HfPullCancelRegistry registry;
  {
    // Limited to this block, so the folder can be written again for the second attempt.
    testing::ScopedReadOnlyFolder read_only(f.data_dir() / "vault" / "hot");
    if (!read_only.ready()) GTEST_SKIP() << "a read-only mount of its own needs root";
    auto r = hf_pull_model(f.app(), registry, request("org/tiny"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), coded("audit_seal_failed", "Failed to open audit chain: " + fsx::os_error(EROFS)));
  }
  EXPECT_TRUE(env.hub.hub_requests().empty());
  EXPECT_TRUE(env.hub.content_requests().empty());
  EXPECT_FALSE(fs::exists(env.hub_dir() / "models--org--tiny"));
  EXPECT_TRUE(seal_kinds(f).empty());
  // The registry is the same one as before: had the failed start kept its entry, this would be
  // refused as already in progress.
  auto again = hf_pull_model(f.app(), registry, request("org/tiny"));
  ASSERT_TRUE(again.has_value()) << to_payload_string(again.error());
  EXPECT_EQ(seal_kinds(f), (std::vector<std::string>{"audit.ai_runtime.model_hf_pull_started",
                                                     "audit.ai_runtime.model_hf_pull_completed"}));
}

TEST(HubDownload, AFailedUpdateKeepsTheRevisionAndBlobsThatWereThere) {
  HubEnv env;
  HubRepo v1;
  v1.files = {{"config.json", "{}"}, {"model.safetensors", std::string(70000, 'a'), true}};
  env.hub.add("org/two", v1);
  FakeApp f;
  HfPullCancelRegistry registry;
  ASSERT_TRUE(hf_pull_model(f.app(), registry, request("org/two")).has_value());
  const fs::path folder = env.hub_dir() / "models--org--two";
  const auto before = files_below(folder);

  // The next commit shares config.json and brings weights that fail their check.
  HubRepo v2;
  v2.sha = "fedcba9876543210fedcba9876543210fedcba98";
  // config.json has the same bytes as before and so the same blob, which must survive the cleanup,
  // while extra.json brings a new blob that must go. The digest of 64 times b does not fit the
  // weights and fails the update at its last file.
  v2.files = {{"config.json", "{}"}, {"extra.json", "[]"}, {"model.safetensors", "new", true, std::string(64, 'b')}};
  env.hub.add("org/two", v2);
  auto r = hf_pull_model(f.app(), registry, request("org/two"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(files_below(folder), before);
  EXPECT_EQ(read(folder / "refs" / "main"), v1.sha);
  EXPECT_FALSE(fs::exists(folder / "snapshots" / v2.sha));
  EXPECT_EQ(read(folder / "snapshots" / v1.sha / "model.safetensors"), v1.files[1].bytes);
  EXPECT_EQ(scan_hub_cache().value(), std::vector<std::string>{"org/two"});
}

// A stop that comes once the last file is all in (while it is checked, before
// anything is linked or the ref written) installs nothing: a first download
// leaves no trace, an update leaves the revision that was there.
TEST(HubDownload, ACancelAtTheLastCheckInstallsNothing) {
  HubRepo v1;
  v1.files = {{"config.json", "{}"}, {"model.safetensors", std::string(70000, 'a'), true}};
  HubRepo v2;
  v2.sha = "fedcba9876543210fedcba9876543210fedcba98";
  v2.files = {{"config.json", R"({"v":2})"}, {"model.safetensors", std::string(80000, 'b'), true}};
  // The update pass first installs v1, so there is something to lose; the other starts with no
  // folder at all.
  for (bool update : {false, true}) {
    HubEnv env;
    const fs::path folder = env.hub_dir() / "models--org--late";
    std::vector<std::string> before;
    if (update) {
      env.hub.add("org/late", v1);
      FakeApp f;
      HfPullCancelRegistry registry;
      ASSERT_TRUE(hf_pull_model(f.app(), registry, request("org/late")).has_value());
      before = files_below(folder);
    }
    env.hub.add("org/late", v2);
    HfPullCancelRegistry registry;
    testing::TempDir dir;
    // An app with its own event callback, so the cancel runs at the moment the event is sent
    // rather than after a poll that could come too late.
    HeadlessApp app(
        [&](const std::string& event, const Json& p) {
          // True once the last file is fully in: the index has reached the count and the bytes
          // have reached the total. The opening event fails on its index 0, and a total of 0 is
          // kept out since 0 of 0 would look complete.
          if (event == kHfPullProgressEvent && p["fileIndex"] == p["fileCount"] && p["bytesTotal"] > 0 &&
              p["bytesDone"] == p["bytesTotal"])
            registry.cancel("tiny_model");
        },
        dir.path() / "data", dir.path() / "resources");
    auto r = hf_pull_model(app, registry, request("org/late"));
    ASSERT_FALSE(r.has_value()) << update;
    EXPECT_EQ(to_payload_string(r.error()), R"({"code":"cancelled"})") << update;
    if (update) {
      EXPECT_EQ(files_below(folder), before);
      EXPECT_EQ(read(folder / "refs" / "main"), v1.sha);
      EXPECT_FALSE(fs::exists(folder / "snapshots" / v2.sha));
      EXPECT_EQ(scan_hub_cache().value(), std::vector<std::string>{"org/late"});
    } else {
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(scan_hub_cache().value(), std::vector<std::string>{});
    }
  }
}

TEST(HubDownload, LinksPlantedInTheRepositoryFolderAreRefused) {
  HubRepo repo;
  repo.files = {{"config.json", "{}"}, {"model.safetensors", std::string(5000, 'm'), true}};
  for (const std::string& planted : std::vector<std::string>{"", "blobs", "snapshots", "refs", "snapshots/" + repo.sha}) {
    HubEnv env;
    env.hub.add("org/linked", repo);
    const fs::path folder = env.hub_dir() / "models--org--linked";
    const fs::path outside = env.home.path() / "outside";
    fs::create_directories(outside);
    fs::path at = planted.empty() ? folder : folder / planted;
    fs::create_directories(at.parent_path());
    // Here blobs is a real folder, so the linked commit folder is what the refusal has to be
    // about.
    if (!planted.empty() && planted.starts_with("snapshots/")) fs::create_directories(folder / "blobs");
    fs::create_directory_symlink(outside, at);
    FakeApp f;
    HfPullCancelRegistry registry;
    auto r = hf_pull_model(f.app(), registry, request("org/linked"));
    ASSERT_FALSE(r.has_value()) << planted;
    EXPECT_EQ(r.error().code, "network") << planted;
    // Nothing was written through the link, and the link itself stays: the refused download does
    // not remove what it did not make.
    EXPECT_TRUE(fs::is_empty(outside)) << planted;
    EXPECT_TRUE(fs::is_symlink(at)) << planted;
  }
}

// Holds an exclusive lock on a file as a running download does.
struct HeldLock {
  // flock belongs to the open file, not to the process, so another open of the same path in this
  // test meets the lock. Nothing is created here: the file must exist already. Closing fd gives
  // the lock up.
  explicit HeldLock(const fs::path& p) : fd(::open(p.c_str(), O_RDWR)) { ::flock(fd, LOCK_EX); }
  ~HeldLock() { ::close(fd); }
  int fd;
};

TEST(HubDownload, TemporariesOfDeadDownloadsGoAndALiveOneIsLeftAlone) {
  HubEnv env;
  HubRepo repo;
  repo.files = {{"model.safetensors", std::string(90000, 'q'), true}};
  env.hub.add("org/left", repo);
  const std::string etag = FakeHub::etag_of(repo.files[0]);
  const fs::path blobs = env.hub_dir() / "models--org--left" / "blobs";
  fs::create_directories(blobs);
  // What killed downloads leave: this version's name, an older random one.
  std::ofstream(blobs / (etag + ".incomplete")) << "partial";
  std::ofstream(blobs / (etag + ".0a1b2c3d4e5f.incomplete")) << "older partial";
  std::ofstream(blobs / "live.incomplete") << "being written";
  {
    HeldLock live(blobs / "live.incomplete");
    // The scan itself clears the dead temporaries: both unlocked ones are gone, and the locked one
    // stays. With no snapshot yet, the repository is not listed.
    EXPECT_EQ(scan_hub_cache().value(), std::vector<std::string>{});
    EXPECT_EQ(files_below(blobs), std::vector<std::string>{"live.incomplete"});

    // A download finds its blob's temporary by name, so two downloads of the
    // same blob never write into one file. What a dead one left is replaced
    // by a new file, not emptied in place (an emptied file is flushed to disk
    // in full when closed).
    auto first = CacheWrite::open(env.hub_dir(), "models--org--left", repo.sha);
    ASSERT_TRUE(first.has_value());
    // Written after open, so that begin_blob is the call that meets it.
    std::ofstream(blobs / (etag + ".incomplete")) << "partial";
    // Held open so its inode number cannot be handed to the new file.
    int left_fd = ::open((blobs / (etag + ".incomplete")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(left_fd, 0);
    struct stat left {};
    ASSERT_EQ(::fstat(left_fd, &left), 0);
    auto temp = first->begin_blob(etag);
    ::close(left_fd);
    ASSERT_TRUE(temp.has_value());
    struct stat fresh {};
    // A new inode of size 0 proves that the leftover was replaced and not truncated. The name in
    // blobs now leads to the new file.
    ASSERT_EQ(::fstat(temp->fd(), &fresh), 0);
    EXPECT_EQ(fresh.st_size, 0);
    EXPECT_NE(fresh.st_ino, left.st_ino);
    EXPECT_EQ(fs::file_size(blobs / (etag + ".incomplete")), 0u);
    // A second writer gets past open and is refused only at the blob, whose temporary the first
    // one holds. The refusal must not delete that file, which is still in use.
    auto second = CacheWrite::open(env.hub_dir(), "models--org--left", repo.sha);
    ASSERT_TRUE(second.has_value());
    auto refused = second->begin_blob(etag);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, kDownloadInProgress);
    EXPECT_TRUE(fs::exists(blobs / (etag + ".incomplete")));
  }
  EXPECT_EQ(files_below(blobs), std::vector<std::string>{"live.incomplete"});

  // Written into again, the download reuses the name and leaves nothing.
  std::ofstream(blobs / (etag + ".incomplete")) << "partial";
  FakeApp f;
  HfPullCancelRegistry registry;
  ASSERT_TRUE(hf_pull_model(f.app(), registry, request("org/left")).has_value());
  // live.incomplete lost its lock with the block above, so this pull clears it as a dead one and
  // just the finished blob remains.
  EXPECT_EQ(files_below(blobs), std::vector<std::string>{etag});
  EXPECT_EQ(read(env.hub_dir() / "models--org--left" / "snapshots" / repo.sha / "model.safetensors"),
            repo.files[0].bytes);
}

// Downloads of one repository started together (other model ids): one runs,
// the others are refused, and whatever a refused one made or found stays,
// so the running one completes byte for byte, every time.
TEST(HubDownload, ARefusedDownloadLeavesTheRunningOneWhole) {
  std::string weights(300000, '\0');
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<char>(i * 13 + 1);
  for (int others : {1, 2, 1, 2}) {
    HubEnv env;
    HubRepo repo;
    HubFile big{"model.safetensors", weights, true};
    // The hub keeps this body from completing until open_gate, so the runner is sure to be busy
    // while the others try.
    big.gated = true;
    repo.files = {{"config.json", R"({"a":1})"}, big};
    env.hub.add("org/shared", repo);
    FakeApp f;
    HfPullCancelRegistry registry;
    auto req = [](std::string id) {
      auto r = request("org/shared");
      // A different model id gets past the registry, which would refuse the same id first, so the
      // refusal comes from the blob that is in use.
      r.model_id = std::move(id);
      return r;
    };
    auto running = std::async(std::launch::async, [&] { return hf_pull_model(f.app(), registry, req("runner")); });
    // Waits until the runner has bytes of its second file. From then on it holds that blob's
    // temporary, and config.json is already stored for the others to find.
    ASSERT_TRUE(testing::eventually(
        [&] {
          for (const auto& e : hf_events(f))
            if (e["modelId"] == "runner" && e["fileIndex"] == 2 && e["bytesDone"].get<uint64_t>() > 0) return true;
          return false;
        },
        std::chrono::seconds(20)));
    for (int k = 0; k < others; ++k) {
      auto refused = hf_pull_model(f.app(), registry, req("other" + std::to_string(k)));
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(to_payload_string(refused.error()),
                R"({"code":"download_in_progress","msg":"another download of the same file is running"})");
    }
    env.hub.open_gate();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto done = running.get();
    ASSERT_TRUE(done.has_value()) << to_payload_string(done.error());
    const fs::path snap = env.hub_dir() / "models--org--shared" / "snapshots" / repo.sha;
    EXPECT_EQ(read(snap / "config.json"), R"({"a":1})");
    EXPECT_EQ(read(snap / "model.safetensors"), weights);
    EXPECT_EQ(scan_hub_cache().value(), std::vector<std::string>{"org/shared"});
  }
}

// The same at the cache's level, across processes and whoever came first: a
// download that made the repository's folders and is then refused (another
// one holds the blob) removes nothing while the other runs; the last one
// out of a repository that holds nothing tidies up.
TEST(HubDownload, SharedFoldersOutliveARefusedWriterInAnotherProcess) {
  testing::TempDir dir;
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  const std::string etag(64, 'e');
  const fs::path folder = dir.path() / "models--org--x";
  // One pipe each way fixes the order: the child makes the folders and writes, the parent takes
  // the blob and writes back, and the child then asks for the same blob. Without them either one
  // could come first.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The refused writer: it makes the folders, waits for the other to hold
    // the blob, is refused, and rolls back on the way out.
    char c = 0;
    // Starts as failure and becomes 0 only when the writer opened and was refused. The writer sits
    // in an inner block because _exit runs no destructors: its rollback has to happen before,
    // while the temporary folder, of which the child has a copy of the owner, must not be removed
    // by the child.
    int status = 1;
    {
      auto w = CacheWrite::open(dir.path(), "models--org--x", sha);
      (void)!::write(to_parent[1], "o", 1);
      (void)!::read(to_child[0], &c, 1);
      if (w && !w->begin_blob(etag)) status = 0;
    }
    ::_exit(status);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  auto running = CacheWrite::open(dir.path(), "models--org--x", sha);
  ASSERT_TRUE(running.has_value());
  auto temp = running->begin_blob(etag);
  ASSERT_TRUE(temp.has_value());
  ASSERT_EQ(::write(to_child[1], "go", 1), 1);
  int status = -1;
  // The child has rolled back completely by the time this returns, so the folder checks below see
  // the result of its cleanup.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was not refused";
  for (const char* sub : {"blobs", "snapshots", "refs"}) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
  ASSERT_TRUE(fsx::write_all(temp->fd(), "weights"));
  // The steps build on each other: the blob is finished under its etag, add_file ties a name to
  // it, and install makes the snapshot that is read below.
  ASSERT_TRUE(running->finish_blob(*temp, etag).has_value());
  running->add_file("model.safetensors", etag);
  ASSERT_TRUE(running->install().has_value());
  EXPECT_EQ(read(folder / "snapshots" / sha / "model.safetensors"), "weights");
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);

  // Alone, a writer that ends without installing takes back its folders.
  {
    auto w = CacheWrite::open(dir.path(), "models--org--y", sha);
    ASSERT_TRUE(w.has_value());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "models--org--y"));
}

// A listing no model repository has (too many files, or files adding up to
// far more than the request's estimate or than the cache's disk has free) is
// refused before any file is fetched; a file announced beyond what is left
// is refused before its body. Without an estimate the disk's free space is
// the bound.
TEST(HubDownload, ListingsBeyondTheBoundsAreRefusedUpFront) {
  HubEnv env;
  HubRepo many;
  // The loop includes the limit itself, which gives one file too many: 10001 against 10000.
  for (size_t i = 0; i <= kMaxRepoFiles; ++i) many.files.push_back({"f" + std::to_string(i) + ".json", "{}"});
  env.hub.add("org/many", many);
  // No disk the tests run on holds a pebibyte.
  const uint64_t beyond_any_disk = uint64_t(1) << 50;
  // The body is one byte; only the listed size is large. With the 2 bytes of config.json the sum
  // for org/heavy is 5368709120 + 2 = 5368709122.
  auto heavy_repo = [](uint64_t listed) {
    HubRepo heavy;
    HubFile huge{"model.safetensors", "w", true};
    huge.listed_size = listed;
    heavy.files = {{"config.json", "{}"}, huge};
    return heavy;
  };
  // The listing gives no usable size: the file's own head decides.
  auto unlisted_repo = [](uint64_t announced) {
    HubRepo unlisted;
    HubFile liar{"model.safetensors", "w", true};
    liar.announced_size = announced;
    liar.listed_size = 0;
    unlisted.files = {{"config.json", "{}"}, liar};
    return unlisted;
  };
  env.hub.add("org/heavy", heavy_repo(uint64_t(5) << 30));
  env.hub.add("org/unlisted", unlisted_repo(uint64_t(5) << 30));
  env.hub.add("org/vast", heavy_repo(beyond_any_disk));
  env.hub.add("org/vastfile", unlisted_repo(beyond_any_disk));

  // The cache folder is not made yet: the space is its parents' disk's.
  const uint64_t free = cache_free_space(env.hub_dir());
  // The bound for an estimate of 1000 is 4 times 1000 plus 1 GiB, 1073745824 bytes. With less free
  // than that the disk would be the limit, and the cases that expect the estimate's message would
  // fail.
  ASSERT_GT(free, download_bound(1000, UINT64_MAX).bytes) << "the test needs over 1 GiB free in the temporary folder";
  ASSERT_LT(free, beyond_any_disk);
  // For org/unlisted the 2 bytes of config.json are already fetched, so 1073745824 - 2 =
  // 1073745822 are left when the file's size is announced. In the last case the estimate is large
  // enough to allow the files, and the disk's space takes over as the limit.
  struct Case {
    std::string repo;
    uint64_t estimate;
    std::string code, msg;  // a message ending in '*' is a prefix
  } cases[] = {
      {"org/many", 1000, "network", "the repository lists 10001 files, more than the 10000 a model repository holds"},
      {"org/heavy", 1000, "network",
       "the repository's files add up to 5368709122 bytes, far above the estimated 1000 bytes (at most 1073745824 are "
       "fetched)"},
      {"org/unlisted", 1000, "network",
       "the hub announces 5368709120 bytes for a file, more than this download may still fetch (1073745822 bytes)"},
      {"org/vast", 0, "disk_full", "the repository's files add up to 1125899906842626 bytes, more than the *"},
      {"org/vastfile", 0, "disk_full", "the hub announces 1125899906842624 bytes for a file, more than the *"},
      {"org/vast", beyond_any_disk, "disk_full", "the repository's files add up to 1125899906842626 bytes, more than the *"},
  };
  for (const auto& c : cases) {
    // The cases share one hub, so its counters are compared with their values before the pull.
    size_t before = env.hub.hub_requests().size();
    size_t content_before = env.hub.content_requests().size();
    FakeApp f;
    HfPullCancelRegistry registry;
    auto req = request(c.repo);
    req.estimated_size_bytes = c.estimate;
    auto r = hf_pull_model(f.app(), registry, req);
    ASSERT_FALSE(r.has_value()) << c.repo;
    EXPECT_EQ(r.error().code, c.code) << c.repo;
    ASSERT_TRUE(r.error().msg.has_value());
    if (c.msg.ends_with('*')) {
      EXPECT_TRUE(r.error().msg->starts_with(c.msg.substr(0, c.msg.size() - 1))) << *r.error().msg;
      EXPECT_TRUE(r.error().msg->ends_with(" bytes free on the cache's disk") ||
                  r.error().msg->ends_with(" bytes left free on the cache's disk"))
          << *r.error().msg;
    } else {
      EXPECT_EQ(*r.error().msg, c.msg);
    }
    auto requests = env.hub.hub_requests();
    // The two repositories without a listed size pass the listing and fail at the file's own head,
    // after more requests; the others stop at the listing.
    if (!c.repo.starts_with("org/unlisted") && c.repo != "org/vastfile") {
      EXPECT_EQ(requests.size(), before + 1) << c.repo;  // the listing alone
      EXPECT_EQ(env.hub.content_requests().size(), content_before) << c.repo;
    }
    EXPECT_FALSE(fs::exists(env.hub_dir() / ("models--" + c.repo.substr(0, 3) + "--" + c.repo.substr(4))));
  }

  // The bound is the smaller of the free space and four times the estimate plus 1 GiB, and the
  // flag is true when the disk sets it. An estimate of 0 counts as none and leaves the free space
  // as the bound. Even with the largest estimate, 7 free bytes are the bound.
  struct Bound {
    uint64_t estimate, free;
    DownloadBound want;
  } bounds[] = {
      {1000, uint64_t(10) << 30, {4000 + (uint64_t(1) << 30), false}},
      {0, uint64_t(5) << 30, {uint64_t(5) << 30, true}},
      {1000, 100, {100, true}},
      {UINT64_MAX, 7, {7, true}},
      {0, 0, {0, true}},
  };
  for (const auto& b : bounds) EXPECT_EQ(download_bound(b.estimate, b.free), b.want) << b.estimate << " " << b.free;
}

TEST(HubDownload, ProgressIsPacedAndTheLastEventAlwaysGoesOut) {
  HubEnv env;
  HubRepo repo;
  std::string weights(24 << 20, '\0');
  // Writes the low byte of the block number into each 4 KiB block, so neighbouring blocks that are
  // swapped or lost would show without filling 24 MiB byte by byte.
  for (size_t i = 0; i < weights.size(); i += 4096) weights[i] = static_cast<char>(i >> 12);
  repo.files = {{"model.safetensors", weights, true}};
  for (int i = 0; i < 40; ++i) repo.files.push_back({"part" + std::to_string(i) + ".json", std::to_string(i)});
  env.hub.add("org/paced", repo);
  FakeApp f;
  HfPullCancelRegistry registry;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(hf_pull_model(f.app(), registry, request("org/paced")).has_value());
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A pull of 200 ms may send 200 / 50 + 3 = 7 events, the opening and closing ones included,
  // though it fetches 41 files.
  auto events = hf_events(f);
  // One event per 50 ms at most, plus the opening and the closing one.
  EXPECT_LE(events.size(), static_cast<size_t>(took.count() / 50 + 3)) << took.count() << " ms";
  EXPECT_EQ(dump_compact(events.back()),
            R"({"modelId":"tiny_model","fileIndex":41,"fileCount":41,"fileName":"part39.json","percent":100,"bytesDone":2,"bytesTotal":2})");
}

TEST(HubDownload, FileFilterAndErrorMapping) {
  const std::vector<std::tuple<std::string, bool, bool>> filter = {
      {".gitattributes", false, false}, {"README.md", false, false},      {"docs/guide.md", false, false},
      {"LICENSE", false, false},        {"LICENSE.txt", false, false},    {"licenses/notice.txt", false, false},
      {"merges.txt", false, false},     {"docs/LICENSE", false, true},    {"tokenizer/merges.txt", false, true},
      {"pytorch_model.bin", true, false}, {"PYTORCH_MODEL.BIN", true, false}, {"pytorch_model.bin", false, true},
      {"config.json", true, true}};
  // The flag says whether the repository has safetensors: it decides on pytorch_model.bin,
  // whatever its case, and leaves config.json alone. LICENSE and merges.txt are left out at the
  // top but taken from a subfolder, while markdown is left out in both places.
  for (const auto& [path, st, want] : filter) EXPECT_EQ(should_download(path, st), want) << path;

  const std::vector<std::pair<std::string, std::string>> errors = {
      {"hub answered 401 Unauthorized", "hf_auth_failed"}, {"x 403 y 404", "hf_gated_not_accepted"},
      {"Forbidden", "hf_gated_not_accepted"},             {"hub answered 404 Not Found", "hf_repo_not_found"},
      {"write failed: No space left on device", "disk_full"}, {"disk quota", "disk_full"},
      {"401 and disk", "hf_auth_failed"},                  {"hub answered 500 Internal Server Error", "network"}};
  // Where a text fits several codes the order decides: 401 wins over disk, and 403 over 404. The
  // 500 answer fits none of them and becomes network, and the whole text is kept as the message.
  for (const auto& [text, code] : errors) EXPECT_EQ(map_api_error(text), coded(code, text)) << text;
}

TEST(HubCache, ScanListsRepositoriesWithSnapshotsAndDeleteRemovesOnlyItsFolder) {
  testing::TempDir root;
  fs::path hub = root.path() / "hf" / "hub";
  // Of these the scan lists a, link and name--gguf. b has no commit under snapshots, c has no
  // snapshots, single has no owner, the data set has another prefix and d is a file.
  fs::create_directories(hub / "models--org--a" / "snapshots" / "c1");
  fs::create_directories(hub / "models--org--b" / "snapshots");
  fs::create_directories(hub / "models--org--c");
  fs::create_directories(hub / "models--single" / "snapshots" / "c1");
  fs::create_directories(hub / "models--org--name--gguf" / "snapshots" / "c1");
  fs::create_directories(hub / "datasets--org--x" / "snapshots" / "c1");
  std::ofstream(hub / "models--org--d") << "file";
  fs::create_directories(root.path() / "elsewhere" / "snapshots" / "keep");
  fs::create_directory_symlink(root.path() / "elsewhere", hub / "models--org--link");

  {
    ScopedEnv hf_home("HF_HOME", (root.path() / "hf").string());
    auto ids = scan_hub_cache().value();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"org/a", "org/link", "org/name/gguf"}));

    FakeApp f;
    EXPECT_TRUE(delete_hub_model(f.app(), {"m1", "org/name/gguf", "x"}).has_value());
    EXPECT_FALSE(fs::exists(hub / "models--org--name--gguf"));
    // A link goes, what it points to stays.
    EXPECT_TRUE(delete_hub_model(f.app(), {"m1", "org/link", "x"}).has_value());
    EXPECT_FALSE(fs::exists(hub / "models--org--link"));
    EXPECT_TRUE(fs::exists(root.path() / "elsewhere" / "snapshots" / "keep"));
    // A regular file is not removed.
    auto file = delete_hub_model(f.app(), {"m1", "org/d", "x"});
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().code, "io");
    EXPECT_TRUE(file.error().msg->starts_with("remove_dir_all failed: "));
    EXPECT_TRUE(fs::exists(hub / "models--org--d"));

    // The model id is checked before the repository id, as the first pair is wrong in both.
    // Messages repeat the input as given, spaces included. The last pair needs explicit lengths, 7
    // and 20 + 7 = 27, or the string would end at its zero byte.
    const std::vector<std::pair<HfDeleteModelRequest, std::string>> bad = {
        {{"Bad", "org/../x", "x"}, "invalid model_id: Bad"},
        {{"m1", "org/../x", "x"}, "invalid hf_repo_id: org/../x"},
        {{"m1", "org", "x"}, "invalid hf_repo_id: org"},
        {{"m1", "org\\name", "x"}, "invalid hf_repo_id: org\\name"},
        {{"m1", "  ", "x"}, "invalid hf_repo_id:   "},
        {{"m1", std::string("org/a\0b", 7), "x"}, std::string("invalid hf_repo_id: org/a\0b", 27)},
    };
    for (const auto& [req, msg] : bad) EXPECT_EQ(delete_hub_model(f.app(), req).error(), coded("invalid_input", msg)) << msg;
    // Two seals for the two deletes that removed something; the failed and the refused ones left
    // none.
    EXPECT_EQ(seal_kinds(f).size(), 2u);
  }
  {
    ScopedEnv hf_home("HF_HOME", std::nullopt);
    // USERPROFILE goes before HOME when both are set. The folder it leads to does not exist, and
    // the scan answers that with an empty list.
    ScopedEnv profile("USERPROFILE", (root.path() / "profile").string());
    ScopedEnv home("HOME", root.path().string());
    EXPECT_EQ(resolve_hub_dir().value(), root.path() / "profile" / ".cache" / "huggingface" / "hub");
    EXPECT_TRUE(scan_hub_cache().value().empty());
  }
  {
    // Set but empty still counts as set: the result is the relative path hub, with no turn to the
    // home folder.
    ScopedEnv hf_home("HF_HOME", "");
    EXPECT_EQ(resolve_hub_dir().value(), fs::path("hub"));
  }
  {
    ScopedEnv hf_home("HF_HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(to_payload_string(scan_hub_cache().error()),
              R"({"code":"hf_home_unresolvable","msg":"HF_HOME not set and home directory cannot be determined"})");
    FakeApp f;
    EXPECT_EQ(delete_hub_model(f.app(), {"m1", "org/a", "x"}).error(),
              coded("hf_home_unresolvable", "cannot resolve HF_HOME"));
  }
  {
    // A hub that is there but is a file is an error, unlike one that is missing.
    fs::create_directories(root.path() / "hf2");
    std::ofstream(root.path() / "hf2" / "hub") << "file";
    ScopedEnv hf_home("HF_HOME", (root.path() / "hf2").string());
    auto listed = scan_hub_cache();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().code, "io");
    EXPECT_TRUE(listed.error().msg->starts_with("read_dir failed: "));
  }
  // What follows the models-- prefix is split at the double dash, and an empty part is kept: --x
  // gives /x and org-- gives org/. single has no double dash, so there is no owner and no id.
  EXPECT_EQ(folder_name_to_repo_id("models----x"), "/x");
  EXPECT_EQ(folder_name_to_repo_id("models--org--"), "org/");
  EXPECT_EQ(folder_name_to_repo_id("models--single"), std::nullopt);
  EXPECT_EQ(repo_id_to_folder_name("org/name/gguf"), "models--org--name--gguf");
}

}  // namespace
}  // namespace zv::services::model_acquisition

namespace zv::services::model_acquisition {
namespace {

TEST(DownloadRegistry, AnEndingDownloadNeverDropsANewerOnesEntry) {
  HfPullCancelRegistry registry;
  auto first = std::make_shared<CancelSignal>();
  ASSERT_TRUE(registry.register_download("m1", first));
  EXPECT_FALSE(registry.register_download("m1", std::make_shared<CancelSignal>()));
  // Cancelling here also frees the id at once: the next registration of m1 succeeds while the
  // first download is still winding down.
  registry.cancel("m1");
  EXPECT_TRUE(first->cancelled());
  auto second = std::make_shared<CancelSignal>();
  ASSERT_TRUE(registry.register_download("m1", second));
  // The cancelled download ends after the new one registered.
  registry.unregister("m1", first.get());
  // The unregister above passes the first download's signal, which no longer matches the entry, so
  // the second one is still registered. Dropped by id alone, the entry would be gone, this
  // registration would go through and a cancel could not reach the second download.
  EXPECT_FALSE(registry.register_download("m1", std::make_shared<CancelSignal>()));
  registry.cancel("m1");
  EXPECT_TRUE(second->cancelled());
  registry.cancel("nobody");

  // This registry works the other way: cancel answers whether there was an entry and keeps it, so
  // the id stays taken until unregister.
  PullCancelRegistry pulls;
  auto signal = pulls.register_pull("m1");
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(pulls.register_pull("m1"), nullptr);
  EXPECT_TRUE(pulls.cancel("m1"));
  EXPECT_TRUE(signal->cancelled());
  // A cancel leaves the entry until its pull unregisters.
  EXPECT_EQ(pulls.register_pull("m1"), nullptr);
  pulls.unregister("m1", signal.get());
  EXPECT_FALSE(pulls.cancel("m1"));
  EXPECT_NE(pulls.register_pull("m1"), nullptr);
}

}  // namespace
}  // namespace zv::services::model_acquisition
