#include "services/privacy_filter/roundtrip.h"

#include <cstdio>
#include <filesystem>

#include "base/file_lock.h"
#include "services/privacy_filter/custom_patterns.h"
#include "services/privacy_filter/storage.h"
#include "state/local_profile.h"

namespace zv::services::privacy_filter {

namespace {

Result<std::filesystem::path> vault_dir(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / "vault";
}

Status check_ids(const std::string& session_id, const std::string& turn_id) {
  if (auto why = storage::invalid_session_id_reason(session_id); !why.empty()) return fail("invalid_id: " + why);
  if (auto why = storage::invalid_turn_id_reason(turn_id); !why.empty()) return fail("invalid_id: " + why);
  return {};
}

// Adds the spans of the named sidecar model; a sidecar failure is logged and
// the rule-based result kept.
void add_sidecar_spans(const std::string& text, ScrubResult& result, const std::optional<std::string>& model,
                       const SpanSource& sidecar) {
  if (!model) return;
  auto spans = sidecar(text, *model);
  if (spans) {
    result = scrub::merge_sidecar_spans(text, std::move(result), std::move(*spans));
    return;
  }
  std::string line = "[privacy_filter_scrub] sidecar uplift failed (model=" + *model + "): " + spans.error() + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

namespace {

// The profile's credential, read once a map has to be read or written: a
// scrub that replaces nothing in a chat without values needs none.
class Credential {
 public:
  explicit Credential(AppHandle& app) : app_(app) {}
  Result<std::string> get() {
    if (!text_) {
      ZV_TRY(read, state::local_profile::read_credential(app_));
      text_ = std::move(read);
    }
    return *text_;
  }

 private:
  AppHandle& app_;
  std::optional<std::string> text_;
};

// What the chat's earlier turns replaced; empty for a chat without values.
// A map that cannot be read fails the scrub: its values would go out raw.
Result<RoundtripMap> chat_values(const std::filesystem::path& vault, const std::string& session_id,
                                 const std::string& profile_id, Credential& credential) {
  if (session_id == kNoSession) return RoundtripMap{};
  auto path = storage::chat_map_path(vault, session_id);
  if (!path) return fail(path.error().display());
  if (std::error_code ec; !std::filesystem::exists(*path, ec)) return RoundtripMap{};
  ZV_TRY(key, credential.get());
  auto map = storage::read_chat_map(vault, session_id, key, profile_id);
  if (!map) {
    if (map.error().kind == storage::MapStorageErrorKind::NotFound) return RoundtripMap{};
    return fail("chat values: " + map.error().display());
  }
  return std::move(*map);
}

// Adds a turn's map to the chat's values, read afresh under the lock: the
// window and another process may both scrub.
Status remember_in_chat(const std::filesystem::path& vault, const std::string& session_id,
                        const std::string& profile_id, Credential& credential, const RoundtripMap& turn_map) {
  if (session_id == kNoSession) return {};
  auto lock_path = storage::chats_lock_path(vault);
  if (!lock_path) return fail(lock_path.error().display());
  ZV_TRY(lock, fsx::FileLock::acquire(*lock_path));
  ZV_TRY(values, chat_values(vault, session_id, profile_id, credential));
  RoundtripMap merged = values;
  scrub::merge_maps(merged, turn_map);
  if (merged == values) return {};
  ZV_TRY(key, credential.get());
  auto written = storage::write_chat_map(vault, session_id, key, profile_id, merged);
  if (!written) return fail(written.error().display());
  return {};
}

// Stores a turn's map and adds its values to the chat's.
Status store_turn_map(const std::filesystem::path& vault, const std::string& session_id, const std::string& turn_id,
                      const std::string& profile_id, Credential& credential, const RoundtripMap& map) {
  ZV_TRY(key, credential.get());
  auto written = storage::write_map(vault, session_id, turn_id, key, profile_id, map);
  if (!written) return fail(written.error().display());
  return remember_in_chat(vault, session_id, profile_id, credential, map);
}

}  // namespace

Result<ScrubResult> scrub_and_store(AppHandle& app, const ScrubAndStoreRequest& req, const SpanSource& sidecar) {
  ZV_TRY(check_ids(req.session_id, req.turn_id));
  // The user's own patterns run in every outbound scrub; one that cannot be
  // compiled or scanned fails the scrub rather than let its matches out.
  ZV_TRY(custom, custom_patterns::load_enabled(app));
  ZV_TRY(vault, vault_dir(app));
  Credential credential(app);
  ZV_TRY(values, chat_values(vault, req.session_id, req.profile_id, credential));
  ZV_TRY(result, scrub::scrub_with_layers(req.text, req.active_layers, custom.patterns, req.memos,
                                          values.empty() ? nullptr : &values));
  add_sidecar_spans(req.text, result, req.sidecar_model, sidecar);
  // The map holds the chat's values too: it is stored only when this scrub
  // replaced something, as only then may the answer hold a placeholder.
  if (!result.redaction_log.empty())
    ZV_TRY(store_turn_map(vault, req.session_id, req.turn_id, req.profile_id, credential, result.roundtrip_map));
  return result;
}

Result<TurnTextsResult> scrub_into_turn(AppHandle& app, const TurnTextsRequest& req, const SpanSource& sidecar) {
  ZV_TRY(check_ids(req.session_id, req.turn_id));
  if (req.texts.empty()) return fail("texts: at least one text is needed");
  ZV_TRY(vault, vault_dir(app));
  auto path = storage::map_file_path(vault, req.session_id, req.turn_id);
  if (!path) return fail(path.error().display());
  // A turn whose scrub replaced nothing stored no map: the texts start one
  // from the chat's values.
  Credential credential(app);
  RoundtripMap base;
  std::error_code ec;
  bool turn_map_exists = std::filesystem::exists(*path, ec);
  if (turn_map_exists) {
    ZV_TRY(key, credential.get());
    auto map = storage::read_map(vault, req.session_id, req.turn_id, key, req.profile_id);
    if (!map) return fail(map.error().display());
    base = std::move(*map);
  } else {
    ZV_TRY(values, chat_values(vault, req.session_id, req.profile_id, credential));
    base = std::move(values);
  }
  std::string joined;
  for (size_t i = 0; i < req.texts.size(); ++i) {
    if (i > 0) joined += kScrubDelimiter;
    append_for_joint(joined, req.texts[i]);
  }
  ZV_TRY(custom, custom_patterns::load_enabled(app));
  ZV_TRY(result, scrub::scrub_with_layers(joined, req.active_layers, custom.patterns, {}, &base, req.model_written));
  add_sidecar_spans(joined, result, req.sidecar_model, sidecar);
  // What these texts had replaced, not the size of the whole map.
  result.pii_count = static_cast<uint32_t>(result.redaction_log.size());
  TurnTextsResult out;
  for (const auto& [start, end] : scrub::message_ranges(result.clean_text))
    out.clean_texts.emplace_back(result.clean_text.substr(start, end - start));
  // The scrub keeps every joint; a text that lost one is never sent in pieces.
  if (out.clean_texts.size() != req.texts.size()) return fail("texts: the scrub did not keep the texts apart");
  result.clean_text.clear();
  // Stored whenever these texts replaced something: the turn's map may not
  // exist yet although it holds nothing new.
  if (!result.redaction_log.empty() && (result.roundtrip_map.size() > base.size() || !turn_map_exists))
    ZV_TRY(store_turn_map(vault, req.session_id, req.turn_id, req.profile_id, credential, result.roundtrip_map));
  out.result = std::move(result);
  return out;
}

Result<ConversationScrubResult> scrub_conversation_and_store(AppHandle& app, ConversationStore& store,
                                                             ConversationScrubRequest req, const SpanSource& sidecar) {
  ZV_TRY(check_ids(req.session_id, req.turn_id));
  ZV_TRY(opened, store.open(req.session_id, req.base_tag, req.base_count));
  auto& [entry, lock] = opened;
  JoinedConversation& joined = entry->joined;
  for (auto& m : req.messages) joined.append(std::move(m.role), m.content);
  // Whatever happens next, the tag the page holds no longer names this state.
  entry->tag = store.next_tag();
  entry->pending = false;
  // The scan picks up where the last scrub of this conversation left its
  // memo, when every message before that point is still the same; it leaves
  // one at the start of the last message, which the next turn keeps. The
  // clean text that scrub wrote goes on from there too, unless sidecar spans
  // were written into it (or will be).
  scrub::ScanMemo next;
  size_t last = joined.size() > 0 ? joined.size() - 1 : 0;
  size_t kept = entry->memo_message;
  bool reusable = kept > 0 && kept <= req.base_count && kept < joined.size() && entry->memo.until == joined.starts[kept];
  size_t clean_kept = 0;
  bool continues = reusable && entry->continuable && !req.sidecar_model;
  scrub::ScanMemos memos{reusable ? &entry->memo : nullptr, &next, joined.size() > 0 ? joined.starts[last] : 0,
                         continues ? &entry->scrubbed.clean_text : nullptr, &clean_kept};
  bool continuable = !req.sidecar_model;
  // The joined text is lent to the scrub and taken back: one copy of the
  // history, however long.
  ScrubAndStoreRequest inner{std::move(joined.text), req.session_id, req.turn_id, req.profile_id,
                             std::move(req.active_layers), std::move(req.sidecar_model), memos};
  auto scrubbed = scrub_and_store(app, inner, sidecar);
  joined.text = std::move(inner.text);
  entry->memo = {};
  entry->memo_message = 0;
  if (!scrubbed) {
    // The last scrub's clean text may be gone into this one.
    entry->scrubbed = {};
    entry->encoded.clear();
    entry->continuable = false;
    return fail(scrubbed.error());
  }
  entry->memo = std::move(next);
  entry->memo_message = last;
  rescrub(entry->scrubbed, entry->encoded, req.turn_id, std::move(scrubbed->clean_text), clean_kept, joined.roles);
  entry->continuable = continuable;
  entry->pending = true;
  const ScrubbedConversation& split = entry->scrubbed;
  ConversationScrubResult out;
  out.result = std::move(*scrubbed);
  out.result.clean_text.clear();
  out.clean_last = std::string(split.content(split.pieces.size() - 1));
  out.merged = split.merged;
  out.message_count = joined.size();
  out.tag = entry->tag;
  return out;
}

Result<PreparedConversation> prepare_conversation(AppHandle& app, ConversationStore& store,
                                                  ConversationPrepareRequest req) {
  if (auto why = storage::invalid_session_id_reason(req.session_id); !why.empty())
    return fail("invalid_id: " + why);
  if (req.messages.empty()) return fail("a conversation needs at least one message");
  std::string seen = store.tag_of(req.session_id);
  ConversationStore::Prepared prepared;
  JoinedConversation& joined = prepared.joined;
  for (auto& m : req.messages) joined.append(std::move(m.role), m.content);
  req.messages.clear();
  // The memo is left where the next turn's scrub of this conversation looks
  // for it: at the start of the last message kept.
  size_t last = joined.size() - 1;
  ZV_TRY(custom, custom_patterns::load_enabled(app));
  ZV_TRY(scrubbed, scrub::scrub_with_layers(joined.text, req.active_layers, custom.patterns,
                                            {nullptr, &prepared.memo, joined.starts[last]}));
  prepared.memo_message = last;
  // The messages as the next request would encode them, so that it encodes
  // only what the turn adds (a merged text is left to that request).
  rescrub(prepared.scrubbed, prepared.encoded, "", std::move(scrubbed.clean_text), 0, joined.roles);
  if (!prepared.scrubbed.merged) {
    for (size_t i = 0; i < prepared.encoded.size(); ++i)
      prepared.encoded[i] = ConversationStore::encode(prepared.scrubbed.roles[i], prepared.scrubbed.content(i));
  }
  prepared.continuable = true;
  size_t count = joined.size();
  auto tag = store.install(req.session_id, seen, std::move(prepared));
  if (!tag) return fail(kConversationUnknown);
  return PreparedConversation{std::move(*tag), count};
}

Result<std::optional<scrub::ReverseResult>> reveal_and_forget(AppHandle& app, const std::string& text,
                                                              const std::string& session_id,
                                                              const std::string& turn_id,
                                                              const std::string& profile_id) {
  ZV_TRY(check_ids(session_id, turn_id));
  ZV_TRY(vault, vault_dir(app));
  ZV_TRY(credential, state::local_profile::read_credential(app));
  auto map = storage::read_map(vault, session_id, turn_id, credential, profile_id);
  if (!map) {
    if (map.error().kind != storage::MapStorageErrorKind::NotFound) return fail(map.error().display());
    return std::optional<scrub::ReverseResult>();
  }
  auto reversed = scrub::reverse_substitute(text, *map);
  if (auto deleted = storage::delete_map(vault, session_id, turn_id); !deleted) return fail(deleted.error().display());
  return std::optional<scrub::ReverseResult>(std::move(reversed));
}

}  // namespace zv::services::privacy_filter
