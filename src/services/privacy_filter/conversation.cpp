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
  starts.push_back(text.size());
  text += content;
  roles.push_back(std::move(role));
}

ScrubbedConversation split_scrubbed(std::string turn_id, std::string clean_text, const std::vector<std::string>& roles) {
  ScrubbedConversation s;
  s.turn_id = std::move(turn_id);
  s.clean_text = std::move(clean_text);
  std::string_view clean(s.clean_text);
  size_t pos = 0;
  for (;;) {
    size_t at = clean.find(kScrubDelimiter, pos);
    if (at == std::string_view::npos) {
      s.pieces.emplace_back(pos, clean.size() - pos);
      break;
    }
    s.pieces.emplace_back(pos, at - pos);
    pos = at + kScrubDelimiter.size();
  }
  if (s.pieces.size() == roles.size()) {
    s.roles = roles;
  } else {
    s.merged = true;
    s.pieces = {{0, clean.size()}};
    s.roles = {"user"};
  }
  return s;
}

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
  return "c" + std::to_string(++tags_);
}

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

ConversationStore::Entry::Encoded ConversationStore::encode(const std::string& role, std::string_view content) {
  return {std::make_shared<const std::string>(services::inference_gateway::message_json(role, content)),
          role == "user" ? utf8::char_count(content) : 0};
}

std::string ConversationStore::tag_of(const std::string& session_id) {
  auto entry = find(session_id, true);
  std::lock_guard lock(entry->mu);
  return entry->tag;
}

std::optional<std::string> ConversationStore::install(const std::string& session_id, const std::string& seen,
                                                      Prepared prepared) {
  auto entry = find(session_id, true);
  std::lock_guard lock(entry->mu);
  // A turn's scrub that waits for its request is not taken from under it.
  if (entry->tag != seen || entry->scrubbed) return std::nullopt;
  entry->tag = next_tag();
  entry->joined = std::move(prepared.joined);
  entry->scrubbed.reset();
  entry->memo = std::move(prepared.memo);
  entry->memo_message = prepared.memo_message;
  entry->sent = std::move(prepared.sent);
  entry->sent_encoded = std::move(prepared.sent_encoded);
  return entry->tag;
}

std::optional<ScrubbedConversation> ConversationStore::take_scrubbed(const std::string& session_id,
                                                                     const std::string& turn_id) {
  auto entry = find(session_id, false);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->scrubbed || entry->scrubbed->turn_id != turn_id) return std::nullopt;
  auto out = std::move(entry->scrubbed);
  entry->scrubbed.reset();
  return out;
}

std::optional<OutgoingMessages> ConversationStore::take_for_request(const std::string& session_id,
                                                                   const std::string& turn_id) {
  auto entry = find(session_id, false);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->scrubbed || entry->scrubbed->turn_id != turn_id) return std::nullopt;
  ScrubbedConversation& now = *entry->scrubbed;
  const ScrubbedConversation& before = entry->sent;
  std::vector<Entry::Encoded> encoded(now.pieces.size());
  OutgoingMessages out;
  out.json.reserve(encoded.size());
  for (size_t i = 0; i < now.pieces.size(); ++i) {
    std::string_view content = now.content(i);
    if (i < entry->sent_encoded.size() && before.roles[i] == now.roles[i] && before.content(i) == content) {
      encoded[i] = std::move(entry->sent_encoded[i]);
    } else {
      encoded[i] = encode(now.roles[i], content);
    }
    if (now.roles[i] == "system") out.system_present = true;
    out.user_chars += encoded[i].user_chars;
    out.json.push_back(encoded[i].json);
  }
  out.count = encoded.size();
  entry->sent = std::move(now);
  entry->sent_encoded = std::move(encoded);
  entry->scrubbed.reset();
  return out;
}

std::optional<std::vector<ConversationMessage>> ConversationStore::scrubbed_messages(const std::string& session_id,
                                                                                     const std::string& turn_id) {
  auto entry = find(session_id, false);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->scrubbed || entry->scrubbed->turn_id != turn_id) return std::nullopt;
  const auto& s = *entry->scrubbed;
  std::vector<ConversationMessage> out;
  out.reserve(s.pieces.size());
  for (size_t i = 0; i < s.pieces.size(); ++i) out.push_back({s.roles[i], std::string(s.content(i))});
  return out;
}

}  // namespace zv::services::privacy_filter
