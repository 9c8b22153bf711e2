/*
 * Serves the scrub and reverse-substitute commands. A scrub request is first tested for the small
 * requests that share its name, then parsed, given its model, and sent down one of three paths:
 * conversation, several texts or a single text. All three receive the same callback, which reaches
 * the sidecar through run_sidecar_scrub, and store what they replaced under the session and turn.
 * The reverse command uses those ids to put the values back.
 */
#include "commands/privacy_filter/scrub.h"

#include <chrono>
#include <cstdio>

#include "commands/privacy_filter/types.h"
#include "services/privacy_filter/custom_patterns.h"
#include "services/privacy_filter/map_keys.h"
#include "services/privacy_filter/roundtrip.h"

namespace zv::commands::privacy_filter {

namespace pf = services::privacy_filter;

// Only the multilingual id is rewritten, and the order of the layers decides: with country:TH
// before country:NO the Thai model is chosen. Layers without a model here are passed over, and if
// none matches the multilingual id stays.
std::string resolve_regional_model_id(const std::string& model, const std::vector<std::string>& layers) {
  if (model != "gliner_multi_pii_v1") return model;
  for (const auto& l : layers) {
    if (l == "country:NO") return "zarn_pii_ner_no_v1";
    if (l == "country:TH") return "zarn_pii_ner_th_v1";
    if (l == "country:AE") return "zarn_pii_ner_ae_v1";
    if (l == "country:SG") return "zarn_pii_ner_sg_v1";
  }
  return model;
}

std::string scrub_request_id() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number in the
  // unsigned cast; it becomes "scrub-0" instead.
  if (ns < 0) ns = 0;
  // The prefix takes 6 characters, a 64-bit value at most 16 hexadecimal digits and the terminator
  // 1, so 23 of the 40 bytes can be used.
  char buf[40];
  std::snprintf(buf, sizeof buf, "scrub-%llx", static_cast<unsigned long long>(ns));
  return buf;
}

namespace {

// {"sessionId", "turnId"}: the messages the last conversation scrub of that
// session kept for the turn.
CmdResult scrubbed_messages(CommandContext& ctx, const Json& of) {
  // Each key is tested with contains before it is read, since indexing a const object by an absent
  // key is not allowed.
  if (!of.is_object() || !of.contains("sessionId") || !of["sessionId"].is_string() || !of.contains("turnId") ||
      !of["turnId"].is_string())
    return fail_json(ctx.args.error("request", "scrubbedOf needs the texts sessionId and turnId"));
  auto messages = ctx.app.state<pf::ConversationStore>().scrubbed_messages(of["sessionId"].get<std::string>(),
                                                                            of["turnId"].get<std::string>());
  // Nothing kept for this session and turn is an error, so the caller can tell it from an empty
  // list of messages.
  if (!messages) return fail_json(pf::kScrubbedConversationGone);
  Json out = Json::array();
  for (auto& m : *messages) out.push_back(Json{{"role", std::move(m.role)}, {"content", std::move(m.content)}});
  return out;
}

// A chat just opened: its conversation is scrubbed ahead of the next turn.
CmdResult prepare_ahead(CommandContext& ctx, const Json& of) {
  // This has its own reader because the nested object isn't a full scrub request. No sidecar
  // callback is passed on this path.
  auto req = read_prepare_request(of);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  ZV_TRY(prepared, pf::prepare_conversation(ctx.app, ctx.app.state<pf::ConversationStore>(), std::move(*req)));
  return Json{{"conversationTag", prepared.tag}, {"messageCount", prepared.message_count}};
}

// A refused pattern is still a successful command with ok set to false; only a source that isn't
// text makes the command fail.
CmdResult check_pattern(CommandContext& ctx, const Json& source) {
  namespace cp = pf::custom_patterns;
  if (!source.is_string()) return fail_json(ctx.args.error("request", "checkPattern must be a text"));
  auto checked = cp::check_source(source.get<std::string>());
  Json out = Json::object();
  out["ok"] = checked.has_value();
  if (checked) return out;
  out["reason"] = cp::refusal_code(checked.error().why);
  out["detail"] = checked.error().detail;
  out["maxChars"] = cp::kMaxSourceChars;
  return out;
}

}  // namespace

CmdResult privacy_filter_scrub(CommandContext& ctx) {
  // The text may be megabytes: it is read in place and moved, never copied.
  ZV_TRY(raw, ctx.args.value_ref("request"));
  // Four requests ride on the scrub's request instead of commands of their
  // own: whether a pattern can run within a scrub's limits, what the last
  // conversation scrub kept for a turn, a conversation to scrub ahead, and
  // the maps' key dropped (the app locked: the next turn derives it anew).
  if (raw->is_object()) {
    // The key's presence is enough and its value is ignored, so {"forgetKey": false} drops the key
    // too. It is tested first and wins over the other three. Without a MapKeys state there is
    // nothing to drop, and the answer is null all the same.
    if (raw->contains("forgetKey")) {
      if (auto keys = ctx.app.managed().try_get<pf::MapKeys>()) keys->forget();
      return Json(nullptr);
    }
    if (auto it = raw->find("checkPattern"); it != raw->end()) return check_pattern(ctx, *it);
    if (auto it = raw->find("scrubbedOf"); it != raw->end()) return scrubbed_messages(ctx, *it);
    if (auto it = raw->find("prepare"); it != raw->end()) return prepare_ahead(ctx, *it);
  }
  auto req = read_scrub_request(*raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  // Must come before the requests below are built, because they move active_layers out of req.
  std::string model = resolve_regional_model_id(req->scrubber_model, req->active_layers);
  auto sidecar = [&](const std::string& text, const std::string& m) { return run_sidecar_scrub(ctx.app, text, m); };
  // Conversation is tested before texts, and texts before the single text, so a request that
  // carries more than one takes the earliest path.
  if (req->conversation) {
    pf::ConversationScrubRequest request{std::move(req->session_id), std::move(req->turn_id),
                                         std::move(req->profile_id), std::move(req->active_layers),
                                         {},                         std::move(req->conversation->base_tag),
                                         req->conversation->base_count, std::move(req->conversation->messages)};
    // The built-in scrubber is expressed by leaving sidecar_model unset; any other id, after the
    // regional choice, is passed on as the sidecar's model. The same rule holds on the two paths
    // below.
    if (model != kBuiltinScrubberModel) request.sidecar_model = model;
    ZV_TRY(result, pf::scrub_conversation_and_store(ctx.app, ctx.app.state<pf::ConversationStore>(),
                                                    std::move(request), sidecar));
    return conversation_scrub_response_json(result);
  }
  if (req->texts) {
    pf::TurnTextsRequest request{std::move(*req->texts),      std::move(req->session_id),
                                 std::move(req->turn_id),     std::move(req->profile_id),
                                 std::move(req->active_layers), {},
                                 std::move(req->model_written)};
    if (model != kBuiltinScrubberModel) request.sidecar_model = model;
    ZV_TRY(result, pf::scrub_into_turn(ctx.app, request, sidecar));
    return turn_texts_response_json(result);
  }
  pf::ScrubAndStoreRequest request{std::move(req->text), std::move(req->session_id), std::move(req->turn_id),
                                   std::move(req->profile_id), std::move(req->active_layers), {}};
  if (model != kBuiltinScrubberModel) request.sidecar_model = model;
  ZV_TRY(result, pf::scrub_and_store(ctx.app, request, sidecar));
  return scrub_response_json(result);
}

CmdResult privacy_filter_reverse_substitute(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto req = read_reverse_request(raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  // The turn's map is forgotten as part of this call, so it is not a read that can be repeated
  // freely. The text is passed without a move because the branch below may still have to return
  // it.
  ZV_TRY(reversed, pf::reveal_and_forget(ctx.app, req->text, req->session_id, req->turn_id, req->profile_id));
  Json out = Json::object();
  // No map for the turn is not an error: the text goes back unchanged with zero counts, and
  // mapExisted tells this apart from a map that left nothing unresolved.
  if (!reversed) {
    out["revealedText"] = req->text;
    out["unmappedPlaceholderCount"] = 0;
    out["paraphrasedAwayCount"] = 0;
    out["mapExisted"] = false;
    return out;
  }
  out["revealedText"] = std::move(reversed->revealed_text);
  out["unmappedPlaceholderCount"] = reversed->unmapped_placeholder_count;
  out["paraphrasedAwayCount"] = reversed->paraphrased_away_count;
  out["mapExisted"] = true;
  return out;
}

}  // namespace zv::commands::privacy_filter
