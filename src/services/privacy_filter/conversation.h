#pragma once
// The chat's conversations as the scrub sees them, kept per session between
// turns: a turn hands over only the messages that changed since the last
// one, and the runtime request takes the scrubbed messages from here, so a
// long history crosses from the page once instead of twice per turn.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter {

inline constexpr const char* kConversationUnknown = "conversation_unknown";
inline constexpr const char* kScrubbedConversationGone = "no scrubbed conversation for this turn";

struct ConversationMessage {
  std::string role;
  std::string content;
};

// The messages of one conversation, held as their joined text (the only copy
// of the contents, each with its NULs replaced as append_for_joint does) and
// where each message starts in it.
struct JoinedConversation {
  std::string text;
  std::vector<std::string> roles;
  std::vector<size_t> starts;

  size_t size() const { return roles.size(); }
  void truncate(size_t count);
  void append(std::string role, std::string_view content);
};

// What the last scrub of a session made of its conversation: the clean text
// and the messages in it, for the turn that asked. The scrub keeps every
// joint, so the clean text splits into the messages it was joined from;
// should one ever be lost, the clean text would go as one user message
// (`merged`) rather than messages cut in the wrong places.
struct ScrubbedConversation {
  std::string turn_id;
  std::string clean_text;
  std::vector<std::string> roles;
  std::vector<std::pair<size_t, size_t>> pieces;  // start, length in clean_text
  bool merged = false;

  std::string_view content(size_t i) const { return std::string_view(clean_text).substr(pieces[i].first, pieces[i].second); }
};

// A turn's scrubbed messages as the runtime's chat request carries them
// (each message's JSON, shared with the store), with what the start of the
// stream records of them.
struct OutgoingMessages {
  std::vector<std::shared_ptr<const std::string>> json;
  size_t count = 0;
  bool system_present = false;
  uint64_t user_chars = 0;
};

struct ConversationEncoded {
  std::shared_ptr<const std::string> json;
  uint64_t user_chars = 0;
};

// Makes `now` the scrub of the conversation whose clean text is `clean`,
// from the last scrub's messages and their request JSON (`encoded`). When
// the first `kept` bytes of `clean` are that scrub's own, the messages whose
// joint lies within them keep their pieces and JSON without being read
// again; otherwise a message keeps its JSON where its role and scrubbed text
// are the same (a renumbered placeholder changes it).
void rescrub(ScrubbedConversation& now, std::vector<ConversationEncoded>& encoded, std::string turn_id,
             std::string clean, size_t kept, const std::vector<std::string>& roles);

class ConversationStore {
 public:
  static constexpr const char* kTypeName = "ConversationStore";
  // A few sessions are kept: the user switches between chats, and each kept
  // conversation holds its whole history.
  static constexpr size_t kSessionsKept = 4;

  // One scrubbed message as a request carries it.
  using Encoded = ConversationEncoded;
  // One session's entry; its lock is held for a whole scrub.
  struct Entry {
    std::mutex mu;
    std::string tag;
    JoinedConversation joined;
    // What the last scrub's scan found before the start of message
    // `memo_message` (0: nothing kept).
    scrub::ScanMemo memo;
    size_t memo_message = 0;
    // What the last scrub made of the conversation, with the request JSON of
    // each message as far as one was made (null: not yet). A scrub that
    // leaves the messages before the memo's end as they were keeps their
    // pieces and JSON by position; the next request encodes only the rest.
    ScrubbedConversation scrubbed;
    std::vector<Encoded> encoded;
    // Whether `scrubbed` is the clean text of the scrub that left `memo`
    // (no sidecar spans in it), which the next scrub then goes on writing.
    bool continuable = false;
    // A turn's scrub waits for its request.
    bool pending = false;
    uint64_t used = 0;
  };
  static Encoded encode(const std::string& role, std::string_view content);

  // The session's entry, locked, with its first `base_count` messages kept
  // when `base_tag` names the state it is in (an empty tag and a zero count
  // start the conversation afresh). Fails with kConversationUnknown when the
  // entry moved on or is gone: the caller sends the whole conversation.
  Result<std::pair<std::shared_ptr<Entry>, std::unique_lock<std::mutex>>> open(const std::string& session_id,
                                                                             const std::string& base_tag,
                                                                             size_t base_count);
  // A fresh tag for a changed conversation.
  std::string next_tag();

  // What a scrub made of a whole conversation ahead of its next turn, made
  // outside the entry's lock so that a turn never waits for it.
  struct Prepared {
    JoinedConversation joined;
    scrub::ScanMemo memo;
    size_t memo_message = 0;
    ScrubbedConversation scrubbed;
    std::vector<Encoded> encoded;
    bool continuable = false;
  };
  // The session's tag now, for `install` to see whether a scrub came between.
  std::string tag_of(const std::string& session_id);
  // Keeps a prepared conversation as the session's, under a fresh tag that is
  // returned; nothing when a scrub changed the session since `tag_of`
  // answered `seen` (that scrub's state is the newer one) or a turn's scrub
  // waits there for its request.
  std::optional<std::string> install(const std::string& session_id, const std::string& seen, Prepared prepared);

  // The scrubbed messages stored for the session's turn, taken out (a turn
  // starts one runtime request from them) or copied.
  std::optional<ScrubbedConversation> take_scrubbed(const std::string& session_id, const std::string& turn_id);
  std::optional<std::vector<ConversationMessage>> scrubbed_messages(const std::string& session_id,
                                                                    const std::string& turn_id);
  // The scrubbed messages stored for the session's turn, taken out as the
  // runtime's chat request carries them.
  std::optional<OutgoingMessages> take_for_request(const std::string& session_id, const std::string& turn_id);

 private:
  std::shared_ptr<Entry> find(const std::string& session_id, bool create);

  std::mutex mu_;
  uint64_t clock_ = 0;
  uint64_t tags_ = 0;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace zv::services::privacy_filter
