/*
 * Judges from the key of an env line whether its value is a name or a secret. One function cuts
 * the key out of the text; the other splits a key at its underscores and tests the words one by
 * one, against a list of whole words and then a shorter list of endings. Both lists are in
 * capitals and the comparison is exact, so a lower-case key matches nothing.
 */
#include "services/privacy_filter/value_labels.h"

#include <algorithm>

namespace zv::services::privacy_filter {

namespace {

// Words of a key that name a person, a place or an organisation, or a secret.
constexpr std::string_view kNaming[] = {
    // People.
    "NAME", "NAMES", "CONTACT", "USER", "USERS", "LOGIN", "AUTHOR", "OWNER", "MAINTAINER", "CREATOR", "COMMITTER",
    "REVIEWER", "ASSIGNEE", "REPORTER", "MANAGER", "ADMIN", "ADMINISTRATOR", "PERSON", "PEOPLE", "CUSTOMER", "CLIENT",
    "PATIENT", "EMPLOYEE", "STAFF", "MEMBER", "SENDER", "RECIPIENT", "SIGNER", "HOLDER", "LEAD", "GUEST", "DOCTOR",
    "STUDENT", "TEACHER", "SPOUSE", "WITNESS", "BENEFICIARY", "PAYEE", "PAYER", "MAIL", "EMAIL", "PHONE",
    // Places.
    "CITY", "TOWN", "VILLAGE", "COUNTRY", "REGION", "PROVINCE", "COUNTY", "DISTRICT", "STREET", "ADDRESS", "PLACE",
    "LOCATION",
    // Organisations.
    "COMPANY", "ORG", "ORGANIZATION", "ORGANISATION", "EMPLOYER", "FIRM", "BUSINESS", "BRAND", "TEAM", "PARTNER",
    "VENDOR", "SUPPLIER", "TENANT",
    // Secrets.
    "PASSWORD", "PASSWD", "PASS", "PWD", "PASSPHRASE", "SECRET", "SECRETS", "TOKEN", "TOKENS", "KEY", "KEYS",
    "CREDENTIAL", "CREDENTIALS", "CRED", "CREDS", "AUTH", "PIN", "SALT", "SEED", "MNEMONIC", "PRIVATE", "SIGNATURE",
    "SIG", "CERT", "CERTIFICATE", "COOKIE", "SESSION", "OTP", "TOTP"};

// Endings that name one within a longer word (USERNAME, HOMETOWN, APIKEY,
// DBPASS, AUTHTOKEN).
constexpr std::string_view kNamingEndings[] = {"NAME", "USER", "OWNER", "CITY", "TOWN", "PLACE", "MAIL",
                                               "KEY", "PASS", "PASSWORD", "PWD", "TOKEN", "SECRET"};

// Digits at the end are dropped first, so USER2 is tested as USER. A word listed only in kNaming
// must match whole: PIN does, SPIN does not.
bool names_one(std::string_view word) {
  while (!word.empty() && word.back() >= '0' && word.back() <= '9') word.remove_suffix(1);
  // Reached for a word of digits alone and for the empty piece beside a leading, trailing or
  // doubled underscore.
  if (word.empty()) return false;
  if (std::ranges::find(kNaming, word) != std::end(kNaming)) return true;
  return std::ranges::any_of(kNamingEndings, [&](std::string_view e) { return word.ends_with(e); });
}

}  // namespace

// Walks back to the start of the line, then forward over key characters. In "A=1\nDB_PASS=x" with
// value_start 12 the line begins at 4 and the key is DB_PASS. A line that begins with a space or a
// small letter gives an empty key. The result is a view into `text` and lives no longer than it.
std::string_view env_key_at(std::string_view text, size_t value_start) {
  size_t line = std::min(value_start, text.size());
  while (line > 0 && text[line - 1] != '\n' && text[line - 1] != '\r' && text[line - 1] != '\0') --line;
  size_t end = line;
  while (end < value_start && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= '0' && text[end] <= '9') ||
                               text[end] == '_'))
    ++end;
  return text.substr(line, end - line);
}

bool key_names_someone_or_a_secret(std::string_view key) {
  // The last word has no underscore after it, so its end is cut to the key's size and `from` then
  // passes the size, which ends the loop. DB_PASSWORD is tested as DB, then PASSWORD.
  for (size_t from = 0; from <= key.size();) {
    size_t end = std::min(key.find('_', from), key.size());
    if (names_one(key.substr(from, end - from))) return true;
    from = end + 1;
  }
  return false;
}

}  // namespace zv::services::privacy_filter
