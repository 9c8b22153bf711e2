#pragma once
// Stores that keep one JSON object a line (transcripts, the interaction log)
// take only lines their readers read back.
#include <string>
#include <string_view>

namespace zv {

// Why `text` would not read back as one JSON object, or "" when it does: why
// and where it is no JSON (as unreadable_json says it), that it nests too
// deep, or the kind of value it holds instead ("a JSON array, not an object").
std::string not_json_object(std::string_view text);

}  // namespace zv
