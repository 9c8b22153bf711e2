#pragma once
// Checks on everything the hub sends (or the interface names) that becomes
// part of a path or a URL: repository ids, file names, commit ids and etags.
// A value is accepted unchanged or refused; nothing is repaired.
#include <string>
#include <string_view>

namespace zv::services::model_acquisition {

// owner/name: two non-empty parts, neither "." nor "..", without '\', NUL,
// control characters or white space.
bool is_valid_repo_id(std::string_view repo_id);

// A file's path inside the repository: relative, '/'-separated, no empty,
// "." or ".." component, no '\', NUL or control characters.
bool is_safe_repo_file(std::string_view path);

// A commit id: 40 lower-case hexadecimal digits.
bool is_commit_id(std::string_view commit);

// A blob's etag: 40 (git object) or 64 (SHA-256) hexadecimal digits.
bool is_blob_etag(std::string_view etag);

// Percent-encodes one path segment (everything but A-Z a-z 0-9 - . _ ~).
std::string encode_segment(std::string_view segment);
// Encodes each '/'-separated segment of a path, keeping the '/'.
std::string encode_path(std::string_view path);

}  // namespace zv::services::model_acquisition
