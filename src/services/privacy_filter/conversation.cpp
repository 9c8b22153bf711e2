/*
 * Keeps each session's joined messages, its last scrub and the JSON encoded from it, so that a
 * later turn encodes only the messages that changed. rescrub cuts a new clean text back into
 * messages and carries over encodings that still fit; take_for_request fills in those left empty.
 * Tags tell whether a caller's view of a session is current, and `pending` with the turn id lets
 * one taker have a scrub. The store's mutex guards the map, clock and tag counter, each entry's
 * own mutex its contents; `find` lets go of the first before its callers lock the second.
 */
#include "services/privacy_filter/conversation.h"

#include <algorithm>

#include "base/utf8.h"
#include "services/inference_gateway/types.h"

namespace zv::services::privacy_filter {

void JoinedConversation::truncate(size_t count) {
  if (count >= roles.size()) return;
  // The joint before the first dropped message goes with it.
  text.resize(count == 0 ? 0 : starts[count] - kScrubDelimiter.size());
  roles.resize(count);
  starts.resize(count);
}

void JoinedConversation::append(std::string role, std::string_view content) {
  if (!roles.empty()) text += kScrubDelimiter;
  // Taken after the joint is written, so a start points at the message's own first byte and
  // truncate can step back over the joint.
  starts.push_back(text.size());
  append_for_joint(text, content);
  roles.push_back(std::move(role));
}

// `kept` is how many leading bytes of the clean text are known to be unchanged from the last
// scrub, 0 when nothing is known. Pieces that end, joint included, within those bytes keep their
// ranges, roles and encodings unexamined; the text after them is searched for joints again.
void rescrub(ScrubbedConversation& now, std::vector<ConversationEncoded>& encoded, std::string turn_id,
             std::string clean, size_t kept, const std::vector<std::string>& roles) {
  ScrubbedConversation before = std::move(now);
  size_t same = 0;
  if (kept > 0 && !before.merged) {
    // Pieces come in order; the last one has no joint after it.
    while (same + 1 < before.pieces.size() && same < roles.size() &&
           before.pieces[same].first + before.pieces[same].second + kScrubDelimiter.size() <= kept)
      ++same;
  }
  now.turn_id = std::move(turn_id);
  now.clean_text = std::move(clean);
  now.merged = false;
  now.pieces.assign(before.pieces.begin(), before.pieces.begin() + static_cast<std::ptrdiff_t>(same));
  std::string_view text(now.clean_text);
  size_t pos = same > 0 ? now.pieces.back().first + now.pieces.back().second + kScrubDelimiter.size() : 0;
  for (;;) {
    size_t at = text.find(kScrubDelimiter, pos);
    if (at == std::string_view::npos) {
      now.pieces.emplace_back(pos, text.size() - pos);
      break;
    }
    now.pieces.emplace_back(pos, at - pos);
    pos = at + kScrubDelimiter.size();
  }
  // The joints no longer divide the text into one piece per role, say two pieces for three roles,
  // so no piece can be matched to its role. The whole text becomes a single user message with
  // nothing encoded yet.
  if (now.pieces.size() != roles.size()) {
    now.merged = true;
    now.pieces = {{0, text.size()}};
    now.roles = {"user"};
    encoded.clear();
    encoded.resize(1);
    return;
  }
  // The roles before `same` are the last scrub's (nothing is compared then).
  if (same > 0) now.roles = std::move(before.roles);
  now.roles.resize(same);
  now.roles.insert(now.roles.end(), roles.begin() + static_cast<std::ptrdiff_t>(same), roles.end());
  std::vector<ConversationEncoded> made = std::move(encoded);
  encoded.assign(now.pieces.size(), {});
  if (before.merged) return;
  if (kept > 0) {
    // Contents are not compared here, since the last scrub's clean text may have been moved away
    // to build the new one. Pieces after `same` stay empty and are encoded when the request is
    // taken.
    for (size_t i = 0; i < same && i < made.size(); ++i) encoded[i] = std::move(made[i]);
    return;
  }
  // Compared where nothing is known to be the same (the last scrub's clean
  // text is still whole then).
  size_t n = std::min({before.pieces.size(), now.pieces.size(), made.size()});
  // Guards the comparison below from reading pieces beyond the end of the old clean text; without
  // a match everything is encoded anew.
  if (n > 0 && before.pieces[n - 1].first + before.pieces[n - 1].second > before.clean_text.size()) return;
  for (size_t i = 0; i < n; ++i)
    if (before.roles[i] == now.roles[i] && before.content(i) == now.content(i)) encoded[i] = std::move(made[i]);
}

// With `create` false an unknown session gives null, and a known one does not count as used. With
// it true the entry is made if needed and becomes the most recently used.
std::shared_ptr<ConversationStore::Entry> ConversationStore::find(const std::string& session_id, bool create) {
  std::lock_guard lock(mu_);
  if (!create) {
    auto it = entries_.find(session_id);
    return it == entries_.end() ? nullptr : it->second;
  }
  auto& slot = entries_[session_id];
  if (!slot) {
    slot = std::make_shared<Entry>();
    if (entries_.size() > kSessionsKept) {
      // The new entry has not had its `used` set yet and would look like the oldest, so the
      // comparison ranks it last.
      auto oldest = std::min_element(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) {
        if (a.second == slot) return false;
        if (b.second == slot) return true;
        return a.second->used < b.second->used;
      });
      entries_.erase(oldest);
    }
  }
  slot->used = ++clock_;
  return slot;
}

std::string ConversationStore::next_tag() {
  std::lock_guard lock(mu_);
  // One counter serves all sessions, so a tag given to one session is not given to another.
  return "c" + std::to_string(++tags_);
}

// Hands out the entry locked, cut back to the first `base_count` messages. A count of 0 starts
// over whatever the tag; any other count needs the current tag and at least that many messages
// held. The lock refers to a mutex inside the entry, so the entry pointer must outlive it.
Result<std::pair<std::shared_ptr<ConversationStore::Entry>, std::unique_lock<std::mutex>>> ConversationStore::open(
    const std::string& session_id, const std::string& base_tag, size_t base_count) {
  auto entry = find(session_id, true);
  std::unique_lock lock(entry->mu);
  if (base_count > 0 && (base_tag != entry->tag || base_count > entry->joined.size())) {
    return fail(kConversationUnknown);
  }
  entry->joined.truncate(base_count);
  return std::pair{std::move(entry), std::move(lock)};
}

ConversationStore::Encoded ConversationStore::encode(const std::string& role, std::string_view content) {
  // Characters are counted for user messages only; other roles add 0 to the request's total.
  return {std::make_shared<const std::string>(services::inference_gateway::message_json(role, content)),
          role == "user" ? utf8::char_count(content) : 0};
}

std::string ConversationStore::tag_of(const std::string& session_id) {
  auto entry = find(session_id, true);
  std::lock_guard lock(entry->mu);
  return entry->tag;
}

// Puts in work prepared without holding the entry's lock, provided the tag is still the `seen`
// one; otherwise nothing is changed and nullopt comes back.
std::optional<std::string> ConversationStore::install(const std::string& session_id, const std::string& seen,
                                                      Prepared prepared) {
  auto entry = find(session_id, true);
  std::lock_guard lock(entry->mu);
  // A turn's scrub that waits for its request is not taken from under it.
  if (entry->tag != seen || entry->pending) return std::nullopt;
  // next_tag locks the store's mutex while the entry's is held. Locking an entry while holding the
  // store's mutex would reverse that order and could deadlock.
  entry->tag = next_tag();
  entry->joined = std::move(prepared.joined);
  entry->memo = std::move(prepared.memo);
  entry->memo_message = prepared.memo_message;
  entry->scrubbed = std::move(prepared.scrubbed);
  entry->encoded = std::move(prepared.encoded);
  entry->continuable = prepared.continuable;
  return entry->tag;
}

std::optional<ScrubbedConversation> ConversationStore::take_scrubbed(const std::string& session_id,
                                                                     const std::string& turn_id) {
  auto entry = find(session_id, false);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->pending || entry->scrubbed.turn_id != turn_id) return std::nullopt;
  entry->pending = false;
  // Returns a copy; the entry keeps its scrub for the next rescrub to build on. With `pending`
  // cleared, a second take of the same turn gets nullopt.
  return entry->scrubbed;
}

std::optional<OutgoingMessages> ConversationStore::take_for_request(const std::string& session_id,
                                                                   const std::string& turn_id) {
  auto entry = find(session_id, false);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->pending || entry->scrubbed.turn_id != turn_id) return std::nullopt;
  const ScrubbedConversation& now = entry->scrubbed;
  auto& encoded = entry->encoded;
  encoded.resize(now.pieces.size());
  OutgoingMessages out;
  out.json.reserve(encoded.size());
  for (size_t i = 0; i < now.pieces.size(); ++i) {
    // The encoding is stored in the entry and shared with the result, so rescrub can hand it on to
    // the next turn.
    if (!encoded[i].json) encoded[i] = encode(now.roles[i], now.content(i));
    if (now.roles[i] == "system") out.system_present = true;
    out.user_chars += encoded[i].user_chars;
    out.json.push_back(encoded[i].json);
  }
  out.count = encoded.size();
  entry->pending = false;
  return out;
}

// Leaves `pending` set, so it can be called repeatedly, but only before one of the take methods
// has claimed the turn.
std::optional<std::vector<ConversationMessage>> ConversationStore::scrubbed_messages(const std::string& session_id,
                                                                                     const std::string& turn_id) {
  auto entry = find(session_id, false);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->pending || entry->scrubbed.turn_id != turn_id) return std::nullopt;
  const auto& s = entry->scrubbed;
  std::vector<ConversationMessage> out;
  out.reserve(s.pieces.size());
  for (size_t i = 0; i < s.pieces.size(); ++i) out.push_back({s.roles[i], std::string(s.content(i))});
  return out;
}

}  // namespace zv::services::privacy_filter
