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

// Reads one trimmed line of an audit chain as every reader of the chain reads
// it: an audit line, or the seal a writer that did not end a torn last line
// first glued onto it. A seal killed inside its line leaves that fragment,
// the start of a line as the vault writes one; the next seal's line then
// follows it on the same line, whole. Such a line reads as that seal, so an
// acknowledged seal is read back; the fragment records nothing and is passed
// over. Only that shape is read so: the fragment opens as a written line
// does, holds no second opening and is no whole line itself, and what
// follows it is a whole audit line that opens the same way.
std::optional<audit_vault::AuditEntry> parse_chain_line(std::string_view line);

// Reads a record whose fields are all required: an object with each name
// once (other keys ignored) or an array of exactly that many values. Answers
// the values in the order of `names`, or none.
std::optional<std::vector<Json>> read_fields(std::string_view text, std::initializer_list<std::string_view> names);

}  // namespace zv::state::vault_records
