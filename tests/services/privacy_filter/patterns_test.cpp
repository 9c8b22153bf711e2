#include "services/privacy_filter/patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/pcre2_meter.h"

namespace zv::services::privacy_filter::patterns {
namespace {

// The values one row finds in `text` after its validator, and those its
// finder adds apart from them, by start.
std::vector<std::string> row_values(std::string_view name, std::string_view text) {
  for (const auto& row : patterns()) {
    if (row.name != name) continue;
    std::vector<std::pair<size_t, size_t>> found;
    auto st = row.regex.for_each_match(text, [&](const RegexMatch& m) {
      std::string_view v = text.substr(m.value_start, m.value_end - m.value_start);
      if (!row.validator || row.validator(v)) found.emplace_back(m.value_start, m.value_end);
    });
    EXPECT_TRUE(st.has_value()) << st.error();
    if (row.finder != nullptr) {
      std::vector<std::pair<size_t, size_t>> more;
      row.finder(text, more);
      size_t by_expression = found.size();
      for (auto [start, end] : more) {
        bool apart = std::none_of(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(by_expression),
                                  [&](const auto& f) { return f.first < end && start < f.second; });
        if (apart) found.emplace_back(start, end);
      }
      std::sort(found.begin(), found.end());
    }
    std::vector<std::string> out;
    for (auto [start, end] : found) out.emplace_back(text.substr(start, end - start));
    return out;
  }
  ADD_FAILURE() << "no row " << name;
  return {};
}

struct RowCase {
  const char* row;
  std::string text;
  std::vector<std::string> values;  // empty: a near-miss that must not match
};

TEST(PatternTable, HasFortyRowsInLayerCounts) {
  auto rows = patterns();
  ASSERT_EQ(rows.size(), 40u);
  std::map<std::string, int> per_layer;
  for (const auto& r : rows) ++per_layer[std::string(r.layer)];
  EXPECT_EQ(per_layer["global"], 22);
  EXPECT_EQ(per_layer["country:AE"], 5);
  EXPECT_EQ(per_layer["country:SG"], 4);
  EXPECT_EQ(per_layer["country:TH"], 5);
  EXPECT_EQ(per_layer["country:NO"], 4);
  EXPECT_EQ(rows[0].name, "PRIVATE_KEY_BLOCK");
  EXPECT_EQ(rows[33].name, "CREDIT_CARD");
  EXPECT_EQ(rows[39].name, "NO_BANK_ACCOUNT");
}

TEST(PatternTable, EveryRowMatchesItsFormAndRefusesNearMisses) {
  const std::string alnum20 = "Ab3dEf6hIj9lMn2pQr5t";
  const std::vector<RowCase> cases = {
      {"PRIVATE_KEY_BLOCK", "x\n-----BEGIN RSA PRIVATE KEY-----\nMIIB\nAA==\n-----END RSA PRIVATE KEY-----\ny",
       {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\nAA==\n-----END RSA PRIVATE KEY-----"}},
      {"PRIVATE_KEY_BLOCK", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nx\n-----END ENCRYPTED PRIVATE KEY-----",
       {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nx\n-----END ENCRYPTED PRIVATE KEY-----"}},
      {"PRIVATE_KEY_BLOCK", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----", {}},
      {"PRIVATE_KEY_BLOCK", "-----BEGIN RSA PRIVATE KEY-----\nMIIB never ends", {}},
      {"ANTHROPIC_API_KEY", "key sk-ant-api03_" + alnum20 + " end", {"sk-ant-api03_" + alnum20}},
      {"ANTHROPIC_API_KEY", "sk-ant-short", {}},
      {"OPENAI_API_KEY", "sk-" + alnum20 + " and sk-proj-" + alnum20, {"sk-" + alnum20, "sk-proj-" + alnum20}},
      {"OPENAI_API_KEY", "sk-abc123", {}},
      {"GITHUB_TOKEN", "ghp_" + alnum20 + "0123456789abcdef", {"ghp_" + alnum20 + "0123456789abcdef"}},
      {"GITHUB_TOKEN", "ghx_" + alnum20 + "0123456789abcdef", {}},
      {"AWS_ACCESS_KEY_ID", "AKIAABCDEFGHIJKLMNOP ASIA0123456789ABCDEF",
       {"AKIAABCDEFGHIJKLMNOP", "ASIA0123456789ABCDEF"}},
      {"AWS_ACCESS_KEY_ID", "AKIAABCDEFGHIJKLMNO AKIAabcdefghijklmnop", {}},
      {"JWT_TOKEN", "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nat-ure",
       {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nat-ure"}},
      {"JWT_TOKEN", "eyJhbGciOiJIUzI1NiJ9.abc.def", {}},
      {"URL_WITH_CREDS", "see https://user:p%40ss@example.com/x?y=1 now and http://a:b@h",
       {"https://user:p%40ss@example.com/x?y=1", "http://a:b@h"}},
      // Of any scheme, the user part may be empty.
      {"URL_WITH_CREDS",
       "postgresql://app:S3cr3t-Db9x@10.0.4.12:5432/app mongodb+srv://user:Mg0-Atl4s!Pw@cluster0.x.net/db "
       "redis://:R3dis@cache:6379 amqp://g:g@mq ftp://user:pass@example.com",
       {"postgresql://app:S3cr3t-Db9x@10.0.4.12:5432/app", "mongodb+srv://user:Mg0-Atl4s!Pw@cluster0.x.net/db",
        "redis://:R3dis@cache:6379", "amqp://g:g@mq", "ftp://user:pass@example.com"}},
      {"URL_WITH_CREDS", "ftp://user@example.com https://example.com/a@b mailto:user:pass@x 9ftp://u:p@h", {}},
      // A token in the user part without a password, or in the path or
      // query, of any scheme; the punctuation that ends a sentence is left
      // out.
      {"URL_WITH_CREDS",
       "push to https://ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78@github.com/org/repo.git, then "
       "(https://hooks.example-chat.com/services/T0AB12CD3/B0CD45EF6/Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4). "
       "wss://feed.example.net/v2?token=Qz8Xw2Ev5Rt1Yu7Io3Pa&lang=en "
       "https://api.telegram.org/bot5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6/sendMessage",
       {"https://ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78@github.com/org/repo.git",
        "https://hooks.example-chat.com/services/T0AB12CD3/B0CD45EF6/Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4",
        "wss://feed.example.net/v2?token=Qz8Xw2Ev5Rt1Yu7Io3Pa&lang=en",
        "https://api.telegram.org/bot5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6/sendMessage"}},
      // Ordinary path words, ids and slugs are no tokens.
      {"URL_WITH_CREDS",
       "https://github.com/org/repo.git https://api.telegram.org/bot/sendMessage "
       "https://hooks.example-chat.com/services/T0AB12CD3/B0CD45EF6 https://example.com/users/98765432109876543210 "
       "https://deploy@git.example.com/team/getting-started-2024 x_https://Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4@h",
       {}},
      // A key maker's prefix, a signed web token, a long mixed-case id (a
      // shared document's link is its key).
      {"URL_WITH_CREDS",
       "https://gitlab.example.com/api/v4/projects?private_token=glpat-Ab12Cd34Ef56Gh78Ij90 "
       "https://example.com/x?t=xoxb-1234567890-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx "
       "https://example.com/keys/AKIAIOSFODNN7EXAMPLE/rotate "
       "https://example.com/v?jwt=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln "
       "https://docs.example.com/document/d/1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms/edit",
       {"https://gitlab.example.com/api/v4/projects?private_token=glpat-Ab12Cd34Ef56Gh78Ij90",
        "https://example.com/x?t=xoxb-1234567890-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx",
        "https://example.com/keys/AKIAIOSFODNN7EXAMPLE/rotate",
        "https://example.com/v?jwt=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
        "https://docs.example.com/document/d/1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms/edit"}},
      // Hashes and UUIDs, of either case, with dashes or not, are no tokens:
      // commit, blob and resource links, a signature in hex; nor short ids,
      // names in camel case with a year, or a prefix before words.
      {"URL_WITH_CREDS",
       "see https://github.com/org/repo/commit/3f2a9b1c4d5e6f708192a3b4c5d6e7f801234567 for the fix, "
       "https://github.com/org/repo/blob/3F2A9B1C4D5E6F708192A3B4C5D6E7F801234567/src/main.cpp#L10-L20 "
       "https://example.com/items/550e8400-e29b-41d4-a716-446655440000?ref=550E8400E29B41D4A716446655440000 "
       "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s https://example.com/files/Annual-Report-Q3-2024.pdf "
       "https://docs.example.org/3/library/asyncio-task.html#asyncio.TaskGroup "
       "https://example.com/wiki/GettingStarted2024Guide https://example.com/sk-learn-tutorial-for-beginners "
       "https://b.example.com/k?X-Amz-Date=20130524T000000Z&X-Amz-Signature="
       "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404 "
       "https://example.com/bot12345:3f2a9b1c4d5e6f708192a3b4/x",
       {}},
      {"GENERIC_API_KEY", "api_key: 'abcdefghijklmnop'", {"abcdefghijklmnop"}},
      {"GENERIC_API_KEY", "SECRET-KEY=\"" + alnum20 + "\"", {alnum20}},
      {"GENERIC_API_KEY", "api_key: 'abcdefghijklmno'", {}},
      {"AWS_SECRET_ACCESS_KEY", "aws_secret_access_key = " + std::string(41, 'K'), {std::string(40, 'K')}},
      {"AWS_SECRET_ACCESS_KEY", "aws_secret_access_key = " + std::string(39, 'K'), {}},
      {"AWS_ACCOUNT_ID", "Account ID: 123456789012 arn:aws:iam::210987654321:role/x",
       {"123456789012", "210987654321"}},
      {"AWS_ACCOUNT_ID", "account id: 12345678901 account id: 1234567890123", {}},
      {"ENV_VAR_VALUE", "FOO=bar # note\nAPI_TOKEN = s3cr3t", {"bar", "s3cr3t"}},
      {"ENV_VAR_VALUE", "x FOO=bar\nfoo=bar", {}},
      {"IPV4_PRIVATE", "10.0.0.1 172.16.5.4 192.168.1.20", {"10.0.0.1", "172.16.5.4", "192.168.1.20"}},
      {"IPV4_PRIVATE", "172.32.0.1 11.0.0.1", {}},
      {"IPV4_PUBLIC", "999.1.1.1 and 8.8.8.8", {"999.1.1.1", "8.8.8.8"}},
      {"IPV4_PUBLIC", "1.2.3 and 1.2.3.4567", {}},
      {"HOSTNAME_INTERNAL", "ssh db01.internal or build-box.corp", {"db01.internal", "build-box.corp"}},
      {"HOSTNAME_INTERNAL", "DB01.INTERNAL db01.internals", {}},
      {"REPO_PATH_ABSOLUTE", "open /home/alice/project/x.py or C:\\Users\\bob\\repo",
       {"/home/alice/project/x.py", "C:\\Users\\bob\\repo"}},
      {"REPO_PATH_ABSOLUTE", "/usr/lib/x C:\\Windows\\x", {}},
      {"MAC_ADDRESS", "mac 00:1A:2b:3C:4d:5E or 00-1a-2b-3c-4d-5e", {"00:1A:2b:3C:4d:5E", "00-1a-2b-3c-4d-5e"}},
      {"MAC_ADDRESS", "00:1A:2b:3C:4d 00:1A:2b:3C:4d:5G", {}},
      {"IBAN", "IBAN DE89370400440532013000", {"DE89370400440532013000"}},
      {"IBAN", "de89370400440532013000 DE8937040044", {}},
      {"PASSPORT_GENERIC", "Passport No. X1234567, passport#ab123456", {"X1234567", "ab123456"}},
      {"PASSPORT_GENERIC", "passport: 12345 passport X12345", {}},
      {"SSN_US", "SSN 123-45-6789", {"123-45-6789"}},
      {"SSN_US", "123-456-789 1123-45-6789", {}},
      {"AE_EMIRATES_ID", "Emirates ID: 784-1987-1234567-1", {"784-1987-1234567-1"}},
      {"AE_EMIRATES_ID", "رقم الهوية 784199012345671", {"784199012345671"}},
      {"AE_EMIRATES_ID", "Emirates ID: 784-1887-1234567-1 Emirates ID: 784-19٨٧-1234567-1", {}},
      {"AE_PHONE_LOCAL", "Mobile: 050 123 4567 and جوال 0551234567", {"050 123 4567", "0551234567"}},
      {"AE_PHONE_LOCAL", "Mobile: 051 123 4567", {}},
      {"AE_PHONE_FIXED_WORKPLACE", "Office phone: 04 123 4567", {"04 123 4567"}},
      {"AE_PHONE_FIXED_WORKPLACE", "Office phone: 05 123 4567", {}},
      {"AE_TRN", "TRN: 100123456700003", {"100123456700003"}},
      {"AE_TRN", "TRN: ١٠٠١٢٣٤٥٦٧٠٠٠٠٣", {}},
      {"AE_TIN", "TIN: 1001234567", {"1001234567"}},
      {"AE_TIN", "TIN: 100123456", {}},
      {"SG_NRIC_FIN", "NRIC: S1234567D", {"S1234567D"}},
      {"SG_NRIC_FIN", "NRIC: A1234567D", {}},
      {"SG_UEN", "UEN: 201912345K and Company UEN T08LL1234A", {"201912345K", "T08LL1234A"}},
      {"SG_UEN", "UEN: 2019123K", {}},
      {"SG_PHONE_LOCAL", "Phone: 6123 4567", {"6123 4567"}},
      {"SG_PHONE_LOCAL", "Phone: 5123 4567", {}},
      {"SG_HEALTH_HRN", "HRN: AB12-345678", {"AB12-345678"}},
      {"SG_HEALTH_HRN", "HRN: ABCDEFGHIJ", {}},
      {"TH_TAX_ID_WITH_SUFFIX", "Tax ID No. 110170020367100", {"110170020367100"}},
      {"TH_TAX_ID_WITH_SUFFIX", "Tax ID No. 110170020367200", {}},
      {"TH_TAX_ID", "Tax ID: 0105536000315 และ เลขภาษี คือ 0105536000315", {"0105536000315", "0105536000315"}},
      {"TH_TAX_ID", "Tax ID: 9105536000315", {}},
      {"TH_NATIONAL_ID", "Citizen ID: 1-1017-00203-67-1 เลขบัตรประชาชน 1101700203672",
       {"1-1017-00203-67-1", "1101700203672"}},
      {"TH_NATIONAL_ID", "Citizen ID: 0101700203671", {}},
      {"TH_PHONE_LOCAL", "โทร 081-234-5678 office phone (02) 123 4567", {"081-234-5678", "(02) 123 4567"}},
      {"TH_PHONE_LOCAL", "โทร 011-234-5678", {}},
      {"TH_HEALTH_HRN", "HRN: TH-2024-00123", {"TH-2024-00123"}},
      {"TH_HEALTH_HRN", "HRN: AB1234567", {}},
      {"CREDIT_CARD", "card 4111 1111 1111 1111 or 5500-0000-0000-0004", {"4111 1111 1111 1111", "5500-0000-0000-0004"}},
      {"CREDIT_CARD", "4111 1111 1111 1112 1100000000130 110000000000809", {}},
      {"EMAIL", "mail alice.b+x@example.co.uk now", {"alice.b+x@example.co.uk"}},
      {"EMAIL", "alice@example alice@.c", {}},
      {"PHONE_E164", "call +47 2222 3333 or +1-202-555-0143", {"+47 2222 3333", "+1-202-555-0143"}},
      {"PHONE_E164", "+47 22 +", {}},
      {"NO_NATIONAL_IDENTITY_NUMBER", "Fødselsnummer: 01019912345, fnr 41019912345",
       {"01019912345", "41019912345"}},
      {"NO_NATIONAL_IDENTITY_NUMBER", "Fødselsnummer: 32019912345 fødselsnummer: 01139912345", {}},
      {"NO_ORGANIZATION_NUMBER", "Org.nr: 123 456 785", {"123 456 785"}},
      {"NO_ORGANIZATION_NUMBER", "Org.nr: 123 456 784", {}},
      {"NO_PHONE_LOCAL", "Telefon: 22 22 33 33", {"22 22 33 33"}},
      {"NO_PHONE_LOCAL", "Telefon: 59 22 33 33", {}},
      {"NO_BANK_ACCOUNT", "Kontonummer: 1234.56.78903", {"1234.56.78903"}},
      {"NO_BANK_ACCOUNT", "Kontonummer: 1234.56.78904 Kontonummer: 1234.00.78903", {}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    EXPECT_EQ(row_values(c.row, c.text), c.values) << c.row << " on: " << c.text;
    covered.insert(c.row);
  }
  EXPECT_EQ(covered.size(), 40u);
}

TEST(PatternTable, DialectIsUnicodeAware) {
  // \d takes other scripts' digits (the validator then refuses them), and
  // case folding is Unicode-wide.
  EXPECT_EQ(row_values("NO_NATIONAL_IDENTITY_NUMBER", "FØDSELSNUMMER: 01019912345"),
            std::vector<std::string>{"01019912345"});
  // A Unicode word character before the digits is no word boundary.
  EXPECT_TRUE(row_values("SSN_US", "é123-45-6789").empty());
  EXPECT_EQ(row_values("SSN_US", "—123-45-6789"), std::vector<std::string>{"123-45-6789"});
}

TEST(PatternTable, EnvValuesRunToTheirCommentOrClosingQuote) {
  // '#' starts a comment only after a blank; quotes hold a value whole and
  // stay outside it, so what is replaced and carried is the bare value, over
  // as many lines as it runs; without quotes it runs to the line's end. The
  // key and its '=' stand on one line.
  const std::vector<RowCase> cases = {
      {"ENV_VAR_VALUE", "FOO=bar # note", {"bar"}},
      {"ENV_VAR_VALUE", "SMTP_PASS=Wk7#pL9qZ2", {"Wk7#pL9qZ2"}},
      {"ENV_VAR_VALUE", "SMTP_PASS=Wk7#pL9qZ2 # the mail relay", {"Wk7#pL9qZ2"}},
      {"ENV_VAR_VALUE", "DB_PASS=\"Zq4#mW8!tR2v\"", {"Zq4#mW8!tR2v"}},
      {"ENV_VAR_VALUE", "MAIL_PASSWORD='Yx7Lk2Pq9Ws4'", {"Yx7Lk2Pq9Ws4"}},
      {"ENV_VAR_VALUE", "PHRASE = 'two #words' # note\nNAME=\"a b\"#c", {"two #words", "a b"}},
      {"ENV_VAR_VALUE", "ESCAPED=\"Qx\\\"7#z\"", {"Qx\\\"7#z"}},
      // Unquoted, a value runs to the line's end, blanks at its end left out.
      {"ENV_VAR_VALUE", "SMTP_PASS=correct horse battery staple", {"correct horse battery staple"}},
      {"ENV_VAR_VALUE", "SMTP_PASS=correct horse\tbattery staple \t\r\nNEXT=a b # c#d", {"correct horse\tbattery staple", "a b"}},
      {"ENV_VAR_VALUE", "JAVA_OPTS=-Xmx512m -Dx=#y # heap", {"-Xmx512m -Dx=#y"}},
      // A quote never closed, or closed inside the word, is no quoting.
      {"ENV_VAR_VALUE", "OPEN=\"Rt5#Yu8 more", {"Rt5#Yu8 more"}},
      {"ENV_VAR_VALUE", "GLUED=\"ab\"cd", {"ab\"cd"}},
      {"ENV_VAR_VALUE", "COLOR=#ff0000\r\nPORT=\"8080\"\r\n", {"#ff0000", "8080"}},
      {"ENV_VAR_VALUE", "EMPTY=\"\"\nNONE=''\nBLANK= # only a note\n# SKIP=me", {}},
      // Quoted, a value runs over lines as env readers take it.
      {"ENV_VAR_VALUE", "CERT=\"Ab12\nCd34\" # two lines\nNEXT=x", {"Ab12\nCd34", "x"}},
      {"ENV_VAR_VALUE", "CERT='Ab12\r\nCd34'\nNEXT=x", {"Ab12\r\nCd34", "x"}},
      {"ENV_VAR_VALUE", "JOINED=\"Ab12\\\nCd34\"", {"Ab12\\\nCd34"}},
      {"ENV_VAR_VALUE", "OPEN=\"Rt5 more\nNEXT=x", {"Rt5 more", "x"}},
      // A heading's underline, a key whose '=' or value is on the next line.
      {"ENV_VAR_VALUE", "NOTES\n=====\nrun it twice\nTITLE\n= x\nKEY =\nnext line\nKEY=\n  indented", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(row_values(c.row, c.text), c.values) << c.row << " on: " << c.text;
}

// What env readers take from a value beside the text that stands there: in
// double quotes its escapes read, and each line of a value over several.
TEST(PatternTable, EnvReadersTakeEscapesReadAndEachLine) {
  struct Case {
    std::string text;
    std::vector<std::string> readings;
  } cases[] = {
      {"DB_PASSWORD=\"Gh\\\"jk5678Lm\"", {"Gh\"jk5678Lm"}},
      {"P=\"a\\\\b\\nc\\td\\qe\\r\"", {"a\\b\nc\td\\qe\r", "a\\b", "c\td\\qe\r"}},
      {"CERT=\"Ab12\r\nCd34\"", {"Ab12\r", "Cd34"}},
      {"K=\"x\\\"1\ny2\"", {"x\"1\ny2", "x\\\"1", "y2", "x\"1", "y2"}},
      // No escapes in single quotes, nor without quotes.
      {"CERT='Ab\\\"12\nCd34'", {"Ab\\\"12", "Cd34"}},
      {"UNQUOTED=Gh\\\"jk5678Lm", {}},
      {"GLUED=\"ab\\\"cd\"x", {}},
      {"PLAIN=\"Zq4#mW8!tR2v\"", {}},
  };
  const BuiltinPattern* env = nullptr;
  for (const auto& row : patterns())
    if (row.name == "ENV_VAR_VALUE") env = &row;
  ASSERT_NE(env, nullptr);
  for (const auto& c : cases) {
    std::vector<std::string> got;
    size_t matches = 0;
    auto st = env->regex.for_each_match(c.text, [&](const RegexMatch& m) {
      ++matches;
      std::deque<std::string> owned;
      std::vector<std::string_view> out;
      env_value_readings(c.text, m.value_start, m.value_end, owned, out);
      got.assign(out.begin(), out.end());
    });
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_EQ(matches, 1u) << c.text;
    EXPECT_EQ(got, c.readings) << c.text;
  }
}

TEST(PatternTable, ScriptJunctionsAreWordBoundaries) {
  // Japanese, Chinese, Thai and Arabic run on without blanks; a Latin value
  // glued to them is found whole. Between Latin letters (accented or not)
  // and digits nothing changes.
  const std::vector<RowCase> cases = {
      {"EMAIL", "連絡先メールはsuzuki.ken@example.jpです", {"suzuki.ken@example.jp"}},
      {"EMAIL", "邮箱是wang.fang@example.cn。", {"wang.fang@example.cn"}},
      {"EMAIL", "علىomar.h@example.ae", {"omar.h@example.ae"}},
      {"EMAIL", "الـomar.h@example.aeشكرا", {"omar.h@example.ae"}},
      {"EMAIL", "почтаivan.petrov@example.ruпожалуйста", {"ivan.petrov@example.ru"}},
      {"EMAIL", "อีเมลsomchai@example.co.thครับ", {"somchai@example.co.th"}},
      {"EMAIL", "שלחוdavid@example.co.ilמחר", {"david@example.co.il"}},
      {"EMAIL", "ユーザーkenji@example.jp", {"kenji@example.jp"}},
      {"EMAIL", "cafébob@x.io bob@x.ioé", {}},
      {"IPV4_PUBLIC", "サーバー203.0.113.7に接続", {"203.0.113.7"}},
      {"AWS_ACCESS_KEY_ID", "キーはAKIAABCDEFGHIJKLMNOPです", {"AKIAABCDEFGHIJKLMNOP"}},
      {"OPENAI_API_KEY", "密钥是sk-Ab3dEf6hIj9lMn2pQr5t。", {"sk-Ab3dEf6hIj9lMn2pQr5t"}},
      {"IBAN", "счётDE89370400440532013000", {"DE89370400440532013000"}},
      {"SSN_US", "номер123-45-6789 é123-45-6789 x123-45-6789", {"123-45-6789"}},
      {"HOSTNAME_INTERNAL", "ホストdb01.internalに", {"db01.internal"}},
      {"AE_TRN", "TRN: 100123456700003فقط", {"100123456700003"}},
      {"HOSTNAME_INTERNAL", "édb01.internal", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(row_values(c.row, c.text), c.values) << c.row << " on: " << c.text;
}

TEST(PatternTable, BoundariesAreRewrittenOnlyWhereTheyAreBoundaries) {
  // Inside a class \b is a backspace; quoted and escaped it is text.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"(\bPROJ-\d+\b)", {"案件PROJ-1234について", "PROJ-1234"}},
      {R"(\BAB\B)", {"xABx はABは", "AB"}},
      {R"([\b]x)", {"a\bx", "\bx"}},
      {R"(\Q\b\Ex)", {"a\\bx", "\\bx"}},
      {R"(\\b)", {"a\\b", "\\b"}},
      {R"((?#\b)[[:alpha:]\]]\b)", {"x] ", "x"}},
  };
  for (const auto& [expr, text_and_match] : cases) {
    auto re = Regex::compile(expr);
    ASSERT_TRUE(re) << expr << ": " << re.error();
    std::vector<std::string> found;
    const std::string& text = text_and_match[0];
    ASSERT_TRUE(re->for_each_match(text, [&](const RegexMatch& m) { found.push_back(text.substr(m.start, m.end - m.start)); }));
    EXPECT_EQ(found, std::vector<std::string>(text_and_match.begin() + 1, text_and_match.end())) << expr;
  }
  // An error names its place in the expression as written.
  auto broken = Regex::compile(R"(\b(x)");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("at offset 4"), std::string::npos) << broken.error();
}

struct ValidatorCase {
  Validator validator;
  const char* name;
  const char* value;
  bool accepted;
};

TEST(Validators, AcceptAndRefuse) {
  const std::vector<ValidatorCase> cases = {
      {valid_thai_13, "thai13", "1-1017-00203-67-1", true},
      {valid_thai_13, "thai13", "1101700203672", false},
      {valid_thai_13, "thai13", "9101700203671", false},
      {luhn_valid, "luhn", "4111 1111 1111 1111", true},
      {luhn_valid, "luhn", "4111111111111112", false},
      {luhn_valid, "luhn", "4111 1111 1111 1116", false},  // one digit off: the sum ends in 5, not 0
      {luhn_valid, "luhn", "5555 5555 5555 4444", true},   // doubled 5s make 10, which counts as 1
      {luhn_valid, "luhn", "5555 5555 5555 4445", false},
      {luhn_valid, "luhn", "1100000000130", false},    // Thai id that also passes Luhn
      {luhn_valid, "luhn", "110000000000809", false},  // 15 digits with a Thai id prefix
      {luhn_valid, "luhn", "411111111111", false},     // 12 digits
      {valid_ae_emirates_id, "ae id", "784-1987-1234567-1", true},
      {valid_ae_emirates_id, "ae id", "784-2187-1234567-1", false},
      {valid_ae_mobile_phone, "ae mobile", "058 123 4567", true},
      {valid_ae_mobile_phone, "ae mobile", "053 123 4567", false},
      {valid_ae_fixed_phone, "ae fixed", "09 123 4567", true},
      {valid_ae_fixed_phone, "ae fixed", "08 123 4567", false},
      {valid_ae_trn, "ae trn", "1 0 0 1 2 3 4 5 6 7 0 0 0 0 3", true},
      {valid_ae_trn, "ae trn", "10012345670000", false},
      {valid_ae_tin, "ae tin", "1001234567", true},
      {valid_ae_tin, "ae tin", "10012345678", false},
      {valid_sg_nric_fin, "sg nric", "s 1234567 d", true},
      {valid_sg_nric_fin, "sg nric", "S123456D", false},
      {valid_sg_uen, "sg uen", "53012345D", true},
      {valid_sg_uen, "sg uen", "t08ll1234a", true},
      {valid_sg_uen, "sg uen", "X08LL1234A", false},
      {valid_sg_local_phone, "sg phone", "9123-4567", true},
      {valid_sg_local_phone, "sg phone", "7123-4567", false},
      {valid_sg_health_hrn, "sg hrn", "AB12-345678", true},
      {valid_sg_health_hrn, "sg hrn", "AB-12", false},
      {valid_sg_health_hrn, "sg hrn", "ABCDEFGHIJ12345678", false},  // 18 alphanumerics
      {valid_thai_13_plus_suffix, "th suffix", "110170020367199", true},
      {valid_thai_13_plus_suffix, "th suffix", "1101700203671", false},
      {valid_thai_labeled_13, "th tax", "0105536000315", true},
      {valid_thai_labeled_13, "th tax", "9105536000315", false},
      {valid_thai_national_id_labelled, "th id", "1101700203679", true},  // no check digit
      {valid_thai_national_id_labelled, "th id", "0101700203671", false},
      {valid_thai_local_phone, "th phone", "0812345678", true},
      {valid_thai_local_phone, "th phone", "021234567", true},
      {valid_thai_local_phone, "th phone", "061234567", false},
      {valid_th_health_hrn, "th hrn", "TH-2024-001", true},
      {valid_th_health_hrn, "th hrn", "TH2024001", false},
      {valid_norway_identity_number, "no id", "01019912345", true},
      {valid_norway_identity_number, "no id", "41019912345", true},
      {valid_norway_identity_number, "no id", "32019912345", false},
      {valid_norway_identity_number, "no id", "01139912345", false},
      {valid_norway_organization_number, "no org", "123 456 785", true},
      {valid_norway_organization_number, "no org", "123 456 784", false},
      {valid_norway_local_phone, "no phone", "9999 0000", true},
      {valid_norway_local_phone, "no phone", "5800 0000", false},
      {valid_norway_bank_account, "no bank", "1234.56.78903", true},
      {valid_norway_bank_account, "no bank", "1234.90.78903", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.validator(c.value), c.accepted) << c.name << " " << c.value;
}

TEST(Layers, NormalisationKeepsOrderAndPutsGlobalFirst) {
  using V = std::vector<std::string>;
  EXPECT_EQ(normalized_active_layers(V{}), V{"global"});
  EXPECT_EQ(normalized_active_layers(V{"country:NO", "global"}), (V{"country:NO", "global"}));
  EXPECT_EQ(normalized_active_layers(V{"country:NO", "country:NO", "global"}), (V{"country:NO", "global"}));
  EXPECT_EQ(normalized_active_layers(V{"Global"}), (V{"global", "Global"}));
}

TEST(Layers, HashesAreTheKnownValues) {
  using V = std::vector<std::string>;
  const std::string global = "703b7cf1383b8129bfd3dd64329d05709ef945e3375afcc92f5faf3975820cee";
  EXPECT_EQ(layer_hash(V{}), global);
  EXPECT_EQ(layer_hash(V{"global"}), global);
  EXPECT_EQ(layer_hash(V{"country:NO"}), "4625e64f15020eef896f239b11db1e2f1050f534b4ac5b90a2d81cefe8e891de");
  const std::string all = "50c74b0ad77e75c52a71f6bafac1a93466926ccfce07f821f229daeb8fac91b9";
  EXPECT_EQ(layer_hash(V{"global", "country:AE", "country:SG", "country:TH", "country:NO"}), all);
  EXPECT_EQ(layer_hash(V{"country:NO", "country:TH", "global", "country:SG", "country:AE"}), all);
  EXPECT_NE(layer_hash(V{"Global"}), global);
  EXPECT_NE(layer_hash(V{"country:no"}), layer_hash(V{"country:NO"}));
}

}  // namespace
}  // namespace zv::services::privacy_filter::patterns

namespace zv::services::privacy_filter::patterns {
namespace {

std::vector<std::pair<size_t, size_t>> spans(const Regex& re, std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  auto st = re.for_each_match(text, [&](const RegexMatch& m) { out.emplace_back(m.start, m.end); });
  EXPECT_TRUE(st.has_value()) << st.error();
  return out;
}

TEST(PatternTable, GuardedRowsFindWhatTheirPlainExpressionsFind) {
  const std::vector<std::string> texts = {
      "a-b.internal x-.internal -db.corp é-db01.internal Ab-c.dev a.b.local db01.internals",
      "a.b@c.de .x@y.zz x@@y.zz a.a.a@ b@c a%b+c-d@e-f.gh é.a@b.cd _a@b.cd a@b.c1",
      "eyJa.eyJb.c eyJ-eyJa.eyJb.c xeyJa.eyJb.c eyJa.eyJ.c -eyJa-.eyJb-.c-",
      "https://a:b@c https://a/b:https://u:p@h http://x:https://u:p@h https://a: @b https://a:b@ x",
      "https://u:p@host/path https://u:p@@x https://:p@x httpsx://u:p@h",
      "a.b+c://u:p@h x-y://:p@q 1a://u:p@h a://b://c:d@e é-pg://u:p@h 接続postgres://u:p@h :// ://x:y@z",
      std::string(40, 'a') + "+srv://u:p@h " + std::string(40, 'b') + "://u:p@h",
  };
  for (const auto& row : patterns()) {
    if (row.name != "HOSTNAME_INTERNAL" && row.name != "EMAIL" && row.name != "JWT_TOKEN" &&
        row.name != "URL_WITH_CREDS")
      continue;
    auto plain = Regex::compile(row.expression);
    ASSERT_TRUE(plain);
    for (const auto& t : texts) EXPECT_EQ(spans(row.regex, t), spans(*plain, t)) << row.name << " on " << t;
  }
}

TEST(PatternTable, DigitLedRowsFindWhatAFullScanFinds) {
  // These rows try only places where a digit starts a word; a scan of every
  // position must find the same spans, whatever script the digits and their
  // neighbours are in.
  const std::vector<std::string> texts = {
      "1.2.3.4 a1.2.3.4 _1.2.3.4 é1.2.3.4 —1.2.3.4 1.2.3.4.5 999.999.999.999 1.2.3",
      "123-45-6789 x123-45-6789 é123-45-6789 —123-45-6789 ١٢٣-٤٥-٦٧٨٩ ๑๒๓-๔๕-๖๗๘๙ １２３-４５-６７８９",
      "4111 1111 1111 1111 4111-1111-1111-1111 a4111111111111111 ٤١١١١١١١١١١١١١١١ 41111111111111111111",
      "ที่1.2.3.4 رقم١٢٣-٤٥-٦٧٨٩ 12 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 𝟏𝟐𝟑-𝟒𝟓-𝟔𝟕𝟖𝟗 0",
      "",
      "7",
  };
  for (const auto& row : patterns()) {
    if (row.name != "IPV4_PUBLIC" && row.name != "SSN_US" && row.name != "CREDIT_CARD") continue;
    auto plain = Regex::compile(row.expression);
    ASSERT_TRUE(plain);
    for (const auto& t : texts) EXPECT_EQ(spans(row.regex, t), spans(*plain, t)) << row.name << " on " << t;
  }
}

// The spans (whole match and value) a row finds the way a scrub runs it:
// labelled rows only where the label pass found a label.
std::vector<std::pair<size_t, size_t>> scrub_path_spans(const BuiltinPattern& row, std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  auto add = [&](const RegexMatch& m) {
    out.emplace_back(m.start, m.end);
    out.emplace_back(m.value_start, m.value_end);
  };
  Status st;
  if (row.labelled) {
    auto starts = label_pass().match_starts(text);
    EXPECT_TRUE(starts.has_value()) << starts.error();
    if (starts) st = row.regex.for_each_match_at(text, *starts, add);
  } else {
    st = row.regex.for_each_match(text, add);
  }
  EXPECT_TRUE(st.has_value()) << st.error();
  return out;
}

// The expression as it was before its separators became atomic groups and
// possessive repeats: the reference every narrowed or atomic form must agree
// with.
std::string without_atomic_groups(std::string_view expr) {
  std::string out(expr);
  for (size_t at = out.find("(?>"); at != std::string::npos; at = out.find("(?>", at)) out.replace(at, 3, "(?:");
  for (size_t at = out.find("\\s*+"); at != std::string::npos; at = out.find("\\s*+", at)) out.erase(at + 3, 1);
  return out;
}

// Every row's plain expression, compiled once.
const std::vector<Regex>& plain_rows() {
  static const std::vector<Regex> plain = [] {
    std::vector<Regex> out;
    for (const auto& row : patterns()) out.push_back(std::move(*Regex::compile(without_atomic_groups(row.expression))));
    return out;
  }();
  return plain;
}

std::vector<std::pair<size_t, size_t>> full_scan_spans(const BuiltinPattern& row, std::string_view text) {
  const Regex& plain = plain_rows()[static_cast<size_t>(&row - patterns().data())];
  std::vector<std::pair<size_t, size_t>> out;
  auto st = plain.for_each_match(text, [&](const RegexMatch& m) {
    out.emplace_back(m.start, m.end);
    out.emplace_back(m.value_start, m.value_end);
  });
  EXPECT_TRUE(st.has_value()) << st.error();
  return out;
}

TEST(PatternTable, NarrowedScansFindWhatAFullScanFinds) {
  // Labelled rows are tried only where a label begins, addresses only in the
  // run before an '@' or a ".internal"-like suffix, and separators after a
  // label are taken whole; each must find exactly what the plain expression
  // (separators free to backtrack) finds scanning every position, whatever
  // the case, script or neighbours of the label.
  const std::vector<std::string> texts = {
      "Phone: 6123 4567, NRIC: S1234567D, UEN: 201912345K and pHONE 91234567 and PHONE:61234567",
      "ſingapore NRIC ſ1234567D, \u212Aontonummer: 1234.56.78903, KONTO nr 1234.56.78903, Tel 6123 4567",
      "FØDSELSNUMMER: 01019912345 fødselsnr. 01019912345 d-nummer 41019912345 D nummer 41019912345",
      "رقم الهوية 784-1987-1234567-1 الهوية الإماراتية 784198712345671 رقم الجوال 0501234567 هاتف 050-123-4567",
      "โทร 081-234-5678 เลขประจำตัวประชาชน 1101700203671 เบอร์ 02-123-4567 เลขภาษี 0105551234567 TIN 0105551234567",
      "TRN 100123456789003 Tax Registration Number (TRN): 100-1234-5678-9003 TIN 1001234567 Buyer TRN 100123456789003",
      "FIN of Student Ali Bin Abu is G1234567X; FIN: F1234567N; Reach him at 81234567; ext. 6123 4567",
      "HRN: AB12-3456-789 Hospital Reference HRN-2024-00123 Referral HRN HRN-2024-00123 hrn ab-1234-5678",
      "Thai ID number 1-1017-00203-67-1 National ID ของคุณสมชาย 1101700203671 pid: 1101700203671",
      "org.nr 123 456 785 MVA nr: 123456785 Organisasjonsnummer: 123 456 785 vat no 123456785",
      "Phone" + std::string(300, ' ') + "6123 4567 Phone\t:\t 6123 4567 Phone \", \"61234567 Phone",
      "a@b.co x.y+z@e-f.gh @@ a@ @b.cc ab@cd.ef.gh é.a@b.cd mail@host",
      "db01.internal x-.internal a-b.local .corp -a.lan a.b.c.home web.prod.staging z.dev devs.devx",
      "Contact", "TIN", "رقم", "Phone 6", "",
      "Phone :  : 6123 4567 Phone=|61234567 Phone | is 61234567 Phone ( at 6123 4567 Phone , \"61234567",
      "telefon : 22 22 33 33 tlf.nr\u00a0:\u2003 22223333 kontonummer=1234.56.78903 fnr :: 01019912345",
      "โทร : คือ 081-234-5678 โทร , \"0812345678 โทร \" : \" 081 234 5678 Tax ID No.: 110170020367105",
      "TRN:\n 100123456789003 TRN : : 100123456789003 UEN :\t201912345K HRN =  HRN-2024-00123",
      "account 123456789012 Account ID: 123456789012 account_number=123456789012 account - id :: 123456789012",
      "passport no1234567 Passport No. AB123456 passport number: X1234567 passport#  : Y12345678 passport:AB123456",
      "passport  no.1234567 passport nox1234567 PASSPORT  #AB1234567 passport numberA1234567 passport = ſ1234567",
      "account  :_ 123456789012 accountid123456789012 account number\t123456789012 account :\u00a0123456789012",
      "Reach them at 61234567 reach  at 6123 4567 Reach the patient  at: 91234567 Reach him  them at 61234567",
      "هوية الموظف برقم 784-1987-1234567-1 هوية  برقم 784198712345671 هوية العامل  العميل برقم 784198712345671",
  };
  for (const auto& row : patterns()) {
    for (const auto& t : texts) EXPECT_EQ(scrub_path_spans(row, t), full_scan_spans(row, t)) << row.name << " on " << t;
  }
}

TEST(PatternTable, NarrowedScansAgreeOnRandomText) {
  // Seeded random texts from labels, separators, values and neighbours in
  // several scripts; the same comparison as above.
  const std::vector<std::string> pieces = {
      " ", "  ", "\t", "\n", ":", "：", "=", "|", "\"", ",", "-", ".", "@", "(", ")", "/", "_", "#", "1", "7", "0",
      "9", "123", "4567", "784", "1987", "050", "081", "6123", "S", "T", "ſ", "\u212A", "é", "—", "١٢٣", "๑๒", "１２",
      "\u00a0", "Phone", "pHONE", "Mobile", "TIN", "TRN", "HRN", "FIN", "NRIC", "UEN", "is ", "at ", "Tel", "ext",
      "line", "pid", "Emirates ID", "IDN", "رقم الهوية", "هاتف", "هو ", "โทร", "เบอร์", "คือ ", "ของ", "fødselsnummer",
      "fnr", "d-nummer", "org.nr", "mva", "telefon", "tlf", "konto", "account number", "Tax ID", "National ID",
      "Reach them at", "Hospital Reference", "db01", ".internal", ".local", "kari", "example", ".no", "a", "x",
      "S1234567D", "201912345K", "1101700203671", "0501234567", "784-1987-1234567-1", "22 22 33 33", "1234.56.78903",
      " : ", ": ", " | ", "=", "\u3000", "\u2003", " , \"", "\" : \"", "61234567", "22223333", "0812345678",
      "Reach", "them", " at", "هوية", "الموظف", "برقم", "account", "_", "id", "number", "123456789012", "passport", "no", "No.", "AB123456",
  };
  uint64_t seed = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 400; ++i) {
    std::string t;
    for (uint64_t k = 0, n = 1 + next() % 40; k < n; ++k) t += pieces[next() % pieces.size()];
    for (const auto& row : patterns()) ASSERT_EQ(scrub_path_spans(row, t), full_scan_spans(row, t)) << row.name << " on " << t;
  }
}

// The work bound of the long runs below: PCRE2 steps a guarded start may take
// per byte it may read, the starts a guarded row may explore in one text, and
// the steps any start of another row may take.
constexpr uint32_t kStepsPerByte = 8;
constexpr uint64_t kExploredStarts = 16;
constexpr uint32_t kStepsPerStart = 32;

TEST(PatternTable, LongRunsScanInLinearTime) {
  // Each of these took minutes before the scan guard (every start inside the
  // run rescanned the whole run) or the separators' possessive blanks (every
  // split of the blanks between the two sides of a separator was tried). The
  // work is counted in PCRE2 steps and bounded by a multiple of the text's
  // length: a guarded row explores a few starts, each reading the run once;
  // any other row may try every start, each in a few steps whatever the
  // length of its blanks, which are taken whole, never given back one by one.
  struct LongRun {
    const char* row;
    std::string unit;
    size_t repeats;
    std::string tail;
    bool guarded;
  };
  const std::string blanks(200, ' ');
  const std::vector<LongRun> inputs = {
      {"HOSTNAME_INTERNAL", "a-", 100000, ".internalx", true},
      {"EMAIL", "a.", 100000, "@x", true},
      {"JWT_TOKEN", "eyJ-", 100000, "x", true},
      {"URL_WITH_CREDS", "https://a:", 100000, " @x", true},
      {"SG_PHONE_LOCAL", "Phone" + blanks, 2000, "", false},
      {"TH_PHONE_LOCAL", "phone" + blanks, 2000, "", false},
      {"NO_PHONE_LOCAL", "telefon" + blanks, 2000, "", false},
      {"AE_TRN", "TRN" + std::string(200, '\t'), 2000, "", false},
      {"SG_PHONE_LOCAL", "Reach" + blanks, 2000, "", false},
      {"AE_EMIRATES_ID", "هوية" + blanks, 2000, "", false},
      {"AWS_ACCOUNT_ID", "account" + blanks, 2000, "", false},
      {"PASSPORT_GENERIC", "passport" + blanks, 2000, "", false},
      // A quoted env value may run over lines: a quote that closes nothing
      // reads on only to the next quote of its kind.
      {"ENV_VAR_VALUE", "K=\"'\n", 100000, "", false},
      {"ENV_VAR_VALUE", "K='\"\n", 100000, "", false},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.row);
    std::string text;
    for (size_t i = 0; i < in.repeats; ++i) text += in.unit;
    text += in.tail;
    const auto per_start = static_cast<uint32_t>(in.guarded ? kStepsPerByte * text.size() : kStepsPerStart);
    zv::testing::Pcre2Meter meter(per_start, in.guarded ? kExploredStarts : UINT64_MAX);
    EXPECT_TRUE(row_values(in.row, text).empty()) << in.row;
    EXPECT_FALSE(meter.starts_exceeded()) << in.row << " explored " << meter.explored_starts() << " starts";
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter::patterns
