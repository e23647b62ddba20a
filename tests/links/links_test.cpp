/*
 * Exercises the section link store on a temporary workspace. Each test builds a box with a links
 * section, writes Links.json or leaves it absent, then drives load, add, update, delete and
 * restore. The tests check both the returned LinkItem lists and the exact bytes left on disk. The
 * fixture reads and writes that file directly, so a test can compare bytes and file identity
 * before and after each call. Delete hands back a LinkDeleteUndo that restore consumes, and the
 * JSON form of that undo record is tested on its own at the end.
 */
#include "links/links.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::links {
namespace {

using testing::TempWorkspace;

// Fixed ids in UUID form keep the file contents and the error messages built from them
// predictable.
const std::string L1 = "11111111-1111-4111-8111-111111111111";
const std::string L2 = "22222222-2222-4222-8222-222222222222";
const std::string L3 = "33333333-3333-4333-8333-333333333333";

// Each test gets a fresh workspace holding box b1 with links sections s1 and s2 and notes section
// n1. Later checks show s1 is stored as Links.json and s2 as Other.json under the box directory.
struct LinksBox : ::testing::Test {
  TempWorkspace ws;
  fs::path file;
  LinksBox() {
    ws.box("Box", "b1", "Box",
           {{"s1", "Links", "links"}, {"n1", "Notes", "notes"}, {"s2", "Other", "links"}});
    // The path is resolved with canonical because the expected error messages name the resolved
    // file and must match it exactly.
    file = fs::canonical(ws.root() / "Box") / "Links.json";
  }
  std::string bytes() const { return ws.read("Box/Links.json"); }
  void put(std::string_view text) const { ws.write("Box/Links.json", text); }
  // Builds a compact link object with id and url first. A non-empty `more` must start with a
  // comma, since it is pasted in just before the closing brace.
  std::string obj(const std::string& id, const std::string& url, const std::string& more = "") {
    return "{\"id\":\"" + id + "\",\"url\":\"" + url + "\"" + more + "}";
  }
  // A failed load records a test failure rather than aborting, and yields an empty list so the
  // caller's comparison still runs.
  std::vector<LinkItem> load() {
    auto r = load_section_links(ws.root(), "b1", "s1");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<LinkItem>{};
  }
  // Pairs an insertion index with a parsed JSON text; the text is expected to parse.
  LinkDeleteUndo undo_of(std::uint64_t index, std::string_view document) {
    return {index, json::parse(document).value()};
  }
  // Every operation on the section fails with `message` and the file keeps its bytes.
  void expect_every_operation_fails(const std::string& message) {
    // Every operation is compared with this one snapshot, so a failing operation may not change
    // the file even once.
    std::string before = bytes();
    // Restore uses the fresh id L3, so it would have to write if it got past the file check.
    std::vector<std::pair<std::string, std::function<std::string()>>> ops{
        {"load", [&] { return load_section_links(ws.root(), "b1", "s1").error(); }},
        {"add", [&] { return add_section_link(ws.root(), "b1", "s1", L3, "x.org", "").error(); }},
        {"update",
         [&] { return update_section_link(ws.root(), "b1", "s1", L1, "y.org", {}).error(); }},
        {"delete", [&] { return delete_section_link(ws.root(), "b1", "s1", L1).error(); }},
        {"restore",
         [&] {
           return restore_section_link(ws.root(), "b1", "s1", undo_of(0, obj(L3, "z.org"))).error();
         }},
    };
    // Operations run in the listed order; since none may change the file, each one sees the same
    // contents.
    for (const auto& [name, op] : ops) {
      EXPECT_EQ(op(), message) << name;
      EXPECT_EQ(bytes(), before) << name;
    }
  }
};

// A missing file reads as an empty section and load does not create it. The first add creates the
// file, trims address and title, and writes two-space-indented JSON with keys sorted as id, title,
// url.
TEST_F(LinksBox, AbsentFileIsEmptyAndFirstAddCreatesIt) {
  EXPECT_TRUE(load().empty());
  EXPECT_FALSE(ws.exists("Box/Links.json"));
  auto r =
      add_section_link(ws.root(), "b1", "s1", L1, "  https://a.org/x \n", " \xe2\x80\x83Title ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<LinkItem>{{L1, "https://a.org/x", "Title"}}));
  EXPECT_EQ(bytes(),
            "[\n  {\n    \"id\": \"" + L1 +
                "\",\n    \"title\": \"Title\",\n    \"url\": \"https://a.org/x\"\n  }\n]");
  // A blank title is stored as an empty string, and the second link is appended at index 1.
  EXPECT_EQ(add_section_link(ws.root(), "b1", "s1", L2, "b.org", "  ")->at(1),
            (LinkItem{L2, "b.org", ""}));
}

// An empty file is not treated like a missing one: it fails to parse, and load's own message
// becomes the expected text for every operation.
TEST_F(LinksBox, ZeroByteFileFailsEveryOperationUnchanged) {
  put("");
  std::string message = load_section_links(ws.root(), "b1", "s1").error();
  EXPECT_TRUE(message.starts_with("invalid link JSON " + file.string() + ": ")) << message;
  expect_every_operation_fails(message);
}

// Each of these files makes every operation fail, add and restore included. The failing cases are
// a non-array root, a non-object entry, a missing or null url, an empty or non-string id, and a
// repeated id.
TEST_F(LinksBox, InvalidFilesAreNeverRewritten) {
  struct Case {
    std::string content;
    std::string message;
  };
  const std::string untouched = file.string() + " is left untouched";
  for (const auto& c : std::vector<Case>{
           {"{}", "link JSON must be an array: " + file.string()},
           {"[" + obj(L1, "a") + ", 3]", "link at index 1 must be an object"},
           {"[" + obj(L1, "a") + ", {\"id\":\"" + L2 + "\"}]",
            "link at index 1 has no address; " + untouched},
           {"[" + obj(L1, "a") + ", {\"id\":\"" + L2 + "\",\"url\":null}]",
            "link at index 1 has no address; " + untouched},
           {"[{\"id\":\"\",\"url\":\"a\"}]", "link at index 0 has no stable id; " + untouched},
           {"[{\"id\":5,\"url\":\"a\"}]", "link at index 0 has no stable id; " + untouched},
           {"[" + obj(L1, "a") + "," + obj(L1, "b") + "]",
            "duplicate link id " + L1 + "; " + untouched},
       }) {
    put(c.content);
    // The trace attaches the file content to any failure reported inside the helper.
    SCOPED_TRACE(c.content);
    expect_every_operation_fails(c.message);
  }
}

TEST_F(LinksBox, LenientValuesOnRead) {
  // An empty address and a non-UUID id are accepted on read; ids differ by letter case.
  std::string upper = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  std::string lower = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  // A non-string title, 7 here, is read as an empty title rather than rejected.
  put("[" + obj("plain", "") + "," + obj(upper, "u", ",\"title\":7") + "]");
  EXPECT_EQ(load(), (std::vector<LinkItem>{{"plain", "", ""}, {upper, "u", ""}}));
  auto r = add_section_link(ws.root(), "b1", "s1", lower, "l", "");
  ASSERT_TRUE(r) << r.error();
  // Three links mean the lowercase id did not match the stored uppercase one.
  EXPECT_EQ(r->size(), 3u);
}

TEST_F(LinksBox, AddOfAPresentIdWritesNothing) {
  put("[" + obj(L1, "a") + "]");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Adding an id that is already present returns the current list as is; the new url and title are
  // ignored.
  auto r = add_section_link(ws.root(), "b1", "s1", L1, "other", "t");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<LinkItem>{{L1, "a", ""}}));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(bytes(), "[" + obj(L1, "a") + "]");
  // The same inode and modification nanoseconds show the file was neither replaced nor rewritten
  // in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Box nobox does not exist, so each of the first four errors proves the id or address is checked
// before the box lookup; only a valid id and address reach that lookup.
TEST_F(LinksBox, ArgumentChecksComeBeforeTheLookup) {
  EXPECT_EQ(add_section_link(ws.root(), "nobox", "s1", "bad", " ", "").error(),
            "invalid link id: bad");
  EXPECT_EQ(add_section_link(ws.root(), "nobox", "s1", L1, " \t ", "").error(),
            "a link needs an address");
  EXPECT_EQ(update_section_link(ws.root(), "nobox", "s1", L1, " ", {}).error(),
            "a link needs an address");
  EXPECT_EQ(delete_section_link(ws.root(), "nobox", "s1", "{x}").error(), "invalid link id: {x}");
  EXPECT_EQ(add_section_link(ws.root(), "nobox", "s1", L1, "a.org", "").error(),
            "box not found: nobox");
  // Every UUID form is accepted and stored as given.
  auto r = add_section_link(ws.root(), "b1", "s1", "urn:uuid:" + L2, "a.org", "");
  ASSERT_TRUE(r) << r.error();
  // The id is kept verbatim with its urn prefix rather than normalized.
  EXPECT_EQ(r->at(0).id, "urn:uuid:" + L2);
}

TEST_F(LinksBox, UpdateSetsOnlyWhatIsGiven) {
  put("[" + obj(L1, "a", ",\"title\":7,\"zeta\":[1],\"Alpha\":true") + "]");
  // An unknown id is reported before anything is written.
  EXPECT_EQ(update_section_link(ws.root(), "b1", "s1", L2, "x", {}).error(),
            "link not found: " + L2);
  // Neither value: the file is still rewritten, sorted and pretty.
  ASSERT_TRUE(update_section_link(ws.root(), "b1", "s1", L1, {}, {}));
  // Keys are sorted bytewise, so capital-letter Alpha precedes id. The numeric title and the
  // unknown keys are kept.
  EXPECT_EQ(bytes(), "[\n  {\n    \"Alpha\": true,\n    \"id\": \"" + L1 +
                         "\",\n    \"title\": 7,\n    \"url\": \"a\",\n    \"zeta\": [\n      1\n"
                         "    ]\n  }\n]");
  // A blank title trims to empty and replaces the numeric title; the url is untouched because none
  // was given.
  auto r = update_section_link(ws.root(), "b1", "s1", L1, {}, "   ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<LinkItem>{{L1, "a", ""}}));
  // The address is trimmed before it is stored.
  r = update_section_link(ws.root(), "b1", "s1", L1, " b.org ", {});
  EXPECT_EQ(*r, (std::vector<LinkItem>{{L1, "b.org", ""}}));
  EXPECT_EQ(bytes(), "[\n  {\n    \"Alpha\": true,\n    \"id\": \"" + L1 +
                         "\",\n    \"title\": \"\",\n    \"url\": \"b.org\",\n    \"zeta\": [\n"
                         "      1\n    ]\n  }\n]");
}

// An unknown key and an object-valued title must come through add, update, delete and restore
// reformatted but otherwise intact.
TEST_F(LinksBox, UnknownKeysSurviveEveryChange) {
  const std::string kept = "\"b\": {\n      \"nested\": [\n        null\n      ]\n    }";
  put("[" + obj(L1, "a", R"(,"b":{"nested":[null]},"title":{"t":1})") + "]");
  auto keeps = [&](const char* step) {
    EXPECT_NE(bytes().find(kept), std::string::npos) << step << "\n" << bytes();
    EXPECT_NE(bytes().find("\"title\": {\n      \"t\": 1\n    }"), std::string::npos) << step;
  };
  ASSERT_TRUE(add_section_link(ws.root(), "b1", "s1", L2, "b", "B"));
  keeps("add");
  ASSERT_TRUE(update_section_link(ws.root(), "b1", "s1", L2, "c", {}));
  keeps("update");
  auto deleted = delete_section_link(ws.root(), "b1", "s1", L1);
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(restore_section_link(ws.root(), "b1", "s1", deleted->undo));
  keeps("delete and restore");
  // Restore puts L1 back at its old index 0, ahead of L2, and its object title reads as an empty
  // title.
  EXPECT_EQ(load(), (std::vector<LinkItem>{{L1, "a", ""}, {L2, "c", "B"}}));
}

TEST_F(LinksBox, DeleteThenRestoreKeepsPositionAndEveryKey) {
  put("[" + obj(L1, "a", ",\"extra\":{\"k\":1}") + "," + obj(L2, "b") + "," + obj(L3, "c") + "]");
  // An update with neither value first brings the file to its pretty form, so the byte comparison
  // after restore can be exact.
  ASSERT_TRUE(update_section_link(ws.root(), "b1", "s1", L2, {}, {}));
  std::string pretty = bytes();
  auto deleted = delete_section_link(ws.root(), "b1", "s1", L1);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->undo.index, 0u);
  // The undo document is the removed object with every key, extra included.
  EXPECT_EQ(deleted->undo.document, json::parse(obj(L1, "a", ",\"extra\":{\"k\":1}")).value());
  EXPECT_EQ(deleted->links.size(), 2u);
  EXPECT_EQ(deleted->links[0].id, L2);

  auto restored = restore_section_link(ws.root(), "b1", "s1", deleted->undo);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->at(0).id, L1);
  // Byte equality shows the object went back to index 0 with all its keys.
  EXPECT_EQ(bytes(), pretty);

  // Restoring again finds the link in place and writes nothing.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // A second restore of an id already present returns the list as it stands.
  EXPECT_EQ(restore_section_link(ws.root(), "b1", "s1", deleted->undo)->size(), 3u);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A middle link comes back in the middle; a far index appends.
  auto middle = delete_section_link(ws.root(), "b1", "s1", L2);
  EXPECT_EQ(middle->undo.index, 1u);
  EXPECT_EQ(restore_section_link(ws.root(), "b1", "s1", middle->undo)->at(1).id, L2);
  auto last = delete_section_link(ws.root(), "b1", "s1", L3);
  auto far = last->undo;
  // Index 7 is past the end of the list, which will hold only L2 once L1 is deleted. Restore then
  // appends L3 instead of failing, giving L2, L3.
  far.index = 7;
  ASSERT_TRUE(delete_section_link(ws.root(), "b1", "s1", L1));
  auto back = restore_section_link(ws.root(), "b1", "s1", far);
  EXPECT_EQ(*back, (std::vector<LinkItem>{{L2, "b", ""}, {L3, "c", ""}}));
  // Only L3 was brought back, so L1 stays gone.
  EXPECT_EQ(delete_section_link(ws.root(), "b1", "s1", L1).error(), "link not found: " + L1);
}

// Each undo document is rejected without touching the file: one without a string id, one with a
// non-UUID id, and one whose id is valid but has no string url.
TEST_F(LinksBox, RestoreRefusesDocumentsItCannotWriteSafely) {
  put("[" + obj(L1, "a") + "]");
  std::string before = bytes();
  struct Case {
    std::string document;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"{\"url\":\"x\"}", "the deleted link cannot be identified"},
           {"{\"id\":3,\"url\":\"x\"}", "the deleted link cannot be identified"},
           {"[\"" + L2 + "\"]", "the deleted link cannot be identified"},
           {"{\"id\":\"abc\",\"url\":\"x\"}", "invalid link id: abc"},
           {"{\"id\":\"" + L2 + "\"}",
            "the deleted link " + L2 + " has no address and cannot be restored"},
           {"{\"id\":\"" + L2 + "\",\"url\":false}",
            "the deleted link " + L2 + " has no address and cannot be restored"},
       }) {
    EXPECT_EQ(restore_section_link(ws.root(), "b1", "s1", undo_of(0, c.document)).error(),
              c.message);
    EXPECT_EQ(bytes(), before);
  }
  // The section still holds only its original link.
  EXPECT_EQ(load().size(), 1u);
}

// Box and section ids are checked for shape before any lookup, so .. and a slash are refused
// outright.
TEST_F(LinksBox, SectionLookupRules) {
  EXPECT_EQ(load_section_links(ws.root(), "b1", "n1").error(),
            "section is not a links section: n1");
  EXPECT_EQ(load_section_links(ws.root(), "b1", "zz").error(), "links section not found: zz");
  EXPECT_EQ(load_section_links(ws.root(), "..", "s1").error(), "invalid box id");
  EXPECT_EQ(load_section_links(ws.root(), "b1", "a/b").error(), "invalid section id");

  // Other.json becomes a symbolic link to Links.json, and section s2 is refused while its file is
  // a link.
  ws.symlink("Box/Other.json", file);
  auto other = fs::canonical(ws.root() / "Box") / "Other.json";
  EXPECT_EQ(load_section_links(ws.root(), "b1", "s2").error(),
            "link JSON is not a safe regular file: " + other.string());

  // Once replaced by a directory, the file is refused for add too, before anything is written.
  fs::remove(ws.root() / "Box" / "Other.json");
  fs::create_directory(other);
  EXPECT_EQ(add_section_link(ws.root(), "b1", "s2", L1, "a", "").error(),
            "link JSON is not a safe regular file: " + other.string());
}

// A box directory reachable only through a symbolic link into another workspace is not found by
// its id.
TEST_F(LinksBox, BoxReachedOnlyThroughALinkIsNotFound) {
  TempWorkspace other;
  auto real = other.box("Real", "b9", "Real", {{"s9", "L", "links"}});
  ws.symlink("Linked", real);
  EXPECT_EQ(load_section_links(ws.root(), "b9", "s9").error(), "box not found: b9");
}

// The child's exit code carries the result back: 0 only when load fails with the poisoned-lock
// message.
TEST_F(LinksBox, PoisonedLockFailsEveryOperation) {
  // The process-wide lock is poisoned only in a child, so other tests are unaffected.
  EXPECT_EXIT(
      {
        LINK_MUTATION_LOCK.poison_for_testing();
        auto r = load_section_links(ws.root(), "b1", "s1");
        std::exit(!r && r.error() == "link mutation lock is poisoned" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Serialization writes index before document, sorts the document's keys as id, url, x, and escapes
// the newline.
TEST(LinkDeleteUndoJson, WrittenInOrderAndReadStrictly) {
  LinkDeleteUndo undo{2, json::parse(R"({"url":"u","id":"i","x":[1,{"y":"a\nb"}]})").value()};
  std::string expected =
      "{\n  \"index\": 2,\n  \"document\": {\n    \"id\": \"i\",\n    \"url\": \"u\",\n"
      "    \"x\": [\n      1,\n      {\n        \"y\": \"a\\nb\"\n      }\n    ]\n  }\n}";
  EXPECT_EQ(undo.serialize(), expected);
  std::string nested;
  // Depth 1 indents every inner line two more spaces and leaves the opening brace unindented, as
  // when embedded in a parent object.
  undo.serialize(nested, 1);
  EXPECT_EQ(nested,
            "{\n    \"index\": 2,\n    \"document\": {\n      \"id\": \"i\",\n"
            "      \"url\": \"u\",\n      \"x\": [\n        1,\n        {\n"
            "          \"y\": \"a\\nb\"\n        }\n      ]\n    }\n  }");

  auto read = [](std::string_view text) {
    return LinkDeleteUndo::deserialize(json::parse_node(text).value());
  };
  auto back = read(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->index, 2u);
  EXPECT_EQ(back->document, undo.document);
  // A two-element array is read as index then document, and the document may be null.
  auto positional = read(R"([5, null])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->index, 5u);
  EXPECT_TRUE(positional->document.is_null());
  // Key order does not matter, and unknown keys are ignored.
  EXPECT_TRUE(read(R"({"document": 1, "index": 0, "other": 2})"));

  // Reading is strict: a missing or repeated field, a negative index and a string index each fail
  // with the messages below.
  EXPECT_EQ(read(R"({"index": 1})").error(), "missing field `document`");
  EXPECT_EQ(read(R"({"index": 1, "index": 2, "document": {}})").error(), "duplicate field `index`");
  EXPECT_EQ(read(R"({"index": -1, "document": {}})").error(),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read(R"({"index": "1", "document": {}})").error(),
            "invalid type: string \"1\", expected u64");
}

}  // namespace
}  // namespace pelloria::links
