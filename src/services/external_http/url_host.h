#pragma once
// The host of an absolute URL as a WHATWG URL parser serialises it: lower
// case, internationalised names in their ASCII form (IDNA through libidn2),
// IPv4 in dotted decimal whatever number form it was written in, IPv6
// compressed and in brackets.
#include <optional>
#include <string>
#include <string_view>

namespace zv::services::external_http {

// nullopt when the text does not parse as an absolute URL or has no
// (or an empty) host.
std::optional<std::string> url_host(std::string_view url);

}  // namespace zv::services::external_http
