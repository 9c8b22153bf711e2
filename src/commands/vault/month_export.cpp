/*
 * Checks month keys of the form YYYY-MM and derives from them the texts a month export needs: the
 * printed label, the names of the PDFs inside the archive and the manifest. validate_month_key is
 * the gate and should run first, since the naming and manifest functions use the key as given. The
 * time and the digests come in from the caller.
 */
#include "commands/vault/month_export.h"

#include <cstdio>

#include "base/app_version.h"
#include "base/utf8.h"
#include "services/export_renderer/utils.h"

namespace zv::commands::vault {

namespace {

namespace utils = services::export_renderer::utils;

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// An unsigned decimal number: an optional '+', then digits only.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Nineteen digits at most: 9999999999999999999 still fits in uint64_t, while twenty digits could
  // wrap around.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The two parts around the only hyphen, or none.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view key) {
  // "2024-05" gives "2024" and "05"; "2024" and "2024-05-01" give none. Both parts are views into
  // key and live no longer than its text.
  size_t dash = key.find('-');
  if (dash == std::string_view::npos || key.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{key.substr(0, dash), key.substr(dash + 1)};
}

std::optional<uint64_t> month_number(std::string_view part) {
  auto m = parse_unsigned(part);
  if (!m || *m < 1 || *m > 12) return std::nullopt;
  return m;
}

}  // namespace

std::optional<std::string> validate_month_key(std::string_view key) {
  std::string_view trimmed = utf8::trim_whitespace(key);
  auto parts = split_key(trimmed);
  if (!parts) return std::nullopt;
  auto [year, month] = *parts;
  if (utils::char_count(year) != 4 || !parse_unsigned(year)) return std::nullopt;
  // The length is checked apart from the value, so "2024-5" is refused although 5 is a month.
  if (utils::char_count(month) != 2 || !month_number(month)) return std::nullopt;
  return std::string(trimmed);
}

std::string format_month_label(std::string_view key) {
  auto parts = split_key(key);
  // An unusable key comes back unchanged instead of as an error. "2024-05" gives month 5, index 4,
  // and so "May 2024".
  if (!parts) return std::string(key);
  auto month = month_number(parts->second);
  if (!month) return std::string(key);
  return std::string(kMonths[*month - 1]) + " " + std::string(parts->first);
}

// Leaves out the zone mark, which build_manifest adds as "Z": 1705314600 gives
// "2024-01-15T10:30:00".
std::string epoch_to_iso8601(uint64_t epoch_seconds) {
  auto p = utils::utc_parts(static_cast<int64_t>(epoch_seconds));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(p.year), p.month, p.day,
                p.hour, p.minute, p.second);
  return buf;
}

std::string audit_pdf_entry_name(std::string_view key) { return "vault_a_audit_" + std::string(key) + ".pdf"; }

std::string interaction_pdf_entry_name(std::string_view key) {
  return "vault_b_interactions_" + std::string(key) + ".pdf";
}

std::string build_manifest(std::string_view key, uint64_t epoch_seconds, std::string_view audit_pdf_sha256,
                           std::string_view interaction_pdf_sha256) {
  std::string out;
  out += "# Zarn Vantor -- Export Manifest\n";
  out += "# Month: " + std::string(key) + "\n";
  out += "# Generated: " + epoch_to_iso8601(epoch_seconds) + "Z\n";
  out += "# App version: v" + std::string(app_version()) + "\n";
  out += "\n";
  // A digest, two spaces and the file name is the line layout that sha256sum -c reads; it takes
  // lines starting with '#' as comments.
  out += std::string(audit_pdf_sha256) + "  " + audit_pdf_entry_name(key) + "\n";
  out += std::string(interaction_pdf_sha256) + "  " + interaction_pdf_entry_name(key) + "\n";
  out += "\n";
  out += "# Verify with: sha256sum -c manifest.sha256.txt\n";
  return out;
}

}  // namespace zv::commands::vault
