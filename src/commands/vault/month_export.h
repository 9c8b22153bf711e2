#pragma once
// The month keys, labels and manifest of the vault's month exports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::commands::vault {

// The trimmed key when it is YYYY-MM: a four-character unsigned number
// (a leading '+' allowed), a hyphen and a two-character month 1..12.
std::optional<std::string> validate_month_key(std::string_view key);

// "May 2024" for 2024-05; anything that does not split into a part and a
// month number 1..12 comes back unchanged.
std::string format_month_label(std::string_view key);

// YYYY-MM-DDTHH:MM:SS in UTC.
std::string epoch_to_iso8601(uint64_t epoch_seconds);

// The month archive's entry names.
std::string audit_pdf_entry_name(std::string_view key);
std::string interaction_pdf_entry_name(std::string_view key);
inline constexpr std::string_view kManifestName = "manifest.sha256.txt";

// manifest.sha256.txt: comment lines and one "digest  name" line per
// document, the form `sha256sum -c` checks.
std::string build_manifest(std::string_view key, uint64_t epoch_seconds, std::string_view audit_pdf_sha256,
                           std::string_view interaction_pdf_sha256);

}  // namespace zv::commands::vault
