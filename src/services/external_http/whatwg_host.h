#pragma once
// The host of a URL as a browser's URL parser serialises it: lower case,
// internationalised names in their ASCII form, IPv4 numbers in every form the
// standard accepts written as dotted decimal, IPv6 addresses compressed and in
// brackets.
#include <optional>
#include <string>
#include <string_view>

namespace zv::services::external_http {

// The serialised host of an absolute URL, or nullopt when the text does not
// parse as an absolute URL or the URL has no host (or an empty one).
std::optional<std::string> url_host(std::string_view url);

}  // namespace zv::services::external_http
