// Connection strings written without "://": the password each reader takes
// from its own shape, and nothing from ordinary text that only looks a
// little like one.
#include "services/privacy_filter/connections.h"

#include <gtest/gtest.h>

namespace zv::services::privacy_filter::connections {
namespace {

using V = std::vector<std::string>;

V passwords(std::string_view value) {
  std::vector<std::string_view> found;
  passwords_in(value, found);
  return V(found.begin(), found.end());
}

V strings_in(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> found;
  connection_strings(text, found);
  V out;
  for (auto [start, end] : found) out.emplace_back(text.substr(start, end - start));
  return out;
}

TEST(Connections, APasswordIsWhatItsReaderReads) {
  struct Case {
    const char* text;
    V passwords;
    V strings;  // as found in the text
  } cases[] = {
      // Go's MySQL driver: from the first ':' to the '@' before the network.
      {"app:Sup3rS3cret!@tcp(db.example:3306)/shop", {"Sup3rS3cret!"}, {"app:Sup3rS3cret!@tcp(db.example:3306)/shop"}},
      {"app:Pa@ss:W0rd@tcp6([::1]:3306)/shop?parseTime=true", {"Pa@ss:W0rd"},
       {"app:Pa@ss:W0rd@tcp6([::1]:3306)/shop?parseTime=true"}},
      {"root:Unix-Pw9@unix(/var/run/mysqld/mysqld.sock)/app", {"Unix-Pw9"},
       {"root:Unix-Pw9@unix(/var/run/mysqld/mysqld.sock)/app"}},
      {"set dsn=\"app:Sup3rS3cret!@tcp(db:3306)/shop\".", {"Sup3rS3cret!"}, {"app:Sup3rS3cret!@tcp(db:3306)/shop"}},
      // Oracle: from the '/' after the user to the next '@', or quoted.
      {"ORACLE_CONN=scott/Tig3rPass@orcl.example:1521/XE", {"Tig3rPass"}, {"scott/Tig3rPass@orcl.example:1521/XE"}},
      {"connect scott/Tig3rPass@//orcl.example/XE, then", {"Tig3rPass"}, {"scott/Tig3rPass@//orcl.example/XE"}},
      {"sqlplus app_1$/\"Tig@r-Pass9\"@10.0.4.12:1521", {"Tig@r-Pass9"}, {"app_1$/\"Tig@r-Pass9\"@10.0.4.12:1521"}},
      {"(jdbc:oracle:thin:scott/Tig3rPass7@//host/XE)", {"Tig3rPass7"}, {"jdbc:oracle:thin:scott/Tig3rPass7@//host/XE"}},
      {"url=JDBC:Oracle:thin:scott/Tig3rPass7@host:1521:orcl", {"Tig3rPass7"},
       {"JDBC:Oracle:thin:scott/Tig3rPass7@host:1521:orcl"}},
      {"jdbc:oracle:thin:scott/Tig3rPass7@(DESCRIPTION=(ADDRESS=(HOST=h)(PORT=1521)))", {"Tig3rPass7"},
       {"jdbc:oracle:thin:scott/Tig3rPass7@(DESCRIPTION=(ADDRESS=(HOST=h)(PORT=1521)))"}},
      {"two: a:Pw-One9@tcp(h)/x and scott/Pw-Two9@h:1521", {"Pw-One9", "Pw-Two9"},
       {"a:Pw-One9@tcp(h)/x", "scott/Pw-Two9@h:1521"}},
      // Ordinary text, and forms whose reader would find no password.
      {"and/or@home, a/b@c, owner/repo@v2/x, actions/checkout@v4", {}, {}},
      {"unpkg.com/react@18.2.0/umd/react.js or lodash/fp@4.17/x", {}, {}},
      {"at 12:30@home(office)/remote, 3:4@tcp", {}, {}},
      {"mail anna:x@example.com or scott/tiger@orcl", {}, {}},
      {"scott/tiger@dbhost/orclpdb", {}, {}},  // a host alone may be a word
      {"app@tcp(db:3306)/shop, app:@tcp(db:3306)/shop, scott/@h:1521", {}, {}},
      {"jdbc:oracle:thin:@//host/XE, sc.ott/Tig3rPass@h:1521", {}, {}},
      // An address with "://" is its reader's: the address rules read it.
      {"mysql://app:Pw-9x@tcp(db:3306)/shop", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(passwords(c.text), c.passwords);
    EXPECT_EQ(strings_in(c.text), c.strings);
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter::connections
