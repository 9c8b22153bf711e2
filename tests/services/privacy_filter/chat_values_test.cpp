// A chat's values as several scrubs keep them: scrubs of one chat that run at
// once (threads of one process, or two processes on one data folder: the
// window and the command runner) never give two values one placeholder, and
// what a turn sends uses the placeholders the chat keeps. Also how a turn's
// map joins the chat's values, and that the maps' key is derived once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/headless_app.h"
#include "base/fs_util.h"
#include "fakes/fake_app.h"
#include "services/privacy_filter/map_keys.h"
#include "services/privacy_filter/roundtrip.h"
#include "services/privacy_filter/storage.h"

namespace zv::services::privacy_filter {
namespace {

namespace fs = std::filesystem;
using zv::testing::FakeApp;

constexpr const char* kChat = "chat_20250101_0001";
constexpr const char* kProfile = "profile-a";
constexpr const char* kCredential = "cred";

// Lets each of two scrubs go on only once both have read the chat's values
// (the sidecar is asked between the read and the write), so that they
// overlap every time; a scrub that never comes lets the other go after a
// while, and the checks then fail.
class Meeting {
 public:
  SpanSource sidecar() {
    return [this](const std::string&, const std::string&) -> Result<std::vector<scrub::SpanRecord>> {
      std::unique_lock lock(mu_);
      ++arrived_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= 2; });
      return std::vector<scrub::SpanRecord>{};
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

enum class Kind { Turn, Conversation, Texts };

struct Scrub {
  Kind kind;
  std::string turn;
  std::string value;
};

// The scrub of `s` in `app`, answering the text that leaves.
Result<std::string> run(AppHandle& app, const Scrub& s, const SpanSource& sidecar) {
  const std::string text = "Mail " + s.value;
  const std::vector<std::string> layers{"global"};
  switch (s.kind) {
    case Kind::Turn: {
      ScrubAndStoreRequest req{text, kChat, s.turn, kProfile, layers, "meeting", {}};
      ZV_TRY(r, scrub_and_store(app, req, sidecar));
      return r.clean_text;
    }
    case Kind::Conversation: {
      ConversationScrubRequest req{kChat, s.turn, kProfile, layers, "meeting", "", 0, {{"user", text}}};
      ZV_TRY(r, scrub_conversation_and_store(app, app.state<ConversationStore>(), std::move(req), sidecar));
      return r.clean_last;
    }
    case Kind::Texts: {
      TurnTextsRequest req{{text}, kChat, s.turn, kProfile, layers, "meeting"};
      ZV_TRY(r, scrub_into_turn(app, req, sidecar));
      return r.clean_texts.at(0);
    }
  }
  return fail("kind");
}

TEST(ChatValues, ScrubsOfOneChatAtOnceGiveEachValueItsOwnPlaceholder) {
  struct Case {
    const char* name;
    Scrub a, b;
    bool other_process;  // b runs in a second app on the same data folder
  };
  const std::vector<Case> cases = {
      {"two turns, one process", {Kind::Turn, "ta", "kari@example.no"}, {Kind::Turn, "tb", "ola@example.no"}, false},
      {"window and runner", {Kind::Turn, "ta", "kari@example.no"}, {Kind::Turn, "tb", "ola@example.no"}, true},
      {"two conversations, two processes",
       {Kind::Conversation, "ta", "kari@example.no"}, {Kind::Conversation, "tb", "ola@example.no"}, true},
      {"a conversation and another turn's texts",
       {Kind::Conversation, "ta", "kari@example.no"}, {Kind::Texts, "tb", "ola@example.no"}, false},
      {"texts of two turns, two processes",
       {Kind::Texts, "ta", "kari@example.no"}, {Kind::Texts, "tb", "ola@example.no"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
    ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", kCredential));
    HeadlessApp other({}, f.data_dir(), f.root() / "resources");
    // The chat already holds a value.
    auto seeded = run(f.app(), {Kind::Turn, "t0", "anne@example.no"}, [](const std::string&, const std::string&) {
      return Result<std::vector<scrub::SpanRecord>>(std::vector<scrub::SpanRecord>{});
    });
    ASSERT_TRUE(seeded) << seeded.error();
    ASSERT_EQ(*seeded, "Mail [EMAIL_01]");

    Meeting meeting;
    Result<std::string> sent_a = fail("not run"), sent_b = fail("not run");
    std::thread ta([&] { sent_a = run(f.app(), c.a, meeting.sidecar()); });
    std::thread tb([&] { sent_b = run(c.other_process ? static_cast<AppHandle&>(other) : f.app(), c.b, meeting.sidecar()); });
    ta.join();
    tb.join();
    ASSERT_TRUE(sent_a) << sent_a.error();
    ASSERT_TRUE(sent_b) << sent_b.error();
    EXPECT_NE(*sent_a, *sent_b);

    const fs::path vault = f.data_dir() / "vault";
    auto values = storage::read_chat_map(vault, kChat, kCredential, kProfile);
    ASSERT_TRUE(values) << values.error().display();
    EXPECT_EQ(values->size(), 3u);
    EXPECT_EQ(values->at("[EMAIL_01]"), "anne@example.no");
    for (const auto& [s, sent] : {std::pair{c.a, *sent_a}, std::pair{c.b, *sent_b}}) {
      SCOPED_TRACE(s.value);
      // What left names the value by the chat's placeholder of it, and the
      // turn's map (which restores the answer) says the same.
      ASSERT_EQ(sent.rfind("Mail [EMAIL_0", 0), 0u) << sent;
      std::string placeholder = sent.substr(5);
      EXPECT_EQ(values->at(placeholder), s.value) << placeholder;
      auto turn_map = storage::read_map(vault, kChat, s.turn, kCredential, kProfile);
      ASSERT_TRUE(turn_map) << turn_map.error().display();
      EXPECT_EQ(turn_map->at(placeholder), s.value);
      for (const auto& [k, v] : *turn_map) EXPECT_EQ(values->at(k), v) << k;
    }
  }
}

TEST(ChatValues, MergedMapsKeepEveryValue) {
  struct Case {
    const char* name;
    RoundtripMap into, from, want;
  };
  const std::vector<Case> cases = {
      {"a new placeholder", {{"[EMAIL_01]", "a@x.no"}}, {{"[EMAIL_02]", "b@x.no"}},
       {{"[EMAIL_01]", "a@x.no"}, {"[EMAIL_02]", "b@x.no"}}},
      {"a placeholder the chat holds for another value",
       {{"[EMAIL_01]", "a@x.no"}}, {{"[EMAIL_01]", "b@x.no"}},
       {{"[EMAIL_01]", "a@x.no"}, {"[EMAIL_02]", "b@x.no"}}},
      {"after the label's highest",
       {{"[EMAIL_01]", "a@x.no"}, {"[EMAIL_03]", "c@x.no"}, {"[IBAN_01]", "DE89"}}, {{"[EMAIL_01]", "b@x.no"}},
       {{"[EMAIL_01]", "a@x.no"}, {"[EMAIL_03]", "c@x.no"}, {"[EMAIL_04]", "b@x.no"}, {"[IBAN_01]", "DE89"}}},
      {"a value the chat holds already",
       {{"[EMAIL_01]", "a@x.no"}, {"[EMAIL_02]", "b@x.no"}}, {{"[EMAIL_01]", "b@x.no"}},
       {{"[EMAIL_01]", "a@x.no"}, {"[EMAIL_02]", "b@x.no"}}},
      {"the same entry", {{"[EMAIL_01]", "a@x.no"}}, {{"[EMAIL_01]", "a@x.no"}}, {{"[EMAIL_01]", "a@x.no"}}},
  };
  for (const auto& c : cases) {
    RoundtripMap into = c.into;
    scrub::merge_maps(into, c.from);
    EXPECT_EQ(into, c.want) << c.name;
  }
}

// A name the sidecar finds in one message of a turn's conversation leaves
// as one placeholder wherever it stands whole in that conversation, and the
// chat keeps it: the next turn replaces it with the same placeholder though
// the sidecar names nothing, and the answer is restored from the turn's map.
TEST(ChatValues, ANameTheSidecarFindsIsTheRequestsAndTheChats) {
  FakeApp f;
  ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
  ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", kCredential));
  auto joined = [](const std::vector<std::string>& messages) {
    std::string out;
    for (const auto& m : messages) out += (out.empty() ? "" : std::string(kScrubDelimiter)) + m;
    return out;
  };
  // Names only the last place the name stands, as a model that missed the
  // others would.
  const SpanSource names_last = [](const std::string& text, const std::string&) -> Result<std::vector<scrub::SpanRecord>> {
    size_t at = text.rfind("Anna Berg");
    return std::vector<scrub::SpanRecord>{{"PERSON", at, at + 9, "Anna Berg"}};
  };
  const SpanSource names_none = [](const std::string&, const std::string&) {
    return Result<std::vector<scrub::SpanRecord>>(std::vector<scrub::SpanRecord>{});
  };
  const std::vector<std::string> layers{"global"};
  std::vector<std::string> messages = {"Anna Berg asked for the numbers.", "Here they are.", "Send them to Anna Berg."};
  ScrubAndStoreRequest first{joined(messages), kChat, "t1", kProfile, layers, "scrubber", {}};
  auto sent = scrub_and_store(f.app(), first, names_last);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->clean_text,
            joined({"[PERSON_01] asked for the numbers.", "Here they are.", "Send them to [PERSON_01]."}));

  messages.insert(messages.end(), {"Sent.", "Did Anna Berg answer?"});
  ScrubAndStoreRequest second{joined(messages), kChat, "t2", kProfile, layers, "scrubber", {}};
  auto next = scrub_and_store(f.app(), second, names_none);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->clean_text, joined({"[PERSON_01] asked for the numbers.", "Here they are.", "Send them to [PERSON_01].",
                                      "Sent.", "Did [PERSON_01] answer?"}));
  auto shown = reveal_and_forget(f.app(), "[PERSON_01] has not.", kChat, "t2", kProfile);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_TRUE(shown->has_value());
  EXPECT_EQ((*shown)->revealed_text, "Anna Berg has not.");
}

TEST(ChatValues, TheMapsKeyIsDerivedOncePerProfileAndCredential) {
  FakeApp f;
  auto write_credential = [&](const std::string& text) {
    ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
    ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", text));
  };
  write_credential(kCredential);
  auto& keys = f.app().state<MapKeys>();
  auto scrub = [&](const std::string& turn, const std::string& profile, const std::string& chat = kChat) {
    Json r = {{"text", "Mail kari@example.no and ola@example.no"}, {"sessionId", chat}, {"turnId", turn},
              {"profileId", profile}};
    auto out = f.call("privacy_filter_scrub", Json{{"request", r}});
    EXPECT_TRUE(out) << out.error();
    r["text"] = "[EMAIL_01]";
    EXPECT_TRUE(f.call("privacy_filter_reverse_substitute", Json{{"request", r}}));
  };
  for (int i = 0; i < 3; ++i) scrub("t" + std::to_string(i), kProfile);
  EXPECT_EQ(keys.derivations(), 1u) << "the chat's values read and written, a turn map written and read, three times";
  // Another profile, another credential, and the key dropped: each derives anew.
  scrub("t3", "profile-b", "chat_20250101_0002");
  EXPECT_EQ(keys.derivations(), 2u);
  scrub("t4", kProfile);
  EXPECT_EQ(keys.derivations(), 3u);
  write_credential("another");
  Json r = {{"text", "Mail kari@example.no"}, {"sessionId", "no-session"}, {"turnId", "t5"}, {"profileId", kProfile}};
  ASSERT_TRUE(f.call("privacy_filter_scrub", Json{{"request", r}}));
  EXPECT_EQ(keys.derivations(), 4u);
  ASSERT_FALSE(f.call("verify_local_profile", Json{{"request", {{"password", "wrong"}}}}));
  ASSERT_TRUE(f.call("privacy_filter_scrub", Json{{"request", r}}));
  EXPECT_EQ(keys.derivations(), 5u) << "a sign-in drops the held key";
  ASSERT_TRUE(f.call("privacy_filter_scrub", Json{{"request", {{"forgetKey", true}}}}));
  ASSERT_TRUE(f.call("privacy_filter_scrub", Json{{"request", r}}));
  EXPECT_EQ(keys.derivations(), 6u) << "the app locked";
}

// A dropped key leaves the memory that held it: the holder keeps no copy of
// its bytes (derivations alone cannot tell a wiped key from one left in
// place under a forgotten owner), and the next use derives it anew. The
// holder's bytes are read as they lie, the held key being a part of it.
TEST(ChatValues, ADroppedMapsKeyLeavesNoBytesInItsHolder) {
  FakeApp f;
  ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
  ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", kCredential));
  auto& keys = f.app().state<MapKeys>();
  auto holds = [&](const storage::Key& key) {
    const std::string_view holder(reinterpret_cast<const char*>(&keys), sizeof keys);
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), secret_store::blob::kKeyLen);
    return holder.find(bytes) != std::string_view::npos;
  };
  const Json scrub = {{"text", "Mail kari@example.no"}, {"sessionId", kChat}, {"turnId", "t1"}, {"profileId", kProfile}};
  struct Case {
    const char* name;
    std::function<void()> drop;
  };
  const Case cases[] = {
      {"the app locked", [&] { ASSERT_TRUE(f.call("privacy_filter_scrub", Json{{"request", {{"forgetKey", true}}}})); }},
      {"a sign-in", [&] { ASSERT_FALSE(f.call("verify_local_profile", Json{{"request", {{"password", "wrong"}}}})); }},
      {"the holder asked directly", [&] { keys.forget(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(f.call("privacy_filter_scrub", Json{{"request", scrub}}));
    const unsigned derived = keys.derivations();
    auto key = keys.key(kCredential, kProfile);
    ASSERT_TRUE(key);
    ASSERT_EQ(keys.derivations(), derived) << "the scrub's key is the one held";
    ASSERT_TRUE(holds(*key)) << "the holder's bytes are not where the held key lies";
    c.drop();
    EXPECT_FALSE(holds(*key)) << "the key's bytes stayed in memory";
    ASSERT_TRUE(keys.key(kCredential, kProfile));
    EXPECT_EQ(keys.derivations(), derived + 1) << "a dropped key is derived anew";
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter
