#pragma once
// The secrets written inside an address ("scheme://user:password@host/path?query",
// of any scheme): its password, and a token in its user part, path or query.
// A caught value's addresses give them up as values of their own; and an
// address that holds a token where no password stands ("https://<token>@host",
// a webhook's "/services/.../<token>") is found here by a look at each "://",
// since an expression cannot tell a token from a word or a hash.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::services::privacy_filter::addresses {

// Whether an address's user part reads as a token rather than a name: 16
// characters or more of letters, digits and - _ . ~ + : = that change
// between lower case, upper case and digits at least four times, as random
// keys and the older hex keys a user part may hold do, and names do not.
bool token_shaped(std::string_view part);

// The secrets inside the addresses `value` holds, in order, as their readers
// take them: each password (and its %-decoded form, kept in `owned`), with
// the user part ending at the first ':' and the password at the last '@'
// before the address's path, so either may hold an '@' of its own; a
// token-shaped user part (with a password or without), and the parts of the
// path and query that are keys (without the punctuation that ends a
// sentence after them): one that begins with a key maker's prefix (sk-,
// ghp_, github_pat_, glpat-, xoxb-, AKIA ...), a signed web token, a bot
// API's "bot<id>:<key>" (and its "<id>:<key>" after the word, and its key),
// or 20 characters or more of mixed case letters and digits that change
// between them as random keys do. A hash or a UUID (hex digits only) is
// never one, as commit and resource links hold them. Then, anywhere in
// `value`, the password after a "password=" or "pwd=" key of any case (a
// connection string's, a JDBC address's, a query's) and a query's "sig=" or
// "signature=" of 16 characters or more that are not hex digits only; and
// the key of a bot's "<id>:<key>" that is all of `value`, and the password
// of each connection string written without "://" (connections.h). Linear
// in the length of `value`, however many "://" it holds.
void secrets_in(std::string_view value, std::deque<std::string>& owned, std::vector<std::string_view>& out);

// The addresses in `text` that hold a secret (secrets_in finds one), as
// [start, end) ranges, ascending and apart: from the scheme (a letter that
// begins a word, then at most 31 letters, digits, '+', '.' or '-', right
// before "://") up to the next white space, less the punctuation that ends a
// sentence or closes a bracket. Only the places after a "://" are read.
void token_addresses(std::string_view text, std::vector<std::pair<size_t, size_t>>& out);

// What token_addresses finds and the connection strings written without
// "://" that hold a password (connections::connection_strings), appended
// to `out` ascending and apart: where two overlap, their union.
void secret_addresses(std::string_view text, std::vector<std::pair<size_t, size_t>>& out);

}  // namespace zv::services::privacy_filter::addresses
