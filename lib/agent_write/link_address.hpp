#pragma once
// Turning an agent's link text into an address the desktop app can open: http, https, mailto
// and tel are kept as written; a bare domain under a known top-level domain becomes an https
// address; everything else, file-like names included, is refused.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace pelloria::agent_write {

// The one example domain shown to agents wherever an address is illustrated.
inline constexpr std::string_view EXAMPLE_DOMAIN = "example.com";

// ECMAScript WhiteSpace and LineTerminator.
bool is_js_whitespace(char32_t c);

// The known top-level domains, lowercase ASCII, in ascending byte order without repeats.
std::span<const std::string_view> known_tlds();
bool is_known_tld(std::string_view label);

// The WHATWG parse of `text`, kept only for an http or https address with a non-empty host.
std::optional<url::Url> parse_http_url(std::string_view text);

// The host test of a bare domain. `host` is a parsed (lowercased, ASCII) host; `bare` tells
// whether the address has nothing beyond the host (no port, a path of at most "/", no query or
// fragment), which is when file-like names are refused.
bool is_plausible_bare_host(std::string_view host, bool bare);

// The address to store for the agent's text, or nothing when it is refused.
std::optional<std::string> normalize_external_url(std::string_view text);

}  // namespace pelloria::agent_write
