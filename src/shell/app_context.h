#pragma once
// The application context the window shell is run with: identity, the one
// window, security settings, the updater's settings, the capability that
// limits the shell's own commands, the embedded interface and the window icon.
// Built once at start from the configuration compiled in from config/.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/capability.h"
#include "shell/embedded_assets.h"

namespace zv::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // entry of the asset table, without the leading slash
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool decorations = true;
  bool drag_drop = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string publisher;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::vector<std::string> asset_scope;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

struct AppContext {
  AppConfig config;
  Capability capability;
  std::span<const EmbeddedAsset> assets;
  std::span<const unsigned char> default_icon_rgba;  // 32 x 32, 4 bytes a pixel
  int icon_size = 32;
};

// Reads the configuration texts; fails with a description of the first fault.
Result<AppConfig> parse_app_config(std::string_view json);

// Builds the context from the compiled-in configuration. A fault in the
// configuration is a build fault, so this throws instead of returning it.
AppContext generated_context();

// A "MAJOR.MINOR.PATCH[-pre][+build]" version; nullopt-like error otherwise.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
};
Result<SemVer> parse_semver(std::string_view text);
// Precedence order: a pre-release sorts before its release.
int compare_semver(const SemVer& a, const SemVer& b);

namespace generated {
std::string_view app_json();
std::string_view capability_json();
std::string_view permissions_json();
std::span<const unsigned char> default_icon_rgba();
}  // namespace generated

}  // namespace zv::shell
