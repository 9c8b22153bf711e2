#pragma once
// The "asset" scheme: read-only access of the page to files the configuration
// lets it see (the legal documents among the resources). The interface turns
// a file path into "asset://localhost/" followed by the percent-encoded path;
// the shell serves a file only when it is a plain file name directly inside
// one of the allowed directories.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::shell {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetPrefix = "asset://localhost/";

// The directories named by scope entries of the form "$RESOURCE/<dir>/**".
// Other forms are ignored: nothing outside the resources is ever served.
std::vector<std::filesystem::path> asset_scope_dirs(const std::vector<std::string>& scope,
                                                    const std::filesystem::path& resource_dir);

// The file an asset URI names, or nullopt when the URI is malformed or the
// file is not directly inside one of `allowed` (after following links).
std::optional<std::filesystem::path> resolve_asset_uri(std::string_view uri,
                                                       const std::vector<std::filesystem::path>& allowed);

// The content type a served file is announced with.
const char* asset_mime(const std::filesystem::path& file);

}  // namespace zv::shell
