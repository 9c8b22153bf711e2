#include "commands/privacy_filter/scrub.h"

#include <chrono>
#include <cstdio>

#include "commands/privacy_filter/types.h"
#include "services/privacy_filter/storage.h"
#include "state/local_profile.h"

namespace zv::commands::privacy_filter {

namespace pf = services::privacy_filter;
namespace storage = services::privacy_filter::storage;

namespace {

// Rejects an id that would lead the map file out of its folder before any
// other work is done for the request.
std::optional<std::string> check_ids(const std::string& session_id, const std::string& turn_id) {
  if (auto why = storage::invalid_id_reason(session_id, "session id"); !why.empty()) return "invalid_id: " + why;
  if (auto why = storage::invalid_id_reason(turn_id, "turn id"); !why.empty()) return "invalid_id: " + why;
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> vault_dir(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / "vault";
}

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
  if (ns < 0) ns = 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "scrub-%llx", static_cast<unsigned long long>(ns));
  return buf;
}

CmdResult privacy_filter_scrub(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.value("request"));
  auto req = read_scrub_request(raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  if (auto bad = check_ids(req->session_id, req->turn_id)) return fail_json(*bad);

  auto scrubbed = pf::scrub::scrub_with_layers(req->text, req->active_layers);
  if (!scrubbed) return fail_json(scrubbed.error());
  pf::ScrubResult result = std::move(*scrubbed);

  std::string model = resolve_regional_model_id(req->scrubber_model, req->active_layers);
  if (model != kBuiltinScrubberModel) {
    auto spans = run_sidecar_scrub(ctx.app, req->text, model);
    if (spans) {
      result = pf::scrub::merge_sidecar_spans(req->text, std::move(result), std::move(*spans));
    } else {
      std::string line = "[privacy_filter_scrub] sidecar uplift failed (model=" + model + "): " + spans.error() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }

  if (!result.roundtrip_map.empty()) {
    auto vault = vault_dir(ctx.app);
    if (!vault) return fail_json(vault.error());
    auto credential = state::local_profile::read_credential(ctx.app);
    if (!credential) return fail_json(credential.error());
    auto written =
        storage::write_map(*vault, req->session_id, req->turn_id, *credential, req->profile_id, result.roundtrip_map);
    if (!written) return fail_json(written.error().display());
  }
  return scrub_response_json(result);
}

CmdResult privacy_filter_reverse_substitute(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.value("request"));
  auto req = read_reverse_request(raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  if (auto bad = check_ids(req->session_id, req->turn_id)) return fail_json(*bad);

  auto vault = vault_dir(ctx.app);
  if (!vault) return fail_json(vault.error());
  auto credential = state::local_profile::read_credential(ctx.app);
  if (!credential) return fail_json(credential.error());

  auto map = storage::read_map(*vault, req->session_id, req->turn_id, *credential, req->profile_id);
  Json out = Json::object();
  if (!map) {
    if (map.error().kind != storage::MapStorageErrorKind::NotFound) return fail_json(map.error().display());
    out["revealedText"] = req->text;
    out["unmappedPlaceholderCount"] = 0;
    out["paraphrasedAwayCount"] = 0;
    out["mapExisted"] = false;
    return out;
  }
  auto reversed = pf::scrub::reverse_substitute(req->text, *map);
  if (auto deleted = storage::delete_map(*vault, req->session_id, req->turn_id); !deleted)
    return fail_json(deleted.error().display());
  out["revealedText"] = std::move(reversed.revealed_text);
  out["unmappedPlaceholderCount"] = reversed.unmapped_placeholder_count;
  out["paraphrasedAwayCount"] = reversed.paraphrased_away_count;
  out["mapExisted"] = true;
  return out;
}

}  // namespace zv::commands::privacy_filter
