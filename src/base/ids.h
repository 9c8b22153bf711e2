#pragma once
// The identifier rules that guard every file and directory name built from a
// caller's text. Each check runs its tests in a fixed order and answers the
// first failure's text; a valid id is used unchanged, never repaired.
#include <string_view>

#include "base/result.h"

namespace zv::ids {

// Session ids: 12..=48 bytes, no '/', '\', ':' or "..", only [a-z0-9_].
// Errors "invalid_id_length", "invalid_id_chars", "invalid_id_format".
Status session_id(std::string_view id);

// Persona ids: 1..=32 bytes, no '/', '\', ':' or "..", only [a-z0-9_-].
// Same error texts as session ids.
Status persona_id(std::string_view id);

// Corpus ids: 12..=48 bytes, only [a-z0-9_].
// Errors "invalid_corpus_id: length {n} out of range" and
// "invalid_corpus_id: invalid characters".
Status corpus_id(std::string_view id);

// Model ids: 2..=48 bytes, only [a-z0-9_].
// Errors "model_id length out of range (2..=48)" and
// "model_id must match [a-z0-9_]+".
Status model_id(std::string_view id);

// Runtime registry tags: 2..=96 bytes, no '/', '\' or "..", only
// [a-z0-9._-:]. Errors "registry_tag length out of range (2..=96)",
// "registry_tag contains forbidden path runes" and
// "registry_tag must match [a-z0-9._\-:]+".
Status registry_tag(std::string_view tag);

}  // namespace zv::ids
