#pragma once
// What an env line's key says of its value, for where the value is looked
// for again: a value under a key that names a person, a place or an
// organisation (CONTACT, HOME_CITY, EMPLOYER) is a name, found where it
// begins a word whatever ending follows; so is one under a key that names a
// secret (DB_PASSWORD, API_TOKEN), none of which may leave in any form. A
// value under any other key (ENV, BRANCH, STORE, MODE) is a setting: a
// capitalised word there (Prod, Main, Data) is found only where it stands
// whole, never at the start of the user's words (Production, Database).
#include <cstddef>
#include <string_view>

namespace zv::services::privacy_filter {

// The key of the env line whose value begins at `value_start` of `text`:
// the capitals, digits and '_' that begin its line.
std::string_view env_key_at(std::string_view text, size_t value_start);

// Whether a key names a person, a place, an organisation or a secret: one of
// its words (between '_') is, or ends with, such a word (NAME, USERNAME,
// CONTACT, CITY, COMPANY, ORG, PASSWORD, APIKEY, TOKEN ...).
bool key_names_someone_or_a_secret(std::string_view key);

}  // namespace zv::services::privacy_filter
