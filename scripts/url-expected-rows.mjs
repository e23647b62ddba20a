// Prints the expected rows of tests/base/url_test.cpp from Node's built-in URL parser, which
// follows the WHATWG URL standard. Run: node scripts/url-expected-rows.mjs > rows.inc
// The rows are committed in the test; the test itself never runs Node.

const inputs = [
  // scheme and slashes
  "http://example.com",
  "HTTPS://EXAMPLE.COM/A/B",
  "https:example.com",
  "https:/example.com",
  "https:///example.com/x",
  "https:\\\\example.com\\a\\b",
  "  \t https://example.com/a\tb\nc \u0001",
  "h t://example.com",
  "1http://example.com",
  "example.com",
  "://example.com",
  "",
  "wss://example.com:443/",
  "ws://example.com:80/",
  "ftp://example.com:21/",
  // userinfo
  "http://user:pa:ss@example.com/",
  "http://us er@example.com/",
  "http://a@b@example.com/",
  "http://:@example.com/",
  "http://@example.com",
  "http://user@/x",
  "http://user@",
  "http://ü:ß@example.com/",
  // port
  "https://example.com:443/x",
  "http://example.com:80",
  "http://example.com:0443/",
  "http://example.com:8080/",
  "http://example.com:65535",
  "http://example.com:65536",
  "http://example.com:0000000000000000000000000000000000000081/",
  "http://example.com:/x",
  "http://example.com:8a",
  "http://example.com:-1/",
  "http://:80/",
  // host: percent-decoding, IDNA, forbidden code points
  "http://ex%61mple.com/",
  "http://exa%mple.com/",
  "http://ex%2541.com/",
  "http://ex%00ample.com/",
  "http://%C3%BC.de/",
  "http://%FF.de/",
  "http://bücher.de/",
  "http://BÜCHER.de/",
  "http://пример.рф/",
  "http://example.xn--p1ai/",
  "http://xn--bcher-kva.de/",
  "http://XN--BCHER-KVA.DE/",
  "http://xn--a.com/",
  "http://xn--/",
  "http://faß.de/",
  "http://a\u00adb.com/",
  "http://\u00ad/",
  "http://a\u200db.com/",
  "http://\uff05\uff14\uff11.com/",
  "http://ｅｘａｍｐｌｅ.com/",
  "http://example\u3002com/",
  "http://a_b.com/",
  "http://-a-.com/",
  "http://a..b/",
  "http://example.com./",
  "http://.example.com/",
  "http://a^b.com/",
  "http://a|b.com/",
  "http://a<b.com/",
  "http://a b.com/",
  "http://a*b.com/",
  "http://a%20b.com/",
  "http://a%7Cb.com/",
  "http://\u05d0\u0031.com/",
  "http://" + "a".repeat(70) + ".com/",
  // host: IPv4 number forms
  "http://192.168.0.10/",
  "http://0x7f.1/",
  "http://0x7F000001/",
  "http://2130706433/",
  "http://017700000001/",
  "http://127.1/",
  "http://127.0.1/",
  "http://1.2.3.4./",
  "http://1.2.3.4.5/",
  "http://256.0.0.1/",
  "http://1.256/",
  "http://1.16777216/",
  "http://4294967295/",
  "http://4294967296/",
  "http://0x/",
  "http://0x.0x.0/",
  "http://09/",
  "http://08.1/",
  "http://example.123/",
  "http://example.0x1/",
  "http://example.0xg/",
  "http://1.2.3.four/",
  "http://１２７.0.0.1/",
  // host: bracketed IPv6
  "http://[::1]/",
  "http://[::1]:8080/",
  "http://[0:0:0:0:0:0:0:1]/",
  "http://[1:0:0:2:0:0:0:3]/",
  "http://[1:0:0:0:2:0:0:3]/",
  "http://[1:2:3:4:5:6:7:8]/",
  "http://[ABCD::EF]/",
  "http://[::ffff:192.168.0.1]/",
  "http://[::127.0.0.1]/",
  "http://[::1::2]/",
  "http://[::1:]/",
  "http://[1:2:3:4:5:6:7:8:9]/",
  "http://[1:2:3:4:5:6:7]/",
  "http://[12345::]/",
  "http://[::1.2.3]/",
  "http://[::1.2.3.4.5]/",
  "http://[::01.2.3.4]/",
  "http://[::1.2.3.256]/",
  "http://[1:2:3:4:5:6:7:1.2.3.4]/",
  "http://[:1]/",
  "http://[::1%25eth0]/",
  "http://[::1/",
  "http://::1]/",
  "http://[]/",
  "http://[::]/",
  "http://[0::0:0:1:0:0]/",
  // paths and dot segments
  "http://example.com/a/./b/../c",
  "http://example.com/a/%2e/b/%2E%2e/c",
  "http://example.com/..",
  "http://example.com/../../a",
  "http://example.com/a/..",
  "http://example.com/a/.",
  "http://example.com/a/.%2E/",
  "http://example.com/.a/..b/...",
  "http://example.com/a b/\"c\"/<d>/`e`/{f}/^g|h",
  "http://example.com/ü/%zz/%41",
  "http://example.com?x",
  "http://example.com#x",
  // query and fragment
  "http://example.com/?",
  "http://example.com/#",
  "http://example.com/?#",
  "http://example.com/?a b'\"<>`#c d'\"<>`",
  "foo://h/?a'b",
  "http://example.com/?q=ü#ü",
  "http://example.com/#a#b",
  // mailto, tel and other non-special schemes
  "mailto:",
  "mailto:someone@example.com",
  "MAILTO:Someone@Example.COM?subject=Hi there",
  "mailto://x",
  "mailto:a b#c",
  "mailto:ü@example.com",
  "tel:+1 555",
  "tel:+1-555-0100",
  "tel:+1 555 ?x",
  "tel:/a/../b",
  "tel:/.//x",
  "tel:",
  "foo://",
  "foo://@h",
  "foo://a@",
  "foo://h:12/p",
  "foo://Ü.h/p",
  "foo://ex%ample/x/../y",
  "foo://a b/",
  "foo://[::1]:8/x",
  "foo://[x]/",
  "foo:/a/./b",
  "foo:\u0001x\u007fy",
  "data:text/plain,hi",
];

function literal(s) {
  let out = '"';
  for (const ch of s) {
    const cp = ch.codePointAt(0);
    if (ch === '"') out += '\\"';
    else if (ch === "\\") out += "\\\\";
    else if (cp < 0x20 || cp === 0x7f) out += "\\" + cp.toString(8).padStart(3, "0");
    else if (cp < 0x7f) out += ch;
    else if (/[\p{L}\p{N}]/u.test(ch)) out += ch;
    else if (cp < 0x10000) out += "\\u" + cp.toString(16).padStart(4, "0");
    else out += "\\U" + cp.toString(16).padStart(8, "0");
  }
  return out + '"';
}

for (const input of inputs) {
  let url = null;
  try {
    url = new URL(input);
  } catch {
    url = null;
  }
  if (url === null || url.protocol === "file:") {
    console.log(`    {${literal(input)}, false, "", "", "", ""},`);
  } else {
    const path = url.pathname;
    console.log(
      `    {${literal(input)}, true, ${literal(url.href)}, ${literal(url.hostname)}, ` +
        `${literal(url.port)}, ${literal(path)}},`,
    );
  }
}
