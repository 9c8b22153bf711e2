#include <cstdlib>
#include <optional>

#include "commands/privacy_filter/sidecar.h"

namespace zv::commands::privacy_filter::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGliner = "urchade--gliner_multi_pii-v1";
constexpr const char* kDeberta = "protectai--deberta-v3-base-prompt-injection-v2";

std::string regional_dir(std::string_view lower_code) {
  return "TamberlinSystems-cc--zarn-pii-ner-" + std::string(lower_code) + "-v1.0.0";
}

// HF_HOME/hub, else APPDATA/huggingface/hub; no other place is consulted.
std::optional<fs::path> resolve_hf_hub_dir() {
  if (const char* hf = std::getenv("HF_HOME")) return fs::path(hf) / "hub";
  if (const char* appdata = std::getenv("APPDATA")) return fs::path(appdata) / "huggingface" / "hub";
  return std::nullopt;
}

bool hf_model_cached(const fs::path& root, const std::string& name) {
  std::error_code ec;
  fs::path dir = root / ("models--" + name);
  if (!fs::exists(dir, ec)) return false;
  fs::path snapshots = dir / "snapshots";
  if (!fs::exists(snapshots, ec)) return false;
  fs::directory_iterator it(snapshots, ec);
  if (ec) return false;
  return it != fs::directory_iterator();
}

bool presidio_present() {
  const char* python = std::getenv("ZARN_SIDECAR_PYTHON");
  if (!python) return false;
  fs::path p(python);
  fs::path env = p.parent_path().parent_path();
  if (p.parent_path().empty() || env.empty()) return false;
  std::error_code ec;
  return fs::exists(env / "Lib" / "site-packages" / "presidio_analyzer", ec);
}

}  // namespace

CmdResult privacy_filter_sidecar_cache_status(CommandContext& ctx) {
  auto root = resolve_hf_hub_dir();
  auto cached = [&](const std::string& name) { return root && hf_model_cached(*root, name); };
  Json j = Json::object();
  j["gliner"] = cached(kGliner);
  j["presidio"] = presidio_present();
  j["deberta"] = cached(kDeberta);
  Json regional = Json::object();
  for (auto [upper, lower] : {std::pair{"NO", "no"}, std::pair{"TH", "th"}, std::pair{"AE", "ae"}, std::pair{"SG", "sg"}})
    regional[upper] = cached(regional_dir(lower));
  j["regional"] = std::move(regional);
  return j;
}

CmdResult privacy_filter_delete_sidecar_cache(CommandContext& ctx) {
  ZV_ARG(target, ctx.args.string("target"));
  auto root = resolve_hf_hub_dir();
  if (!root) return fail_json("HF_HOME not resolvable");
  std::string name;
  if (target == "gliner") {
    name = kGliner;
  } else if (target == "deberta") {
    name = kDeberta;
  } else if (target == "presidio") {
    return fail_json("presidio is a pip package; uninstall via pip, not this command");
  } else if (target.size() >= 9 && target.compare(0, 9, "regional:") == 0) {
    std::string code = target.substr(9);
    for (char& c : code)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (code != "no" && code != "th" && code != "ae" && code != "sg")
      return fail_json("unknown regional sidecar target: " + code);
    name = regional_dir(code);
  } else {
    return fail_json("unknown sidecar target: " + target);
  }
  fs::path dir = *root / ("models--" + name);
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found || ec) return Json(nullptr);
  fs::remove_all(dir, ec);
  if (ec) return fail_json("delete " + dir.string() + ": " + ec.message());
  return Json(nullptr);
}

}  // namespace zv::commands::privacy_filter::sidecar
