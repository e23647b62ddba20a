/*
 * Checks normalize_external_url, which either returns the exact text to store for an
 * agent-supplied address or refuses it, and tests its helpers (is_plausible_bare_host, known_tlds,
 * is_known_tld, parse_http_url and is_js_whitespace) one at a time. The main test is driven by one
 * table of inputs, each paired with its stored form or a refusal. A second test feeds inputs of
 * about a million bytes under a CPU-time bound, so cost that grows faster than the input length
 * shows up as a failure even when the answers are right.
 */
#include "agent_write/link_address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace pelloria::agent_write {
namespace {

// One table row: the raw text an agent passes in, and the exact string expected back, or no value
// when the address must be refused.
struct Case {
  std::string_view input;
  std::optional<std::string_view> stored;  // nothing: refused
};

// Names the empty optional so refused rows in kCases read as refusals.
constexpr std::nullopt_t kRefused = std::nullopt;

const Case kCases[] = {
    // Bare hosts become https addresses, written as the agent typed them.
    {"  example.com\u00a0", "https://example.com"},
    {"\u3000\u2028example.org\ufeff\t", "https://example.org"},
    {"shop.example.com:8080/cart?id=1", "https://shop.example.com:8080/cart?id=1"},
    {"example.com:443", "https://example.com:443"},
    {"localhost", "https://localhost"},
    {"[::1]", "https://[::1]"},
    {"[::1]:8080/x", "https://[::1]:8080/x"},
    {"readme.md/x", "https://readme.md/x"},
    {"readme.md?x=1", "https://readme.md?x=1"},
    {"www.readme.md", "https://www.readme.md"},
    {"my.files.zip", "https://my.files.zip"},
    {"mytest.io", "https://mytest.io"},
    {"EXAMPLE.COM", "https://EXAMPLE.COM"},
    {"example.co.uk", "https://example.co.uk"},
    {"example.xn--p1ai", "https://example.xn--p1ai"},
    {"пример.рф", "https://пример.рф"},
    {"bücher.de", "https://bücher.de"},
    {"//example.com/x", "https://example.com/x"},
    {"example.com?", "https://example.com?"},
    // Full addresses with an accepted scheme are kept unchanged.
    {"HTTPS://EXAMPLE.COM/PATH", "HTTPS://EXAMPLE.COM/PATH"},
    {"http://example.com/a?b#c", "http://example.com/a?b#c"},
    {"https://bücher.de/ä", "https://bücher.de/ä"},
    {"http://192.168.0.10:3000/", "http://192.168.0.10:3000/"},
    {"mailto:someone@example.com?subject=Hi%20there",
     "mailto:someone@example.com?subject=Hi%20there"},
    {"MailTo:someone@example.com", "MailTo:someone@example.com"},
    {"tel:+1 555", "tel:+1 555"},
    {"tel:+1-555-0100", "tel:+1-555-0100"},

    // Not a host under a known top-level domain.
    {"localhost:3000", kRefused},
    {"192.168.0.10", kRefused},
    {"intranet", kRefused},
    {"example.c", kRefused},
    {"example.notatld", kRefused},
    {"my_site.example.com", kRefused},
    {"example-.com", kRefused},
    {"example.com.", kRefused},
    {"example.123", kRefused},
    {"xn--.com", kRefused},
    {"example.xn--", kRefused},
    {"example.xn--P1AI-", kRefused},
    // Names that look like files.
    {"README.md", kRefused},
    {"readme.md", kRefused},
    {"readme.md/", kRefused},
    {"readme.md#", kRefused},
    {"setup.PY", kRefused},
    {"main.rs", kRefused},
    {"test.io", kRefused},
    {"movie.mov", kRefused},
    {"backup.zip", kRefused},
    // A capitalised last label reads as a sentence or a file name.
    {"Example.Com", kRefused},
    {"example.Com", kRefused},
    {"notes.Txt", kRefused},
    // A host with a port is told from a scheme by the digits after the colon.
    {"example.com:8080abc", kRefused},
    {"example.com:", kRefused},
    // Schemes.
    {"http:example.com", kRefused},
    {"https:/example.com", kRefused},
    {"http://exa mple.com", kRefused},
    {"https://example.com/a b", kRefused},
    {"http://[::1::2]", kRefused},
    {"http://x.com:65536", kRefused},
    {"https://exa%mple.com", kRefused},
    {"exa%mple.com", kRefused},
    {"mailto:", kRefused},
    {"mailto://x", kRefused},
    {"mailto:a b@example.com", kRefused},
    {"tel:", kRefused},
    {"tel://555", kRefused},
    {"ftp://example.com/file", kRefused},
    {"file:///etc/passwd", kRefused},
    {"data:text/plain,hi", kRefused},
    {"javascript:alert(1)", kRefused},
    // Characters never accepted.
    {"exam\tple.com", kRefused},
    {"example.com/\nx", kRefused},
    {"example.com/a\\b", kRefused},
    {"<example.com>", kRefused},
    {"example.com/\177", kRefused},
    {"example.com/a\u00a0b", kRefused},
    {"", kRefused},
    {" \u00a0\n", kRefused},
    {"\xff.com", kRefused},
};

// SCOPED_TRACE attaches the input to any failure, since every row's expectations come from the
// same source lines.
TEST(NormalizeExternalUrl, AcceptsAndRefuses) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto stored = normalize_external_url(c.input);
    if (c.stored) {
      // Compares the optional result with a string, so a refusal of an accepted row fails here
      // with the input shown by the trace.
      EXPECT_EQ(stored, std::string(*c.stored));
    } else {
      EXPECT_EQ(stored, std::nullopt);
    }
  }
}

TEST(NormalizeExternalUrl, StaysFastOnLongInputs) {
  // Processor time, so that a busy machine does not fail the test.
  const std::clock_t start = std::clock();
  // n is 1,048,576, so the dotted host below is n/2 copies of "a." (n bytes) followed by the
  // top-level domain.
  const std::size_t n = 1 << 20;
  std::string labels;
  for (std::size_t i = 0; i < n / 2; ++i)
    labels += "a.";
  // Half a million one-letter labels still form a plausible host, and only the capitalised last
  // label turns it into a refusal, so the whole string is judged both ways.
  EXPECT_TRUE(normalize_external_url(labels + "com"));
  EXPECT_FALSE(normalize_external_url(labels + "Com"));
  // A single label of n letters is refused; the bare-host test below puts the limit at 63 letters.
  EXPECT_FALSE(normalize_external_url(std::string(n, 'a') + ".com"));  // label too long
  EXPECT_FALSE(normalize_external_url(std::string(n, 'a') + ":"));
  // A port made of a million digits must be refused within the time bound.
  EXPECT_FALSE(normalize_external_url("example.com:" + std::string(n, '1')));
  // Long paths after a scheme and long tel numbers stay accepted.
  EXPECT_TRUE(normalize_external_url("https://example.com/" + std::string(n, 'x')));
  EXPECT_TRUE(normalize_external_url("tel:" + std::string(n, '5')));
  // Only blanks trim to nothing, which is refused.
  EXPECT_FALSE(normalize_external_url(std::string(n, ' ')));
  std::string unicode;
  // n/8 copies of the two-byte ä plus a dot (3 bytes each, 393,216 bytes in all) check that
  // multi-byte labels are also handled within the bound.
  for (std::size_t i = 0; i < n / 8; ++i)
    unicode += "\u00e4.";
  EXPECT_TRUE(normalize_external_url(unicode + "de"));
  // The 20-second bound on CPU time is loose; it is meant to catch work that grows with the square
  // of these sizes, not small slowdowns.
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 20.0);
}

TEST(IsPlausibleBareHost, JudgesLabelsAndTopLevelDomains) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  struct HostCase {
    std::string host;
    bool bare;
    bool plausible;
  };
  // A leading hyphen in a label passes while a trailing one fails; xn--p1ai passes as a last label
  // but xn-- alone and xn--a_b do not.
  const HostCase cases[] = {
      {"localhost", true, true},        {"[::1]", true, true},
      {"example.com", true, true},      {label63 + ".com", true, true},
      {label64 + ".com", true, false},  {"a..com", true, false},
      {"example.com.", true, false},    {"com", true, false},
      {"a_b.example.com", true, false}, {"a-.example.com", true, false},
      {"-a.example.com", true, true},   {"example.x", true, false},
      {"example.xn--p1ai", true, true}, {"example.xn--", true, false},
      {"example.xn--a_b", true, false}, {"example.co-m", true, false},
      {"example.Com", true, false},     {"10.0.0.1", false, false},
      {"readme.md", true, false},       {"readme.md", false, true},
      {"docs.readme.md", true, true},   {"home.md", true, true},
      {"readme.de", true, true},        {"film.mov", true, false},
      {"film.mov", false, true},        {"demo.pm", true, false},
      {"package.as", true, false},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_plausible_bare_host(c.host, c.bare), c.plausible);
  }
}

// Pins the built-in table: 1287 entries, 248 of them two letters long, all lower-case ASCII of 2
// to 18 letters, with aaa first and zw last.
TEST(KnownTlds, HoldsTheTable) {
  const auto tlds = known_tlds();
  EXPECT_EQ(tlds.size(), 1287u);
  EXPECT_EQ(
      std::count_if(tlds.begin(), tlds.end(), [](std::string_view t) { return t.size() == 2; }),
      248);
  for (const std::string_view tld : tlds) {
    SCOPED_TRACE(tld);
    EXPECT_TRUE(tld.size() >= 2 && tld.size() <= 18);
    EXPECT_TRUE(std::all_of(tld.begin(), tld.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_TRUE(is_known_tld(tld));
  }
  EXPECT_EQ(tlds.front(), "aaa");
  EXPECT_EQ(tlds.back(), "zw");
  // Lookup is exact and case-sensitive, so Com and COM miss, and xn--p1ai is not in the table even
  // though example.xn--p1ai is accepted by normalize_external_url.
  for (const std::string_view other : {"", "a", "Com", "COM", "comm", "zz", "zzz", "xn--p1ai"}) {
    EXPECT_FALSE(is_known_tld(other)) << other;
  }
}

// The scheme match ignores case, other schemes fail, and an http or https address with no host
// fails.
TEST(ParseHttpUrl, KeepsOnlyWebAddressesWithAHost) {
  EXPECT_TRUE(parse_http_url("https://example.com"));
  EXPECT_TRUE(parse_http_url("HTTP://example.com"));
  EXPECT_FALSE(parse_http_url("ftp://example.com"));
  EXPECT_FALSE(parse_http_url("mailto:a@example.com"));
  EXPECT_FALSE(parse_http_url("https://"));
}

// Covers the ends of the U+2000 to U+200A range as well as single code points; U+0085, U+180E,
// U+200B and NUL must not count as whitespace.
TEST(IsJsWhitespace, MatchesTheEcmaScriptSet) {
  for (const char32_t c :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u00a0', U'\u1680', U'\u2000', U'\u200a',
        U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000', U'\ufeff'}) {
    EXPECT_TRUE(is_js_whitespace(c)) << static_cast<unsigned>(c);
  }
  for (const char32_t c : {U'a', U'\u0085', U'\u180e', U'\u200b', U'\u0000'}) {
    EXPECT_FALSE(is_js_whitespace(c)) << static_cast<unsigned>(c);
  }
}

TEST(ExampleDomain, IsABareDomainThatNormalises) {
  EXPECT_EQ(normalize_external_url(EXAMPLE_DOMAIN), "https://" + std::string(EXAMPLE_DOMAIN));
}

}  // namespace
}  // namespace pelloria::agent_write
