#include "services/privacy_filter/roundtrip.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/file_lock.h"
#include "base/log_line.h"
#include "base/quoted.h"
#include "services/privacy_filter/custom_patterns.h"
#include "services/privacy_filter/map_keys.h"
#include "services/privacy_filter/storage.h"
#include "state/local_profile.h"

namespace zv::services::privacy_filter {

namespace {

namespace fs = std::filesystem;

Result<fs::path> vault_dir(AppHandle& app) {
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
// the rule-based result kept. The spans are asked for once and kept in
// `asked`: a scrub run again over other values reads the same text.
void add_sidecar_spans(const std::string& text, ScrubResult& result, const std::optional<std::string>& model,
                       const SpanSource& sidecar, std::optional<Result<std::vector<scrub::SpanRecord>>>& asked) {
  if (!model) return;
  bool first = !asked.has_value();
  if (first) asked.emplace(sidecar(text, *model));
  const auto& spans = *asked;
  if (spans) {
    result = scrub::merge_sidecar_spans(text, std::move(result), *spans);
    return;
  }
  if (!first) return;
  write_log_line("[privacy_filter_scrub] sidecar uplift failed (model=" + quoted_json(*model) + "): " + spans.error());
}

// The maps' key, for one scrub: the profile's credential is read once a map
// has to be read or written (a scrub that replaces nothing in a chat without
// values needs none), and the key comes from the process's held one.
class MapKey {
 public:
  MapKey(AppHandle& app, std::string_view profile_id) : app_(app), profile_id_(profile_id) {}
  Result<const storage::Key*> get() {
    if (key_) return &*key_;
    ZV_TRY(credential, state::local_profile::read_credential(app_));
    auto key = [&]() -> storage::MapResult<storage::Key> {
      if (auto held = app_.managed().try_get<MapKeys>()) return held->key(credential, profile_id_);
      return storage::derive_key(credential, storage::profile_salt(profile_id_));
    }();
    secret_store::blob::wipe(credential);
    if (!key) return fail(key.error().display());
    key_.emplace(std::move(*key));
    return &*key_;
  }

 private:
  AppHandle& app_;
  std::string profile_id_;
  std::optional<storage::Key> key_;
};

// What a scrub goes on from, and the chat's values file as it was read.
struct Base {
  RoundtripMap map;
  storage::FileStamp stamp;
};

// A chat's values (empty for a chat without values, or none), or, with
// `turn_id` when the chat has none, the map that turn stored. A map that
// cannot be read fails the scrub: its values would go out raw.
Result<Base> read_base(const fs::path& vault, const std::string& session_id, const std::string* turn_id,
                       MapKey& key) {
  Base base;
  if (session_id != kNoSession) {
    auto path = storage::chat_map_path(vault, session_id);
    if (!path) return fail(path.error().display());
    base.stamp = storage::stamp_of(*path);
    if (base.stamp.exists) {
      ZV_TRY(k, key.get());
      auto map = storage::read_chat_map(vault, session_id, *k);
      if (map) {
        base.map = std::move(*map);
        return base;
      }
      if (map.error().kind != storage::MapStorageErrorKind::NotFound) return fail("chat values: " + map.error().display());
      base.stamp = {};
    }
  }
  if (turn_id == nullptr) return base;
  auto path = storage::map_file_path(vault, session_id, *turn_id);
  if (!path) return fail(path.error().display());
  if (!storage::stamp_of(*path).exists) return base;
  ZV_TRY(k, key.get());
  auto map = storage::read_map(vault, session_id, *turn_id, *k);
  if (!map && map.error().kind != storage::MapStorageErrorKind::NotFound) return fail(map.error().display());
  if (map) base.map = std::move(*map);
  return base;
}

Result<std::optional<fsx::FileLock>> lock_chats(const fs::path& vault, const std::string& session_id) {
  if (session_id == kNoSession) return std::optional<fsx::FileLock>();
  auto lock_path = storage::chats_lock_path(vault);
  if (!lock_path) return fail(lock_path.error().display());
  ZV_TRY(lock, fsx::FileLock::acquire(*lock_path));
  return std::optional<fsx::FileLock>(std::move(lock));
}

// A scrub over the values it is given; `again` when it runs a second time.
using ScrubOver = std::function<Result<ScrubResult>(const RoundtripMap& base, bool again)>;

// Runs `scrub` over what the turn goes on from and keeps what it replaced:
// the turn's map is written (when it replaced anything) and the chat's values
// grow by it. The scrub runs outside the chats' lock; the maps are written
// under it, when the chat's values are still the ones read. When another scrub of the chat changed them meanwhile (the
// window and the command runner, two turns, two stages of one turn), the
// scrub runs again under the lock over the values as they are now, so the
// text and map that leave hold the placeholders the chat keeps: a
// placeholder stands for one value in every request of a chat.
Result<ScrubResult> scrub_and_keep(const fs::path& vault, const std::string& session_id, const std::string& turn_id,
                                   bool from_turn_map, MapKey& key, const ScrubOver& scrub) {
  const std::string* turn = from_turn_map ? &turn_id : nullptr;
  // Read without the lock: a write puts a whole new file in place, and the
  // stamp is taken before the read, so at worst it names older values than
  // those read and the scrub runs once more.
  ZV_TRY(base, read_base(vault, session_id, turn, key));
  ZV_TRY(result, scrub(base.map, false));
  // The map is stored only when this scrub replaced something, as only then
  // may the answer hold a placeholder.
  if (result.redaction_log.empty()) return result;
  ZV_TRY(relock, lock_chats(vault, session_id));
  if (relock) {
    auto path = storage::chat_map_path(vault, session_id);
    if (!path) return fail(path.error().display());
    if (storage::stamp_of(*path) != base.stamp) {
      ZV_TRY(now, read_base(vault, session_id, turn, key));
      base = std::move(now);
      ZV_TRY(again, scrub(base.map, true));
      result = std::move(again);
      if (result.redaction_log.empty()) return result;
    }
  }
  ZV_TRY(k, key.get());
  if (auto written = storage::write_map(vault, session_id, turn_id, *k, result.roundtrip_map); !written)
    return fail(written.error().display());
  if (!relock) return result;
  RoundtripMap values = base.map;
  scrub::merge_maps(values, result.roundtrip_map);
  if (values == base.map) return result;
  if (auto written = storage::write_chat_map(vault, session_id, *k, values); !written)
    return fail(written.error().display());
  return result;
}

}  // namespace

Result<ScrubResult> scrub_and_store(AppHandle& app, const ScrubAndStoreRequest& req, const SpanSource& sidecar) {
  ZV_TRY(check_ids(req.session_id, req.turn_id));
  // The user's own patterns run in every outbound scrub; one that cannot be
  // compiled or scanned fails the scrub rather than let its matches out.
  ZV_TRY(custom, custom_patterns::load_enabled(app));
  ZV_TRY(vault, vault_dir(app));
  MapKey key(app, req.profile_id);
  std::optional<Result<std::vector<scrub::SpanRecord>>> spans;
  auto scrub = [&](const RoundtripMap& values, bool again) -> Result<ScrubResult> {
    // A second run writes its clean text afresh: the last scrub's went into
    // the first.
    scrub::ScanMemos memos = req.memos;
    if (again) memos.clean_before = nullptr;
    ZV_TRY(result, scrub::scrub_with_layers(req.text, req.active_layers, custom.patterns, memos,
                                            values.empty() ? nullptr : &values));
    add_sidecar_spans(req.text, result, req.sidecar_model, sidecar, spans);
    return result;
  };
  return scrub_and_keep(vault, req.session_id, req.turn_id, false, key, scrub);
}

Result<TurnTextsResult> scrub_into_turn(AppHandle& app, const TurnTextsRequest& req, const SpanSource& sidecar) {
  ZV_TRY(check_ids(req.session_id, req.turn_id));
  if (req.texts.empty()) return fail("texts: at least one text is needed");
  ZV_TRY(vault, vault_dir(app));
  std::string joined;
  for (size_t i = 0; i < req.texts.size(); ++i) {
    if (i > 0) joined += kScrubDelimiter;
    append_for_joint(joined, req.texts[i]);
  }
  ZV_TRY(custom, custom_patterns::load_enabled(app));
  MapKey key(app, req.profile_id);
  std::optional<Result<std::vector<scrub::SpanRecord>>> spans;
  auto scrub = [&](const RoundtripMap& base, bool) -> Result<ScrubResult> {
    ZV_TRY(result, scrub::scrub_with_layers(joined, req.active_layers, custom.patterns, {}, &base, req.model_written));
    add_sidecar_spans(joined, result, req.sidecar_model, sidecar, spans);
    // What these texts had replaced, not the size of the whole map.
    result.pii_count = static_cast<uint32_t>(result.redaction_log.size());
    return result;
  };
  // The texts go on from the chat's values, which hold every value the
  // turn's scrub replaced, or from the turn's map outside a chat (a turn
  // whose scrub replaced nothing stored none: the texts start one). The
  // turn's map is written whenever they replaced something, as it may lack
  // a value another turn gave the chat meanwhile.
  ZV_TRY(result, scrub_and_keep(vault, req.session_id, req.turn_id, true, key, scrub));
  TurnTextsResult out;
  for (const auto& [start, end] : scrub::message_ranges(result.clean_text))
    out.clean_texts.emplace_back(result.clean_text.substr(start, end - start));
  // The scrub keeps every joint; a text that lost one is never sent in pieces.
  if (out.clean_texts.size() != req.texts.size()) return fail("texts: the scrub did not keep the texts apart");
  result.clean_text.clear();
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
  // Asked for even without a map: a reverse step without a profile is refused.
  ZV_TRY(credential, state::local_profile::read_credential(app));
  secret_store::blob::wipe(credential);
  auto path = storage::map_file_path(vault, session_id, turn_id);
  if (!path) return fail(path.error().display());
  if (!storage::stamp_of(*path).exists) return std::optional<scrub::ReverseResult>();
  MapKey key(app, profile_id);
  ZV_TRY(k, key.get());
  auto map = storage::read_map(vault, session_id, turn_id, *k);
  if (!map) {
    if (map.error().kind != storage::MapStorageErrorKind::NotFound) return fail(map.error().display());
    return std::optional<scrub::ReverseResult>();
  }
  auto reversed = scrub::reverse_substitute(text, *map);
  if (auto deleted = storage::delete_map(vault, session_id, turn_id); !deleted) return fail(deleted.error().display());
  return std::optional<scrub::ReverseResult>(std::move(reversed));
}

Status forget_chat_values(AppHandle& app, const std::string& session_id) {
  if (auto why = storage::invalid_session_id_reason(session_id); !why.empty()) return fail("invalid_id: " + why);
  if (session_id == kNoSession) return {};
  ZV_TRY(vault, vault_dir(app));
  auto path = storage::chat_map_path(vault, session_id);
  if (!path) return fail(path.error().display());
  // A turn's map stays until its answer is restored; one whose turn was cut
  // short holds its values as long as the chat's own file does.
  auto turns = storage::turn_maps(vault);
  if (!turns) return fail(turns.error().display());
  bool has_turns = std::ranges::any_of(*turns, [&](const auto& m) { return m.session_id == session_id; });
  // A chat without values leaves the vault as it is.
  if (!storage::stamp_of(*path).exists && !has_turns) return {};
  // Under the chats' lock, as a scrub writes a chat's maps under it.
  ZV_TRY(lock, lock_chats(vault, session_id));
  if (auto gone = storage::delete_turn_maps(vault, session_id); !gone) return fail(gone.error().display());
  if (auto gone = storage::delete_chat_map(vault, session_id); !gone) return fail(gone.error().display());
  return {};
}

Result<std::vector<std::string>> forget_values_of_gone_chats(AppHandle& app,
                                                             const std::function<Result<bool>(const std::string&)>& gone,
                                                             std::chrono::seconds settled) {
  ZV_TRY(vault, vault_dir(app));
  std::vector<std::string> forgotten;
  auto chats = storage::chats_with_values(vault);
  if (!chats) return fail(chats.error().display());
  auto turns = storage::turn_maps(vault);
  if (!turns) return fail(turns.error().display());
  if (chats->empty() && turns->empty()) return forgotten;
  auto lock_path = storage::chats_lock_path(vault);
  if (!lock_path) return fail(lock_path.error().display());
  ZV_TRY(lock, fsx::FileLock::acquire(*lock_path));
  const auto now = std::chrono::system_clock::now();
  auto settled_at = [&](const fs::path& file) {
    auto stamp = storage::stamp_of(file);
    auto changed = std::chrono::system_clock::time_point(std::chrono::nanoseconds(stamp.modified_ns));
    return stamp.exists && now - changed >= settled;
  };
  // Each chat is asked about once.
  std::map<std::string, bool> is_gone;
  auto chat_gone = [&](const std::string& id) -> Result<bool> {
    auto known = is_gone.find(id);
    if (known != is_gone.end()) return known->second;
    ZV_TRY(answer, gone(id));
    is_gone.emplace(id, answer);
    return answer;
  };
  auto note = [&](const std::string& id) {
    if (std::ranges::find(forgotten, id) == forgotten.end()) forgotten.push_back(id);
  };
  for (const auto& id : *chats) {
    auto path = storage::chat_map_path(vault, id);
    if (!path || !settled_at(*path)) continue;
    ZV_TRY(was_gone, chat_gone(id));
    if (!was_gone) continue;
    if (auto deleted = storage::delete_chat_map(vault, id); !deleted) return fail(deleted.error().display());
    note(id);
  }
  // A turn's map is written before its chat is saved too: the same grace.
  for (const auto& m : *turns) {
    auto path = storage::map_file_path(vault, m.session_id, m.turn_id);
    if (!path || !settled_at(*path)) continue;
    ZV_TRY(was_gone, chat_gone(m.session_id));
    if (!was_gone) continue;
    if (auto deleted = storage::delete_map(vault, m.session_id, m.turn_id); !deleted)
      return fail(deleted.error().display());
    note(m.session_id);
  }
  return forgotten;
}

}  // namespace zv::services::privacy_filter
