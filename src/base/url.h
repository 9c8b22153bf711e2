#pragma once
// URLs read the way a browser reads them (the WHATWG URL rules), in one place:
// what host a link names, and whether two addresses share an origin. Hosts
// are serialised as such a parser does: lower case, internationalised names
// in their ASCII form (IDNA through libidn2), IPv4 in dotted decimal whatever
// number form it was written in, IPv6 compressed and in brackets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::url {

// A URL with an authority ("scheme://host..."), or any URL of a special
// scheme (http, https, ws, wss, ftp, file).
struct Url {
  std::string scheme;    // lower case
  std::string username;  // percent-encoded, as serialised
  std::string password;
  std::string host;                 // serialised; empty for none
  std::optional<uint16_t> port;     // nullopt when absent or the scheme's default
  std::string path;                 // "/" and below for a special scheme
  std::optional<std::string> query;     // without its '?'
  std::optional<std::string> fragment;  // without its '#'

  // The URL written out again in its normal form: the text to hand on to
  // anything else that reads URLs, so that it finds the same host.
  std::string href() const;
};

// `input` read on its own, or, when it is relative, against `base` (a
// redirect's Location against the address that answered). nullopt when it
// does not parse, or is an opaque URL such as "mailto:..." that names no
// authority.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Where a URL's content comes from: scheme, host and port, the port filled in
// with the scheme's default. Credentials and path play no part.
struct Origin {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

// Only http, https, ws, wss and ftp URLs with a host have one; any other URL
// has an origin equal to nothing, so it is nullopt here.
std::optional<Origin> origin_of(const Url& url);
std::optional<Origin> origin_of(std::string_view url);

// The host of an absolute URL; nullopt when the text does not parse as an
// absolute URL or has no (or an empty) host.
std::optional<std::string> host_of(std::string_view url);

}  // namespace zv::url
