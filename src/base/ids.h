#pragma once
// The identifier rules that guard every file and directory name built from a
// caller's text. Each check runs its tests in a fixed order and answers the
// first failure's text; a valid id is used unchanged, never repaired.
#include <cstddef>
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

// Ids and names the page gives that name no file, each bounded so that a
// value of megabytes is refused before it is stored, echoed or sealed. An
// error names what is wrong with the value, never the value itself.

inline constexpr std::size_t kMaxProfileIdBytes = 128;
// A turn's or a request's id; a round-trip map's file is named by a session
// and a turn id together, within a file name's 255 bytes.
inline constexpr std::size_t kMaxTurnIdBytes = 100;
inline constexpr std::size_t kMaxEventTypeBytes = 128;
// The name a profile is shown by.
inline constexpr std::size_t kMaxDisplayNameBytes = 128;
// A model as a provider, the runtime or the hub names it ("llama3:8b",
// "meta-llama/Llama-3.3-70B-Instruct-Turbo"), or a name shown for one.
inline constexpr std::size_t kMaxModelNameBytes = 256;

// A text of 1..=max_bytes bytes without a control character (C0 or DEL).
// Errors "{what} is empty", "{what} of {n} bytes, longer than {max}" and
// "{what} holds a control character".
Status bounded_text(std::string_view what, std::string_view text, std::size_t max_bytes);

// Profile ids ("local-" and a UUID): a bounded text of at most 128 bytes
// without ':' ("profile id holds ':'"), as provider keys require of theirs.
Status profile_id(std::string_view id);

// Turn ids (the answer's message id "{ms}_{base36}", a UUID, either followed
// by a suffix such as ":web_search"): 1..=100 bytes of ASCII letters, digits,
// '_', '-', '.' and ':'. Errors as bounded_text's ("turn id ...") and
// "turn id must match [A-Za-z0-9_.:-]+".
Status turn_id(std::string_view id);
// Request ids (a stream's, or a turn id where a stop names a turn): the same
// rule ("request id ...").
Status request_id(std::string_view id);

// Audit event types ("audit.session.created"): 1..=128 bytes of any text
// (the chain keeps and escapes whatever a caller names its events). Errors
// "event type is empty" and "event type of {n} bytes, longer than 128".
Status event_type(std::string_view type);

// A model's name: at most 256 bytes ("model of {n} bytes, longer than 256");
// whether a blank one will do is its reader's business.
Status model_name(std::string_view name);

}  // namespace zv::ids
