#pragma once
// Strict readers for the records stored in vault files: the 13-key audit line
// (hot path of verification and every read) and small fixed records.
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "state/audit_vault.h"

namespace zv::state::vault_records {

// Reads one trimmed line as an audit line: an object holding all 13 keys
// with their types (other keys ignored, a repeated key refused) or an array
// of the 13 values in key order. Anything else gives none.
std::optional<audit_vault::AuditEntry> parse_audit_line(std::string_view line);

// Whether `bytes` are what a seal killed inside its line leaves: the start of
// a line exactly as the vault's writer writes one, cut short anywhere (inside
// a character too) before its closing brace. Its keys stand in their order,
// each value in the form the writer gives it (a hash as 64 lowercase hex
// digits, the time stamp's hash that of its time stamp, a text as the writer
// escapes it), and its previousHash, as far as the bytes reach it, names
// `previous`: the seal the writer linked it to. Nothing else is a crash's
// trace; any other bytes in a chain line were put there by hand.
bool torn_seal_start(std::string_view bytes, std::string_view previous);

// Reads one trimmed line of an audit chain as every reader of the chain reads
// it: an audit line, or the seal an older writer glued onto a torn last line
// without ending it first. Such a line reads as that seal, so an acknowledged
// seal is read back; the fragment records nothing and is passed over. Only
// that shape is read so: the fragment is a torn seal's start
// (torn_seal_start) linked where the seal after it links, and what follows it
// is a whole audit line that opens as a written line does. The bytes may be
// anything: a line that is not UTF-8 reads as nothing, unless its fragment
// was cut inside a character.
std::optional<audit_vault::AuditEntry> parse_chain_line(std::string_view line);

// Reads a record whose fields are all required: an object with each name
// once (other keys ignored) or an array of exactly that many values. Answers
// the values in the order of `names`, or none.
std::optional<std::vector<Json>> read_fields(std::string_view text, std::initializer_list<std::string_view> names);

}  // namespace zv::state::vault_records
