/*
 * Checks how note bodies are scanned for Markdown image references, which references validation
 * accepts, and how a section snapshot resolves referenced images to real files. The scanner and
 * validator tests are tables of plain strings. The snapshot test builds a workspace with image
 * files, a symlink and a legacy images folder, loads the section once, and compares the resolved
 * image list and one page readout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/notes.hpp"
#include "notes/notes_support.hpp"

namespace pelloria::notes {
namespace {

using test::NotesWorkspace;
using test::P1;
using test::P2;

TEST(NoteImageReferences, Scanner) {
  struct Case {
    std::string body;
    std::vector<std::string> targets;
  };
  // Expected targets show the scanner's rules. A leading '<' is dropped and the target ends at the
  // first whitespace, so '<my file.png>' yields 'my'. A space between ']' and '(' or a nested '['
  // breaks the match, and an unclosed '(' yields nothing. Code spans and backslashes do not hide a
  // reference, U+3000 and U+2003 count as whitespace, and duplicates are kept in body order.
  const std::vector<Case> cases = {
      {"![a](x.png)", {"x.png"}},
      {"![a](<my file.png>)", {"my"}},
      {"![a](<a.png>>)", {"a.png"}},
      {"![a](  x.png \"title\")", {"x.png"}},
      {"![a] (x.png) ![b](y.png)", {"y.png"}},
      {"![a](x.png ![b](y.png)", {"x.png"}},
      {"![a](x.png) ![b](y.png", {"x.png"}},
      {"![a](x.png) ![b] no link", {"x.png"}},
      {"![a(b)", {}},
      {"![a]", {}},
      {"![]()", {}},
      {"![a](   )", {}},
      {"![a](<>)", {}},
      {"![a](x.png)![a](x.png)", {"x.png", "x.png"}},
      {"`![a](code.png)` \\![b](esc.png)", {"code.png", "esc.png"}},
      {"![multi\nline](\n  x.png\n)", {"x.png"}},
      {"![a](\u3000x.png\u00a0y)", {"x.png"}},
      {"![a](x.png\u2003t)", {"x.png"}},
      {"![a [b]](x.png)", {}},
      {"! [a](x.png)", {}},
      {"!", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markdown_image_references(c.body), c.targets) << c.body;
  }
}

TEST(NoteImageReferences, ValidateBody) {
  struct Case {
    std::string body;
    std::string refused;  // empty: accepted
  };
  // Plain relative paths pass whether or not the file exists, and so do http or https links even
  // with '..'; schemes match case-insensitively. Data, blob, asset, file, ftp and '+asset' schemes
  // are refused, as are absolute paths, paths climbing out with '..' and backslashes. Only the
  // first refused target is named, as the last case shows.
  const std::vector<Case> cases = {
      {"no images", ""},
      {"![a](x.png) ![b](.images/y.png) ![c](Notes.images/z.png) ![d](dir/f.png)", ""},
      {"![a](HTTPS://example.com/a.png)", ""},
      {"![a](http://example.com/../a.png)", ""},
      {"![a](missing.png)", ""},
      {"![a](data:image/png;base64,AA)", "data:image/png;base64,AA"},
      {"![a](DATA:x)", "DATA:x"},
      {"![a](Blob:x)", "Blob:x"},
      {"![a](asset:x)", "asset:x"},
      {"![a](file:///etc/passwd)", "file:///etc/passwd"},
      {"![a](http+asset:x)", "http+asset:x"},
      {"![a](HTTPS+ASSET:x)", "HTTPS+ASSET:x"},
      {"![a](/etc/passwd)", "/etc/passwd"},
      {"![a](.images/../../x.png)", ".images/../../x.png"},
      {"![a](a\\b.png)", "a\\b.png"},
      {"![a](ftp://host/x.png)", "ftp://host/x.png"},
      {"![a](ok.png) ![b](/first) ![c](/second)", "/first"},
  };
  for (const auto& c : cases) {
    auto ok = validate_body(c.body);
    if (c.refused.empty()) {
      EXPECT_TRUE(ok) << c.body << ": " << ok.error();
    } else {
      ASSERT_FALSE(ok) << c.body;
      EXPECT_EQ(ok.error(), "note image reference must be a workspace file, got: " + c.refused);
    }
  }
}

TEST(NoteSnapshot, ImagesAreResolvedOnceAndSortedByReference) {
  NotesWorkspace n;
  n.ws.write(n.sec(".images/b.png"), "b");
  n.ws.write(n.sec(".images/a.png"), "a");
  n.ws.write(n.sec(".images/both.png"), "new");
  n.ws.write("b/Notes.images/both.png", "old");
  n.ws.write("b/Notes.images/legacy.png", "l");
  n.ws.write(n.sec(".images/.hidden.png"), "h");
  n.ws.write("outside.png", "o");
  n.ws.symlink(n.sec(".images/link.png"), n.ws.root() / "outside.png");
  n.write_page(P1,
               "![](.images/b.png) ![](Notes.images/both.png) ![](.images/missing.png) "
               "![](.images/.hidden.png) ![](.images/link.png) ![](.images/sub/a.png)");
  n.write_page(P2,
               "![](.images/b.png) ![](.images/a.png) ![](Notes.images/legacy.png) "
               "![](a.png) ![](https://x/a.png)");
  n.write_index({{P1, "t1"}, {P2, "t2"}});

  auto snap = load_section_notes(n.ws.root(), test::BOX, test::SEC);
  ASSERT_TRUE(snap) << snap.error();
  // The list is sorted by reference text and holds '.images/b.png' once, though both pages cite
  // it. 'Notes.images/both.png' resolves to the section's '.images' file ahead of the legacy
  // 'b/Notes.images' copy, while 'legacy.png' falls back to the legacy folder. Missing, hidden,
  // linked-outside, subfolder, bare 'a.png' and https references are left out.
  const std::vector<NoteImage> expected = {
      {".images/a.png", n.real(n.sec(".images/a.png"))},
      {".images/b.png", n.real(n.sec(".images/b.png"))},
      {"Notes.images/both.png", n.real(n.sec(".images/both.png"))},
      {"Notes.images/legacy.png", n.real("b/Notes.images/legacy.png")},
  };
  EXPECT_EQ(snap->images, expected);
  ASSERT_EQ(snap->pages.size(), 2u);
  EXPECT_EQ(snap->pages[1], (NotePageReadout{P2, n.ws.read(n.page(P2)), "t2"}));
}

}  // namespace
}  // namespace pelloria::notes
