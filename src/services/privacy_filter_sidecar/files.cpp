#include "services/privacy_filter_sidecar/files.h"

#include <cstdlib>
#include <optional>

#include "base/quoted.h"

namespace zv::services::privacy_filter_sidecar {

namespace fs = std::filesystem;

Result<SidecarPaths> resolve_sidecar_paths(AppHandle& app) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail("cwd: " + ec.message());
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("current_exe: " + ec.message());
  fs::path exe_dir = exe.parent_path();
  if (exe_dir.empty()) return fail("exe parent missing");
  fs::path exe_parent = exe_dir.has_parent_path() && exe_dir.parent_path() != exe_dir ? exe_dir.parent_path() : exe_dir;
  const fs::path candidates[] = {
      exe_dir / "sidecar" / "sidecar.py",
      exe_parent / "sidecar" / "sidecar.py",
      cwd / "src" / "shell" / "sidecar" / "sidecar.py",
      cwd / "sidecar" / "sidecar.py",
  };
  const fs::path* found = nullptr;
  for (const auto& c : candidates) {
    if (fs::symlink_status(c, ec).type() != fs::file_type::not_found && !ec) {
      found = &c;
      break;
    }
  }
  if (!found) {
    std::string tried;
    for (const auto& c : candidates) tried += (tried.empty() ? "" : ", ") + c.string();
    return fail("sidecar.py not found; tried: " + tried);
  }
  auto data = app.app_data_dir();
  if (!data) return fail("app_data_dir: " + data.error());
  return SidecarPaths{*found, *data / "sidecar"};
}

namespace {

constexpr const char* kGliner = "urchade--gliner_multi_pii-v1";
constexpr const char* kDeberta = "protectai--deberta-v3-base-prompt-injection-v2";

std::string regional_dir(std::string_view lower_code) {
  return "TamberlinSystems-cc--zarn-pii-ner-" + std::string(lower_code) + "-v1.0.0";
}

// The hub cache the sidecar's models are downloaded into. Without HF_HOME or APPDATA (the usual case
// here) the hub client keeps its files below the home directory, so that is where they are looked for and
// removed: a model the privacy panel has just downloaded must not read as missing.
std::optional<fs::path> resolve_hf_hub_dir() {
  if (const char* hf = std::getenv("HF_HOME")) return fs::path(hf) / "hub";
  if (const char* appdata = std::getenv("APPDATA")) return fs::path(appdata) / "huggingface" / "hub";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "huggingface" / "hub";
  return std::nullopt;
}

// Weight files by their ending: a snapshot without one is a download that
// never finished (or only its small files arrived), not a usable model.
bool is_weights_name(const std::string& name) {
  for (const char* ext : {".safetensors", ".bin", ".onnx", ".pt", ".pth", ".gguf", ".ckpt", ".h5", ".msgpack"})
    if (name.ends_with(ext)) return true;
  return false;
}

// A non-empty weight file reachable in `dir` (links followed to their blobs),
// looking a few folders deep.
bool holds_weights(const fs::path& dir, int depth) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code st_ec;
    auto st = fs::status(it->path(), st_ec);
    if (st_ec) continue;
    if (fs::is_directory(st) && depth > 0 && !fs::is_symlink(fs::symlink_status(it->path(), st_ec))) {
      if (holds_weights(it->path(), depth - 1)) return true;
    } else if (fs::is_regular_file(st) && is_weights_name(it->path().filename().string())) {
      if (fs::file_size(it->path(), st_ec) > 0 && !st_ec) return true;
    }
  }
  return false;
}

bool hf_model_cached(const fs::path& root, const std::string& name) {
  std::error_code ec;
  fs::path snapshots = root / ("models--" + name) / "snapshots";
  fs::directory_iterator it(snapshots, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (holds_weights(it->path(), 3)) return true;
  }
  return false;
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

// The cache folder's model name for a target, or the refusal.
Result<std::string> cache_name(const std::string& target) {
  if (target == "gliner") return std::string(kGliner);
  if (target == "deberta") return std::string(kDeberta);
  if (target == "presidio") return fail("presidio is a pip package; uninstall via pip, not this command");
  if (target.size() >= 9 && target.compare(0, 9, "regional:") == 0) {
    std::string code = target.substr(9);
    for (char& c : code)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (code != "no" && code != "th" && code != "ae" && code != "sg")
      return fail("unknown regional sidecar target: " + quoted_part(code));
    return regional_dir(code);
  }
  return fail("unknown sidecar target: " + quoted_part(target));
}

}  // namespace

CacheStatus cache_status() {
  auto root = resolve_hf_hub_dir();
  auto cached = [&](const std::string& name) { return root && hf_model_cached(*root, name); };
  CacheStatus s;
  s.gliner = cached(kGliner);
  s.presidio = presidio_present();
  s.deberta = cached(kDeberta);
  for (auto [upper, lower] : {std::pair{"NO", "no"}, std::pair{"TH", "th"}, std::pair{"AE", "ae"}, std::pair{"SG", "sg"}})
    s.regional.emplace_back(upper, cached(regional_dir(lower)));
  return s;
}

Status delete_cache(const std::string& target) {
  auto root = resolve_hf_hub_dir();
  if (!root) return fail("HF_HOME not resolvable");
  ZV_TRY(name, cache_name(target));
  fs::path dir = *root / ("models--" + name);
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found || ec) return {};
  fs::remove_all(dir, ec);
  if (ec) return fail("delete " + dir.string() + ": " + ec.message());
  return {};
}

}  // namespace zv::services::privacy_filter_sidecar
