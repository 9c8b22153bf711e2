// The secrets an address holds, read at each bound the filter draws: a
// token in a user part or a path, a key maker's prefix, a hash that is never
// one, a password as its reader splits it from the host, with its %-escapes
// read, and the values after a password's or a signature's key.
#include "services/privacy_filter/addresses.h"

#include <gtest/gtest.h>

namespace zv::services::privacy_filter::addresses {
namespace {

using V = std::vector<std::string>;

V secrets(std::string_view value) {
  std::deque<std::string> owned;
  std::vector<std::string_view> found;
  secrets_in(value, owned, found);
  return V(found.begin(), found.end());
}

// The addresses token_addresses finds in `text`, as written there.
V addresses_in(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> found;
  token_addresses(text, found);
  V out;
  for (auto [start, end] : found) out.push_back(text.substr(start, end - start));
  return out;
}

TEST(Addresses, AUserPartIsATokenFromSixteenCharactersAndFourSwitches) {
  struct Case {
    const char* part;
    bool token;
  } cases[] = {
      {"aaaAAA111aaaAAAA", true},    // 16 characters, 4 switches
      {"aaaaAAAA1111aaaa", false},   // 3 switches
      {"aaAA11aaAA11aaA", false},    // 15 characters
      {"aaa-AAA_111.aaa~AAA", true},  // a token's punctuation between
      {"aaa-AAA_111!aaa~AAA", false},
      {"anna.berg@example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_shaped(c.part), c.token) << c.part;
    // As an address's user part, with and without a password.
    V want = c.token ? V{c.part} : V{};
    EXPECT_EQ(secrets(std::string("https://") + c.part + "@git.example.com/team/app.git"), want) << c.part;
    want.insert(want.begin(), "x");
    EXPECT_EQ(secrets(std::string("https://") + c.part + ":x@git.example.com/team/app.git"), want) << c.part;
  }
}

// A part of a path or query is a key at each bound the README gives: a key
// maker's prefix with as much after it as the maker writes, or a random key
// of 20 characters that changes case or kind once in every three; never a
// run of hex digits. The rests after a prefix are lower case letters, which
// no random key is, so only the prefix can make them keys. In a text, an
// address whose only secret is such a part is found whole, the shortest
// (16) too.
TEST(Addresses, APathPartIsAKeyAtEachBound) {
  const std::string lower = "ghijklmnopqrstuvwxyzghijklmnopqrstuvwxyzghij";
  struct Case {
    std::string part;
    bool key;
  } cases[] = {
      {"sk-" + lower.substr(0, 20), true},
      {"sk-" + lower.substr(0, 19), false},
      {"ghp_" + lower.substr(0, 36), true},
      {"ghp_" + lower.substr(0, 35), false},
      {"github_pat_" + lower.substr(0, 22), true},
      {"github_pat_" + lower.substr(0, 21), false},
      {"glpat-" + lower.substr(0, 20), true},
      {"glpat-" + lower.substr(0, 19), false},
      // Slack's keys hold digits; a part is never shorter than 16.
      {"xoxb-12345678901", true},
      {"xoxb-1234567890", false},
      {"xoxb-" + lower.substr(0, 20), false},
      {"AKIAABCDEFGHIJKLMNOP", true},
      {"ASIAABCDEFGHIJKLMNOP", true},
      {"AKIAABCDEFGHIJKLMNO", false},
      {"AKIAABCDEFGHIJKLMNOPQ", false},
      // 21 letters and digits, with 7 switches (one in every three) and 6.
      {"gggHHH111kkkMMM222nnP", true},
      {"gggHHH111kkkMMM222nnn", false},
      {"gH1jK2mN3pQ4rS5tU6v", false},  // 19
      {"gH1jK2mN3pQ4rS5tU6vW", true},
      // Hex digits only, of either case and with dashes, never are.
      {"3F2a9B1c4D5e6F708192a3B4c5D6e7F801234567", false},
      {"550E8400-e29b-41D4-a716-446655440000", false},
      {"3F2a9B1c4D5e6F708192a3B4c5D6e7F80123456g", true},
  };
  for (const auto& c : cases) {
    V want = c.key ? V{c.part} : V{};
    EXPECT_EQ(secrets("https://api.example.com/v1/" + c.part + "/items"), want) << c.part;
    EXPECT_EQ(secrets("https://api.example.com/v1?key=" + c.part + "&page=2"), want) << c.part;
    const std::string address = "https://example.com/v1/" + c.part + "/items";
    EXPECT_EQ(addresses_in("see " + address + " today"), c.key ? V{address} : V{}) << c.part;
  }
}

// What readers take as an address's password and the values inside its
// path, query or connection string: each is found, as written and as read.
TEST(Addresses, EachSecretIsReadAsItsReaderTakesIt) {
  struct Case {
    const char* name;
    std::string value;
    V secrets;
  } cases[] = {
      {"an escape at a password's start", "https://ops:%21Zq7wXy@hooks.example.com/x", {"%21Zq7wXy", "!Zq7wXy"}},
      {"in its middle", "https://ops:Zq7%21wXy@hooks.example.com/x", {"Zq7%21wXy", "Zq7!wXy"}},
      {"at its end", "https://ops:Zq7wXy%21@hooks.example.com/x", {"Zq7wXy%21", "Zq7wXy!"}},
      {"an escape that is no UTF-8", "https://ops:Zq7wXy%FF@hooks.example.com/x", {"Zq7wXy%FF"}},
      {"an '@' in a password", "mysql://root:Pa@ss-W0rd9@db.example.com:3306/shop", {"Pa@ss-W0rd9"}},
      {"an e-mail as the user", "ftp://anna.berg@example.com:Qa2xY7pL9@files.example.com/in", {"Qa2xY7pL9"}},
      {"a '/' in a password", "https://u:pa/ss-W0rd@files.example.com/x", {"pa/ss-W0rd"}},
      {"an '@' after the host is none of it", "https://anna@host.example.com:8080/x?mail=a@b.example.com", {}},
      {"a bot's key, with its id and without",
       "https://api.telegram.org/bot5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3/sendMessage",
       {"bot5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3", "5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3", "AAFq8Lr2Wm7Xz4Nc1Vb6Hj3"}},
      {"a bot's token alone", "5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3", {"AAFq8Lr2Wm7Xz4Nc1Vb6Hj3"}},
      {"a JDBC query's password", "jdbc:mysql://db.example.com:3306/shop?user=app&password=Sh0p%21Pw",
       {"Sh0p%21Pw", "Sh0p!Pw"}},
      {"a JDBC setting's password",
       "jdbc:sqlserver://db.example.com:1433;databaseName=shop;user=sa;Password=Sq1-Srv-Pw9x",
       {"Sq1-Srv-Pw9x"}},
      {"ADO.NET, blanks around the key and a quoted value",
       "Server=tcp:db.example.com,1433;User ID=app; Password = 'Ad0;Net''s Pw' ;Encrypt=True",
       {"Ad0;Net''s Pw", "Ad0;Net's Pw"}},
      {"ADO.NET unquoted, blanks inside", "Server=db;Pwd = Sp4ced Pw x ;Database=shop", {"Sp4ced Pw x"}},
      {"an ODBC DSN's braces", "DSN=shop;UID=app;PWD={Od8c}}Pw;x};", {"Od8c}}Pw;x", "Od8c}Pw;x"}},
      {"a quote never closed", "DSN=shop;PWD='Od8c-Pw;UID=app", {"'Od8c-Pw"}},
      {"keywords and blanks", "host=db.example.com user=app password=Lp9-Pw-q2 dbname=shop", {"Lp9-Pw-q2"}},
      {"a signed address's signature",
       "https://acct.blob.core.windows.net/c/b.txt?sv=2022-11-02&sp=r&sig=Xk9Lm2Np4Qr6St8Uv0Wy%2BZa1Bc3De5%3D",
       {"Xk9Lm2Np4Qr6St8Uv0Wy%2BZa1Bc3De5%3D", "Xk9Lm2Np4Qr6St8Uv0Wy+Za1Bc3De5="}},
      {"a signature of 16", "https://maps.example.com/api?center=x&signature=Ab-cD_eF-gH_iJ-k", {"Ab-cD_eF-gH_iJ-k"}},
      {"a signature of 15 or of hex digits, a longer key's name",
       "https://b.example.com/k?sig=Ab-cD_eF-gH_iJ-&X-Amz-Signature=ghijklmnopqrstuvwxyz&signature="
       "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404&db_password=Qw12&pwd=",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets(c.value), c.secrets) << c.name << ": " << c.value;
}

// Where an address that holds a secret stands in a text: a password's key
// in its query or settings is one, where no '@' stands.
TEST(Addresses, AddressesWithAPasswordKeyAreFound) {
  const std::string jdbc = "jdbc:sqlserver://db.example.com:1433;user=sa;pwd=Sq1";
  const std::string query = "https://example.com/login?user=bob&Password=hunter22";
  const std::string text = "use " + jdbc + " or " + query + ", not https://example.com/login?user=bob&lang=en.";
  std::vector<std::pair<size_t, size_t>> found;
  token_addresses(text, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(text.substr(found[0].first, found[0].second - found[0].first), jdbc.substr(5));
  EXPECT_EQ(text.substr(found[1].first, found[1].second - found[1].first), query);
}

// An address whose only secret is the password before its host is found
// by the '@' that ends it, however short every part around it is, with an
// e-mail as its user too; an '@' after a plain user name holds none.
TEST(Addresses, AnAddressWithOnlyAPasswordBeforeItsHostIsFound) {
  for (const std::string address : {"https://ops:Zq7wXy@db.example.com/x", "ftp://a.b@ex.com:Qa2xY7pL@fs.ex.com/in"})
    EXPECT_EQ(addresses_in("use " + address + " now"), V{address});
  EXPECT_EQ(addresses_in("use https://anna@db.example.com/x now"), V{});
}

}  // namespace
}  // namespace zv::services::privacy_filter::addresses
