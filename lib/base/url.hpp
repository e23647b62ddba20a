#pragma once
// Parsing of absolute URLs by the WHATWG URL rules, without a base URL. It covers what link
// addresses need: special schemes (http, https, ws, wss, ftp) with userinfo, port and host
// processing (percent-decoding, UTS #46 through ICU, IPv4 number forms, bracketed IPv6), dot
// segments, query and fragment, and non-special schemes such as mailto and tel with an opaque
// path or an opaque host. The "file" scheme is not supported and is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelloria::url {

struct Url {
  std::string scheme;  // lowercase, without the ":"
  std::string username;
  std::string password;
  // The serialized host: a domain in ASCII form, a dotted IPv4 address, a bracketed IPv6
  // address, or an opaque host. Absent for URLs without an authority ("mailto:x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  // The serialized path: for an opaque path its text, otherwise "/" before every segment
  // (so "" when there is no segment at all).
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without the "?"; absent differs from empty
  std::optional<std::string> fragment;  // without the "#"; absent differs from empty

  std::string href() const;
};

bool is_special_scheme(std::string_view scheme);

// Parses `input` (bytes, read as UTF-8; invalid sequences count as U+FFFD). Returns nothing
// when the URL parser would return failure.
std::optional<Url> parse(std::string_view input);

// The host parser on its own: `input` as found between the authority's "@" and its port.
std::optional<std::string> parse_host(std::string_view input, bool is_special);

}  // namespace pelloria::url
