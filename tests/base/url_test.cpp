#include "base/url.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>

namespace pelloria::url {
namespace {

struct Row {
  std::string_view input;
  bool ok;
  std::string_view href;
  std::string_view hostname;  // without the host, empty
  std::string_view port;      // decimal, empty when absent
  std::string_view path;
};

// Expected values come from Node's WHATWG URL parser (scripts/url-expected-rows.mjs).
constexpr Row kRows[] = {
    {"http://example.com", true, "http://example.com/", "example.com", "", "/"},
    {"HTTPS://EXAMPLE.COM/A/B", true, "https://example.com/A/B", "example.com", "", "/A/B"},
    {"https:example.com", true, "https://example.com/", "example.com", "", "/"},
    {"https:/example.com", true, "https://example.com/", "example.com", "", "/"},
    {"https:///example.com/x", true, "https://example.com/x", "example.com", "", "/x"},
    {"https:\\\\example.com\\a\\b", true, "https://example.com/a/b", "example.com", "", "/a/b"},
    {"  \011 https://example.com/a\011b\012c \001", true, "https://example.com/abc", "example.com",
     "", "/abc"},
    {"h t://example.com", false, "", "", "", ""},
    {"1http://example.com", false, "", "", "", ""},
    {"example.com", false, "", "", "", ""},
    {"://example.com", false, "", "", "", ""},
    {"", false, "", "", "", ""},
    {"wss://example.com:443/", true, "wss://example.com/", "example.com", "", "/"},
    {"ws://example.com:80/", true, "ws://example.com/", "example.com", "", "/"},
    {"ftp://example.com:21/", true, "ftp://example.com/", "example.com", "", "/"},
    {"http://user:pa:ss@example.com/", true, "http://user:pa%3Ass@example.com/", "example.com", "",
     "/"},
    {"http://us er@example.com/", true, "http://us%20er@example.com/", "example.com", "", "/"},
    {"http://a@b@example.com/", true, "http://a%40b@example.com/", "example.com", "", "/"},
    {"http://:@example.com/", true, "http://example.com/", "example.com", "", "/"},
    {"http://@example.com", true, "http://example.com/", "example.com", "", "/"},
    {"http://user@/x", false, "", "", "", ""},
    {"http://user@", false, "", "", "", ""},
    {"http://ü:ß@example.com/", true, "http://%C3%BC:%C3%9F@example.com/", "example.com", "", "/"},
    {"https://example.com:443/x", true, "https://example.com/x", "example.com", "", "/x"},
    {"http://example.com:80", true, "http://example.com/", "example.com", "", "/"},
    {"http://example.com:0443/", true, "http://example.com:443/", "example.com", "443", "/"},
    {"http://example.com:8080/", true, "http://example.com:8080/", "example.com", "8080", "/"},
    {"http://example.com:65535", true, "http://example.com:65535/", "example.com", "65535", "/"},
    {"http://example.com:65536", false, "", "", "", ""},
    {"http://example.com:0000000000000000000000000000000000000081/", true, "http://example.com:81/",
     "example.com", "81", "/"},
    {"http://example.com:/x", true, "http://example.com/x", "example.com", "", "/x"},
    {"http://example.com:8a", false, "", "", "", ""},
    {"http://example.com:-1/", false, "", "", "", ""},
    {"http://:80/", false, "", "", "", ""},
    {"http://ex%61mple.com/", true, "http://example.com/", "example.com", "", "/"},
    {"http://exa%mple.com/", false, "", "", "", ""},
    {"http://ex%2541.com/", false, "", "", "", ""},
    {"http://ex%00ample.com/", false, "", "", "", ""},
    {"http://%C3%BC.de/", true, "http://xn--tda.de/", "xn--tda.de", "", "/"},
    {"http://%FF.de/", false, "", "", "", ""},
    {"http://bücher.de/", true, "http://xn--bcher-kva.de/", "xn--bcher-kva.de", "", "/"},
    {"http://BÜCHER.de/", true, "http://xn--bcher-kva.de/", "xn--bcher-kva.de", "", "/"},
    {"http://пример.рф/", true, "http://xn--e1afmkfd.xn--p1ai/", "xn--e1afmkfd.xn--p1ai", "", "/"},
    {"http://example.xn--p1ai/", true, "http://example.xn--p1ai/", "example.xn--p1ai", "", "/"},
    {"http://xn--bcher-kva.de/", true, "http://xn--bcher-kva.de/", "xn--bcher-kva.de", "", "/"},
    {"http://XN--BCHER-KVA.DE/", true, "http://xn--bcher-kva.de/", "xn--bcher-kva.de", "", "/"},
    {"http://xn--a.com/", false, "", "", "", ""},
    {"http://xn--/", false, "", "", "", ""},
    {"http://faß.de/", true, "http://xn--fa-hia.de/", "xn--fa-hia.de", "", "/"},
    {"http://a\u00adb.com/", true, "http://ab.com/", "ab.com", "", "/"},
    {"http://\u00ad/", false, "", "", "", ""},
    {"http://a\u200db.com/", false, "", "", "", ""},
    {"http://\uff05４１.com/", false, "", "", "", ""},
    {"http://ｅｘａｍｐｌｅ.com/", true, "http://example.com/", "example.com", "", "/"},
    {"http://example\u3002com/", true, "http://example.com/", "example.com", "", "/"},
    {"http://a_b.com/", true, "http://a_b.com/", "a_b.com", "", "/"},
    {"http://-a-.com/", true, "http://-a-.com/", "-a-.com", "", "/"},
    {"http://a..b/", true, "http://a..b/", "a..b", "", "/"},
    {"http://example.com./", true, "http://example.com./", "example.com.", "", "/"},
    {"http://.example.com/", true, "http://.example.com/", ".example.com", "", "/"},
    {"http://a^b.com/", false, "", "", "", ""},
    {"http://a|b.com/", false, "", "", "", ""},
    {"http://a<b.com/", false, "", "", "", ""},
    {"http://a b.com/", false, "", "", "", ""},
    {"http://a*b.com/", true, "http://a*b.com/", "a*b.com", "", "/"},
    {"http://a%20b.com/", false, "", "", "", ""},
    {"http://a%7Cb.com/", false, "", "", "", ""},
    {"http://א1.com/", true, "http://xn--1-zhc.com/", "xn--1-zhc.com", "", "/"},
    {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/", true,
     "http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com", "", "/"},
    {"http://192.168.0.10/", true, "http://192.168.0.10/", "192.168.0.10", "", "/"},
    {"http://0x7f.1/", true, "http://127.0.0.1/", "127.0.0.1", "", "/"},
    {"http://0x7F000001/", true, "http://127.0.0.1/", "127.0.0.1", "", "/"},
    {"http://2130706433/", true, "http://127.0.0.1/", "127.0.0.1", "", "/"},
    {"http://017700000001/", true, "http://127.0.0.1/", "127.0.0.1", "", "/"},
    {"http://127.1/", true, "http://127.0.0.1/", "127.0.0.1", "", "/"},
    {"http://127.0.1/", true, "http://127.0.0.1/", "127.0.0.1", "", "/"},
    {"http://1.2.3.4./", true, "http://1.2.3.4/", "1.2.3.4", "", "/"},
    {"http://1.2.3.4.5/", false, "", "", "", ""},
    {"http://256.0.0.1/", false, "", "", "", ""},
    {"http://1.256/", true, "http://1.0.1.0/", "1.0.1.0", "", "/"},
    {"http://1.16777216/", false, "", "", "", ""},
    {"http://4294967295/", true, "http://255.255.255.255/", "255.255.255.255", "", "/"},
    {"http://4294967296/", false, "", "", "", ""},
    {"http://0x/", true, "http://0.0.0.0/", "0.0.0.0", "", "/"},
    {"http://0x.0x.0/", true, "http://0.0.0.0/", "0.0.0.0", "", "/"},
    {"http://09/", false, "", "", "", ""},
    {"http://08.1/", false, "", "", "", ""},
    {"http://example.123/", false, "", "", "", ""},
    {"http://example.0x1/", false, "", "", "", ""},
    {"http://example.0xg/", true, "http://example.0xg/", "example.0xg", "", "/"},
    {"http://1.2.3.four/", true, "http://1.2.3.four/", "1.2.3.four", "", "/"},
    {"http://１２７.0.0.1/", true, "http://127.0.0.1/", "127.0.0.1", "", "/"},
    {"http://[::1]/", true, "http://[::1]/", "[::1]", "", "/"},
    {"http://[::1]:8080/", true, "http://[::1]:8080/", "[::1]", "8080", "/"},
    {"http://[0:0:0:0:0:0:0:1]/", true, "http://[::1]/", "[::1]", "", "/"},
    {"http://[1:0:0:2:0:0:0:3]/", true, "http://[1:0:0:2::3]/", "[1:0:0:2::3]", "", "/"},
    {"http://[1:0:0:0:2:0:0:3]/", true, "http://[1::2:0:0:3]/", "[1::2:0:0:3]", "", "/"},
    {"http://[1:2:3:4:5:6:7:8]/", true, "http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]", "", "/"},
    {"http://[ABCD::EF]/", true, "http://[abcd::ef]/", "[abcd::ef]", "", "/"},
    {"http://[::ffff:192.168.0.1]/", true, "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", "", "/"},
    {"http://[::127.0.0.1]/", true, "http://[::7f00:1]/", "[::7f00:1]", "", "/"},
    {"http://[::1::2]/", false, "", "", "", ""},
    {"http://[::1:]/", false, "", "", "", ""},
    {"http://[1:2:3:4:5:6:7:8:9]/", false, "", "", "", ""},
    {"http://[1:2:3:4:5:6:7]/", false, "", "", "", ""},
    {"http://[12345::]/", false, "", "", "", ""},
    {"http://[::1.2.3]/", false, "", "", "", ""},
    {"http://[::1.2.3.4.5]/", false, "", "", "", ""},
    {"http://[::01.2.3.4]/", false, "", "", "", ""},
    {"http://[::1.2.3.256]/", false, "", "", "", ""},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", false, "", "", "", ""},
    {"http://[:1]/", false, "", "", "", ""},
    {"http://[::1%25eth0]/", false, "", "", "", ""},
    {"http://[::1/", false, "", "", "", ""},
    {"http://::1]/", false, "", "", "", ""},
    {"http://[]/", false, "", "", "", ""},
    {"http://[::]/", true, "http://[::]/", "[::]", "", "/"},
    {"http://[0::0:0:1:0:0]/", true, "http://[::1:0:0]/", "[::1:0:0]", "", "/"},
    {"http://example.com/a/./b/../c", true, "http://example.com/a/c", "example.com", "", "/a/c"},
    {"http://example.com/a/%2e/b/%2E%2e/c", true, "http://example.com/a/c", "example.com", "",
     "/a/c"},
    {"http://example.com/..", true, "http://example.com/", "example.com", "", "/"},
    {"http://example.com/../../a", true, "http://example.com/a", "example.com", "", "/a"},
    {"http://example.com/a/..", true, "http://example.com/", "example.com", "", "/"},
    {"http://example.com/a/.", true, "http://example.com/a/", "example.com", "", "/a/"},
    {"http://example.com/a/.%2E/", true, "http://example.com/", "example.com", "", "/"},
    {"http://example.com/.a/..b/...", true, "http://example.com/.a/..b/...", "example.com", "",
     "/.a/..b/..."},
    {"http://example.com/a b/\"c\"/<d>/`e`/{f}/^g|h", true,
     "http://example.com/a%20b/%22c%22/%3Cd%3E/%60e%60/%7Bf%7D/^g|h", "example.com", "",
     "/a%20b/%22c%22/%3Cd%3E/%60e%60/%7Bf%7D/^g|h"},
    {"http://example.com/ü/%zz/%41", true, "http://example.com/%C3%BC/%zz/%41", "example.com", "",
     "/%C3%BC/%zz/%41"},
    {"http://example.com?x", true, "http://example.com/?x", "example.com", "", "/"},
    {"http://example.com#x", true, "http://example.com/#x", "example.com", "", "/"},
    {"http://example.com/?", true, "http://example.com/?", "example.com", "", "/"},
    {"http://example.com/#", true, "http://example.com/#", "example.com", "", "/"},
    {"http://example.com/?#", true, "http://example.com/?#", "example.com", "", "/"},
    {"http://example.com/?a b'\"<>`#c d'\"<>`", true,
     "http://example.com/?a%20b%27%22%3C%3E`#c%20d'%22%3C%3E%60", "example.com", "", "/"},
    {"foo://h/?a'b", true, "foo://h/?a'b", "h", "", "/"},
    {"http://example.com/?q=ü#ü", true, "http://example.com/?q=%C3%BC#%C3%BC", "example.com", "",
     "/"},
    {"http://example.com/#a#b", true, "http://example.com/#a#b", "example.com", "", "/"},
    {"mailto:", true, "mailto:", "", "", ""},
    {"mailto:someone@example.com", true, "mailto:someone@example.com", "", "",
     "someone@example.com"},
    {"MAILTO:Someone@Example.COM?subject=Hi there", true,
     "mailto:Someone@Example.COM?subject=Hi%20there", "", "", "Someone@Example.COM"},
    {"mailto://x", true, "mailto://x", "x", "", ""},
    {"mailto:a b#c", true, "mailto:a b#c", "", "", "a b"},
    {"mailto:ü@example.com", true, "mailto:%C3%BC@example.com", "", "", "%C3%BC@example.com"},
    {"tel:+1 555", true, "tel:+1 555", "", "", "+1 555"},
    {"tel:+1-555-0100", true, "tel:+1-555-0100", "", "", "+1-555-0100"},
    {"tel:+1 555 ?x", true, "tel:+1 555 ?x", "", "", "+1 555 "},
    {"tel:/a/../b", true, "tel:/b", "", "", "/b"},
    {"tel:/.//x", true, "tel:/.//x", "", "", "//x"},
    {"tel:", true, "tel:", "", "", ""},
    {"foo://", true, "foo://", "", "", ""},
    {"foo://@h", true, "foo://h", "h", "", ""},
    {"foo://a@", false, "", "", "", ""},
    {"foo://h:12/p", true, "foo://h:12/p", "h", "12", "/p"},
    {"foo://Ü.h/p", true, "foo://%C3%9C.h/p", "%C3%9C.h", "", "/p"},
    {"foo://ex%ample/x/../y", true, "foo://ex%ample/y", "ex%ample", "", "/y"},
    {"foo://a b/", false, "", "", "", ""},
    {"foo://[::1]:8/x", true, "foo://[::1]:8/x", "[::1]", "8", "/x"},
    {"foo://[x]/", false, "", "", "", ""},
    {"foo:/a/./b", true, "foo:/a/b", "", "", "/a/b"},
    {"foo:\001x\177y", true, "foo:%01x%7Fy", "", "", "%01x%7Fy"},
    {"data:text/plain,hi", true, "data:text/plain,hi", "", "", "text/plain,hi"},
};

TEST(UrlParse, MatchesTheWhatwgParser) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.input);
    const auto url = parse(row.input);
    ASSERT_EQ(url.has_value(), row.ok);
    if (!url) continue;
    EXPECT_EQ(url->href(), row.href);
    EXPECT_EQ(url->host.value_or(""), row.hostname);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", row.port);
    EXPECT_EQ(url->path, row.path);
  }
}

TEST(UrlParse, KeepsAbsentAndEmptyQueryAndFragmentApart) {
  const auto bare = parse("https://example.com/");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->query);
  EXPECT_FALSE(bare->fragment);
  const auto empty = parse("https://example.com/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  const auto mail = parse("mailto:a@example.com");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->host);
  EXPECT_TRUE(mail->opaque_path);
}

TEST(UrlParse, RefusesTheFileScheme) {
  EXPECT_FALSE(parse("file:///etc/passwd"));
  EXPECT_FALSE(parse("FILE://host/x"));
}

TEST(UrlParse, ReadsInvalidUtf8AsReplacementCharacters) {
  // U+FFFD is not allowed in a domain, but is percent-encoded in a path.
  EXPECT_FALSE(parse("http://a\xff.com/"));
  const auto url = parse("http://a.com/\xff");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/%EF%BF%BD");
}

TEST(UrlParse, AppliesTheBidiRuleAcrossTheWholeNameHoweverLong) {
  // Once one label is right-to-left, every label must obey the Bidi rule; "a-" does not.
  std::string middle;
  for (int i = 0; i < 3000; ++i)
    middle += "b.";
  for (const std::string_view between : {std::string_view("."), std::string_view(middle)}) {
    const std::string sep = between == "." ? "." : "." + std::string(between);
    EXPECT_FALSE(parse("http://\u05d0" + sep + "a-/"));
    EXPECT_FALSE(parse("http://a-" + sep + "\u05d0/"));
    EXPECT_FALSE(parse("http://a-" + sep + "xn--4db/"));
    EXPECT_TRUE(parse("http://\u05d0" + sep + "a/"));
    EXPECT_TRUE(parse("http://a-" + sep + "c/"));
    EXPECT_TRUE(parse("http://a-" + sep + "xn--bcher-kva.de/"));
  }
}

TEST(UrlParse, StaysFastAndBoundedOnLongInputs) {
  // Processor time, so that a busy machine does not fail the test.
  const std::clock_t start = std::clock();
  const std::size_t n = 1 << 20;
  std::string dots = "http://example.com";
  for (std::size_t i = 0; i < n / 3; ++i)
    dots += "/..";
  auto url = parse(dots);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/");

  std::string labels = "http://";
  for (std::size_t i = 0; i < n / 2; ++i)
    labels += "a.";
  labels += "com/";
  url = parse(labels);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host->size(), labels.size() - 8);

  std::string port = "http://example.com:" + std::string(n, '0') + "8080/";
  url = parse(port);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port, 8080);

  EXPECT_FALSE(parse("http://[" + std::string(n, ':') + "]/"));
  EXPECT_FALSE(parse("http://" + std::string(n, '@') + "/"));
  EXPECT_FALSE(parse("http://" + std::string(n, '9') + ".2.3.4/"));
  EXPECT_TRUE(parse("http://" + std::string(n, '0') + "/"));
  EXPECT_TRUE(parse("foo:" + std::string(n, 'x')));
  EXPECT_TRUE(parse("http://example.com/?" + std::string(n, '?') + "#" + std::string(n, '#')));

  // Many labels that all need converting, separated by "." or by full stops that map to it.
  std::string expected;
  for (std::size_t i = 0; i < n / 8; ++i)
    expected += "xn--tda.";
  expected += "de";
  for (const std::string_view stop : {".", "\u3002", "\uff0e", "\uff61"}) {
    std::string unicode = "http://";
    for (std::size_t i = 0; i < n / 8; ++i)
      (unicode += "\u00fc") += stop;
    unicode += "de/";
    url = parse(unicode);
    ASSERT_TRUE(url) << stop;
    EXPECT_EQ(*url->host, expected);
  }
  // One huge label: ICU refuses labels of more than about a thousand characters.
  std::string long_label = "http://";
  for (std::size_t i = 0; i < n / 8; ++i)
    long_label += "\u00fc\u4e00";
  long_label += ".de/";
  EXPECT_FALSE(parse(long_label));

  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 20.0);
}

}  // namespace
}  // namespace pelloria::url
