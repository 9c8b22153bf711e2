/*
 * Turns the embedded configuration text into a checked AppConfig and joins it with the capability,
 * assets and icon into the AppContext. Parsing reports problems as Result errors, which
 * generated_context turns into exceptions. The version helpers stand beside it: parse_semver also
 * vets the configured version, and compare_semver orders two parsed ones.
 */
#include "shell/app_context.h"

#include <charconv>
#include <stdexcept>

namespace zv::shell {

namespace {

// Reads a required value; a missing key and a value of the wrong type give different errors. The
// JSON library throws on a type mismatch, and the catch keeps that from leaving the function.
template <class T>
Result<T> field(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return fail(std::string("missing field `") + key + "`");
  try {
    return obj.at(key).get<T>();
  } catch (const std::exception&) {
    return fail(std::string("invalid value for `") + key + "`");
  }
}

// Reads an optional value; one of the wrong type yields the fallback just as an absent one does,
// without an error.
template <class T>
T field_or(const Json& obj, const char* key, T fallback) {
  if (!obj.is_object() || !obj.contains(key)) return fallback;
  try {
    return obj.at(key).get<T>();
  } catch (const std::exception&) {
    return fallback;
  }
}

// Returns from the enclosing function on failure, so it fits only in functions that return a
// Result.
#define ZV_FIELD(target, obj, T, key)        \
  do {                                       \
    auto r_ = field<T>(obj, key);            \
    if (!r_) return fail(r_.error());        \
    target = std::move(*r_);                 \
  } while (0)

Result<WindowConfig> parse_window(const Json& w) {
  WindowConfig c;
  ZV_FIELD(c.label, w, std::string, "label");
  ZV_FIELD(c.url, w, std::string, "url");
  ZV_FIELD(c.title, w, std::string, "title");
  ZV_FIELD(c.width, w, int, "width");
  ZV_FIELD(c.height, w, int, "height");
  c.min_width = field_or(w, "minWidth", 0);
  c.min_height = field_or(w, "minHeight", 0);
  c.center = field_or(w, "center", false);
  c.decorations = field_or(w, "decorations", true);
  c.drag_drop = field_or(w, "dragDropEnabled", true);
  c.resizable = field_or(w, "resizable", true);
  c.visible = field_or(w, "visible", true);
  c.focus = field_or(w, "focus", true);
  c.fullscreen = field_or(w, "fullscreen", false);
  c.maximized = field_or(w, "maximized", false);
  c.always_on_top = field_or(w, "alwaysOnTop", false);
  // A minimum of 0 is what an absent key yields and is accepted, whereas the window's own width
  // and height must be at least 1.
  if (c.width <= 0 || c.height <= 0 || c.min_width < 0 || c.min_height < 0) return fail("invalid window size");
  return c;
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view text) {
  Json j = parse_or_discarded(text);
  if (j.is_discarded() || !j.is_object()) return fail("application configuration is not a JSON object");
  AppConfig c;
  ZV_FIELD(c.product_name, j, std::string, "productName");
  ZV_FIELD(c.version, j, std::string, "version");
  ZV_FIELD(c.identifier, j, std::string, "identifier");
  c.description = field_or<std::string>(j, "description", "");
  c.publisher = field_or<std::string>(j, "publisher", "");
  c.package_name = field_or<std::string>(j, "packageName", "");
  if (!parse_semver(c.version)) return fail("version is not a semantic version: " + c.version);
  // The key is tested before operator[] is used, since that would insert a missing key into this
  // non-const object. An empty array passes and gives no windows.
  if (!j.contains("windows") || !j["windows"].is_array()) return fail("missing field `windows`");
  for (const auto& w : j["windows"]) {
    auto win = parse_window(w);
    if (!win) return fail("window: " + win.error());
    c.windows.push_back(std::move(*win));
  }
  // Absent sections are replaced by empty objects, so the nested lookups below end in their
  // defaults.
  const Json security = j.value("security", Json::object());
  c.csp = field_or<std::string>(security, "csp", "");
  c.asset_scope = field_or<std::vector<std::string>>(security.value("assetProtocol", Json::object()), "scope", {});
  c.bundle_icons = field_or<std::vector<std::string>>(j.value("bundle", Json::object()), "icon", {});
  const Json updater = j.value("plugins", Json::object()).value("updater", Json::object());
  c.updater.endpoints = field_or<std::vector<std::string>>(updater, "endpoints", {});
  c.updater.pubkey = field_or<std::string>(updater, "pubkey", "");
  for (const auto& e : c.updater.endpoints) {
    // The match is exact and case-sensitive, and one endpoint that fails it rejects the whole
    // configuration.
    if (!e.starts_with("https://")) return fail("updater endpoint is not https: " + e);
  }
  return c;
}

// Returns a plain AppContext, so any failure is thrown as std::runtime_error with a prefix naming
// the part that failed.
AppContext generated_context() {
  auto config = parse_app_config(generated::app_json());
  if (!config) throw std::runtime_error("application configuration: " + config.error());
  auto capability = resolve_capability(generated::capability_json(), generated::permissions_json());
  if (!capability) throw std::runtime_error("capability: " + capability.error());
  AppContext ctx;
  ctx.config = std::move(*config);
  ctx.capability = std::move(*capability);
  ctx.assets = embedded_assets();
  ctx.default_icon_rgba = generated::default_icon_rgba();
  // Four bytes per pixel: a side of 32 needs 32 * 32 * 4 = 4096 bytes.
  if (ctx.default_icon_rgba.size() != static_cast<std::size_t>(ctx.icon_size * ctx.icon_size * 4)) {
    throw std::runtime_error("default window icon is not 32 x 32 RGBA");
  }
  return ctx;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata is cut off before the hyphen is looked for, so "1.0.0+a-b" has no pre-release.
  // It is not stored, so versions that differ only there compare equal.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) text = text.substr(0, plus);
  auto dash = text.find('-');
  // Splits at the first hyphen, so later ones stay in the pre-release: "1.2.3-rc-1" gives "rc-1".
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return fail("empty pre-release");
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    auto part = i < 2 ? text.substr(0, dot) : text;
    if ((i < 2 && dot == std::string_view::npos) || part.empty()) return fail("not a semantic version");
    // A lone "0" is fine, "01" is not.
    if (part.size() > 1 && part[0] == '0') return fail("leading zero in version");
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // Refuses a number too large for 64 bits through ec, and trailing characters through p.
    if (ec != std::errc() || p != part.data() + part.size()) return fail("not a semantic version");
    if (i < 2) text = text.substr(dot + 1);
  }
  return v;
}

// Returns -1, 0 or 1. The three numbers decide first, and the pre-release counts only when they
// are equal.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto t1 = std::tie(a.major, a.minor, a.patch), t2 = std::tie(b.major, b.minor, b.patch);
  if (t1 != t2) return t1 < t2 ? -1 : 1;
  if (a.pre == b.pre) return 0;
  // A release ranks above its own pre-releases: 1.0.0 comes after 1.0.0-rc.1.
  if (a.pre.empty()) return 1;
  if (b.pre.empty()) return -1;
  // Dot-separated identifiers: numeric ones compare as numbers and sort first.
  std::string_view x = a.pre, y = b.pre;
  while (!x.empty() || !y.empty()) {
    // With all earlier identifiers equal, the shorter list sorts first: "alpha" before "alpha.1".
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    auto dx = x.find('.'), dy = y.find('.');
    auto px = x.substr(0, dx), py = y.substr(0, dy);
    std::uint64_t nx = 0, ny = 0;
    // An identifier counts as numeric only when the digits reach its end, so "1a" is text.
    bool numx = std::from_chars(px.data(), px.data() + px.size(), nx).ptr == px.data() + px.size();
    bool numy = std::from_chars(py.data(), py.data() + py.size(), ny).ptr == py.data() + py.size();
    // Makes "rc.9" sort before "rc.10", which a text comparison would reverse.
    if (numx && numy && nx != ny) return nx < ny ? -1 : 1;
    if (numx != numy) return numx ? -1 : 1;
    if (!numx && px != py) return px < py ? -1 : 1;
    // Without a further dot the rest becomes empty, which lets the loop end.
    x = dx == std::string_view::npos ? std::string_view() : x.substr(dx + 1);
    y = dy == std::string_view::npos ? std::string_view() : y.substr(dy + 1);
  }
  return 0;
}

}  // namespace zv::shell
