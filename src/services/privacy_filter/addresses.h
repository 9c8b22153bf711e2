#pragma once
// The secrets written inside an address ("scheme://user:password@host/path?query",
// of any scheme): its password, and a token in its user part, path or query.
// A caught value's addresses give them up as values of their own; and an
// address that holds a token where no password stands ("https://<token>@host",
// a webhook's "/services/.../<token>") is found here by a look at each "://",
// since an expression cannot tell a token from a word.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::services::privacy_filter::addresses {

// Whether a part of an address reads as a token rather than a word: 16
// characters or more of letters, digits and - _ . ~ + : = that change
// between lower case, upper case and digits at least four times, as random
// keys do and names, dates and slugs ("getting-started-2024") do not.
bool token_shaped(std::string_view part);

// The secrets inside the addresses `value` holds, in order: each password
// (and its %-decoded form, kept in `owned`), a token-shaped user part (with a
// password or without), and the token-shaped parts of the path and query
// (without the punctuation that ends a sentence after them). Of a part that
// writes a word before a numeric id and a colon ("bot123456789:AAH..."), the
// token after the word is one more. Linear in the length of `value`, however
// many "://" it holds.
void secrets_in(std::string_view value, std::deque<std::string>& owned, std::vector<std::string_view>& out);

// The addresses in `text` that hold a secret (secrets_in finds one), as
// [start, end) ranges, ascending and apart: from the scheme (a letter that
// begins a word, then at most 31 letters, digits, '+', '.' or '-', right
// before "://") up to the next white space, less the punctuation that ends a
// sentence or closes a bracket. Only the places after a "://" are read.
void token_addresses(std::string_view text, std::vector<std::pair<size_t, size_t>>& out);

}  // namespace zv::services::privacy_filter::addresses
