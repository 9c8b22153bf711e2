/*
 * Resolves a short document key to the path of a PDF under the resource directory. Only keys in
 * the fixed table are accepted, so the caller's text never becomes part of the path.
 */
#include <array>
#include <string_view>
#include <utility>

#include "base/quoted.h"
#include "base/utf8.h"
#include "commands/register.h"
#include "commands/dispatcher.h"

namespace zv::commands {

namespace {

// Document keys the interface may ask for, and the shipped file of each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLegalDocs{{
    {"about", "about.pdf"},
    {"terms", "terms_of_service.pdf"},
    {"privacy_policy", "privacy_policy.pdf"},
    {"ai_disclosure", "ai_disclosure.pdf"},
    {"oss_licenses", "open_source_licenses.pdf"},
}};

CmdResult get_legal_asset_url(CommandContext& ctx) {
  ZV_TRY(doc, ctx.args.string("doc"));
  // Stays empty when no key matches, which is the test for an unknown key; table entries therefore
  // need a non-empty file name.
  std::string_view file;
  for (const auto& [key, name] : kLegalDocs) {
    if (key == doc) file = name;
  }
  if (file.empty()) return fail_json("Unknown legal doc key: " + quoted_part(doc));
  auto dir = ctx.app.resource_dir();
  if (!dir) return fail_json("Could not resolve resource dir: " + dir.error());
  auto path = *dir / "assets" / "legal" / std::string(file);
  // JSON text must be UTF-8, but a file system path may hold other bytes, so it is checked before
  // being wrapped.
  if (!utf8::is_valid(path.native())) return fail_json("Non-UTF8 resource path");
  return Json(path.native());
}

}  // namespace

void register_legal_commands(Dispatcher& d) { d.bind_sync("get_legal_asset_url", get_legal_asset_url); }

}  // namespace zv::commands
