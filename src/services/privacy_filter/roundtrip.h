#pragma once
// The scrub with its round-trip map stored, and the reverse step that reads
// the map once and deletes it: the whole of the scrub and reverse-substitute
// commands' work, below <data dir>/vault.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "services/privacy_filter/conversation.h"
#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/storage.h"
#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter {

using storage::kNoSession;

// Entity spans for `text` from a model other than the built-in one.
using SpanSource =
    std::function<Result<std::vector<scrub::SpanRecord>>(const std::string& text, const std::string& model)>;

struct ScrubAndStoreRequest {
  std::string text;
  std::string session_id;
  std::string turn_id;
  std::string profile_id;
  std::vector<std::string> active_layers;
  // The sidecar model to add spans from, when not the built-in rules alone.
  std::optional<std::string> sidecar_model;
  scrub::ScanMemos memos;
};

// Refuses ids that would lead the map file out of its folder before any other
// work ("invalid_id: ..."), scrubs with the layers and the user's enabled
// custom patterns of the saved state under the chat's values (every value
// an earlier turn of the session replaced keeps its placeholder wherever it
// stands whole, as scrub_with_layers tells), adds the sidecar's spans when a sidecar model is named (a
// sidecar failure is logged and the rule-based result kept), and, when it
// replaced anything, stores the map encrypted under the profile's
// credential and adds its values to the chat's.
Result<ScrubResult> scrub_and_store(AppHandle& app, const ScrubAndStoreRequest& request, const SpanSource& sidecar);

// Texts a turn sends beside its scrubbed conversation (a plan another model
// wrote, a persona's prompt, search results), scrubbed under the turn's map.
struct TurnTextsRequest {
  std::vector<std::string> texts;
  std::string session_id;
  std::string turn_id;
  std::string profile_id;
  std::vector<std::string> active_layers;
  std::optional<std::string> sidecar_model;
  // By text: written by a model from the chat's placeholders (a plan).
  std::vector<bool> model_written = {};
};

struct TurnTextsResult {
  // One per text, in order; `result` holds no clean text of its own. Its
  // counts are those of these texts, its map hash that of the whole map.
  std::vector<std::string> clean_texts;
  ScrubResult result;
};

// Each text is scrubbed as a message of its own (its NULs replaced as in a
// joined conversation) under the map the turn's scrub stored (the chat's
// values when it stored none): a value the chat already replaced keeps its
// placeholder wherever it stands whole, a new one gets the next of its label,
// and the stored maps grow by the new values (written only when they grew,
// so a turn without findings needs no credential).
Result<TurnTextsResult> scrub_into_turn(AppHandle& app, const TurnTextsRequest& request, const SpanSource& sidecar);

struct ConversationScrubRequest {
  std::string session_id;
  std::string turn_id;
  std::string profile_id;
  std::vector<std::string> active_layers;
  std::optional<std::string> sidecar_model;
  // What changed since the conversation the store keeps under `base_tag`.
  std::string base_tag;
  size_t base_count = 0;
  std::vector<ConversationMessage> messages;
};

struct ConversationScrubResult {
  // Without its clean text: that stays in the store for the turn.
  ScrubResult result;
  std::string tag;
  size_t message_count = 0;
  // The last message as it leaves (the whole clean text when merged).
  std::string clean_last;
  bool merged = false;
};

// The session's kept conversation, brought up to date, scrubbed whole as its
// joined text (so placeholders and hashes are those of that text) and stored
// like scrub_and_store; the scrubbed messages are kept for the turn.
Result<ConversationScrubResult> scrub_conversation_and_store(AppHandle& app, ConversationStore& store,
                                                             ConversationScrubRequest request,
                                                             const SpanSource& sidecar);

// A conversation the page is about to continue (a chat just opened), scrubbed
// ahead of its next turn so that the turn hands over and scans only what it
// adds. Nothing is stored for any turn: no map, no scrubbed messages.
struct ConversationPrepareRequest {
  std::string session_id;
  std::vector<std::string> active_layers;
  std::vector<ConversationMessage> messages;
};

struct PreparedConversation {
  std::string tag;
  size_t message_count = 0;
};

// Fails with kConversationUnknown when a turn's scrub of the session came
// first: the page then goes on from what that turn left.
Result<PreparedConversation> prepare_conversation(AppHandle& app, ConversationStore& store,
                                                  ConversationPrepareRequest request);

// Puts the stored values back into `text` and deletes the map; nothing when
// there is no map.
Result<std::optional<scrub::ReverseResult>> reveal_and_forget(AppHandle& app, const std::string& text, const std::string& session_id,
                                                              const std::string& turn_id, const std::string& profile_id);

// Deletes the values a chat's turns carried and the maps its turns left
// (nothing when it has none).
Status forget_chat_values(AppHandle& app, const std::string& session_id);

// Deletes the values and the turns' maps of the chats `gone` names, among
// the files unchanged for `settled` (a chat's first turn may store them a
// moment before the chat is saved), and answers their chats.
Result<std::vector<std::string>> forget_values_of_gone_chats(AppHandle& app,
                                                             const std::function<Result<bool>(const std::string&)>& gone,
                                                             std::chrono::seconds settled);

}  // namespace zv::services::privacy_filter
