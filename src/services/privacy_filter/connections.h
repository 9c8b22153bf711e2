#pragma once
// Connection strings written without "://", whose readers take a password
// from a shape of their own:
// - Go's MySQL driver: "user:password@net(address)/dbname[?params]", the
//   password from the first ':' to the '@' before the network (tcp, tcp4,
//   tcp6 or unix), so it may hold ':' and '@' itself;
// - Oracle: "user/password@connect", the password from the '/' after the
//   user (a name of letters, digits, _ $ #, beginning with a letter) to the
//   next '@', or between double quotes, as Oracle quotes one that holds an
//   '@'. Taken in a thin (or OCI) JDBC address, "jdbc:oracle:thin:user/
//   password@<anything>", and in easy-connect form, whose connect part is
//   "host:port[/service]" or "//host[:port]/service".
// Nothing else is read as one: "and/or@home", "a/b@c", "owner/repo@v2/x",
// "12:30@home" name no network, port or "//" a reader requires. A string
// is read within one word (white space ends it); it begins after an opening
// quote or bracket, and after the last '=' before its user's end, so a
// "dsn=" written before it is no part of it.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::services::privacy_filter::connections {

// The password of each connection string in `value`, as its reader takes
// it, in order.
void passwords_in(std::string_view value, std::vector<std::string_view>& out);

// The connection strings in `text` that hold a password, as [start, end)
// ranges, ascending and apart: from their user (or "jdbc:") up to the next
// white space, less the punctuation that ends a sentence or closes a
// bracket. Linear in the length of `text`.
void connection_strings(std::string_view text, std::vector<std::pair<size_t, size_t>>& out);

}  // namespace zv::services::privacy_filter::connections
