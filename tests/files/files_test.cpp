/*
 * Exercises list_section_files, which finds a box by id under a workspace root, resolves one of
 * its sections to a folder and returns metadata for the regular files in it, along with the
 * helpers file_metadata, sort_file_names, ensure_component and parse_box_document. The
 * FilesSection fixture makes a box with id "b1" in folder Box whose section "s1" lives in
 * Box/Files, so list() reads that folder, while the free tests build their own workspaces.
 * Failures are checked by their whole message text, so a change of wording in the listing code
 * must be mirrored here.
 */
#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "support/workspace_fixture.hpp"
#include "workspace/workspace.hpp"

namespace pelloria::files {
namespace {

using testing::TempWorkspace;

// Keeps the listed order, so one comparison checks both which files were listed and their
// sequence.
std::vector<std::string> names_of(const std::vector<FileMetadata>& files) {
  std::vector<std::string> names;
  for (const auto& f : files)
    names.push_back(f.name);
  return names;
}

using Names = std::vector<std::string>;

class FilesSection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Section s1 is a drop section named Files, which dir() and list() use; s2 gives the box a
    // tasks section alongside it.
    ws_.box("Box", "b1", "Box", {{"s1", "Files", "drop"}, {"s2", "Tasks", "tasks"}});
  }
  fs::path dir() const { return ws_.root() / "Box" / "Files"; }
  Result<std::vector<FileMetadata>> list() const {
    return list_section_files(ws_.root(), "b1", "s1");
  }
  TempWorkspace ws_;
};

// The section folder is never created here, and a missing folder gives an empty success rather
// than an error.
TEST_F(FilesSection, MissingFolderListsAsEmpty) {
  auto files = list();
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_TRUE(files->empty());
}

TEST_F(FilesSection, ListsVisibleRegularFilesByNameWithTheirDetails) {
  ws_.write("Box/Files/b.txt", "bb");
  ws_.write("Box/Files/A.txt", "A");
  ws_.write("Box/Files/a.txt", "a");
  // The hidden file, the Sub folder and the link below are all left out; only A.txt, a.txt and
  // b.txt are expected.
  ws_.write("Box/Files/.hidden", "h");
  ws_.write("Box/Files/Sub/inner.txt", "i");
  ws_.symlink("Box/Files/link.txt", dir() / "b.txt");
  // The second entry of the utimensat pair sets the modification time: 1700000000 s and 123456789
  // ns give 1700000000123 ms, with the nanoseconds cut to whole milliseconds.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "b.txt").c_str(), times, 0), 0);

  auto files = list();
  ASSERT_TRUE(files.has_value()) << files.error();
  // A.txt and a.txt tie in lowercase, so byte order breaks the tie: 'A' is 0x41 and 'a' is 0x61.
  EXPECT_EQ(names_of(*files), (Names{"A.txt", "a.txt", "b.txt"}));
  const FileMetadata& b = (*files)[2];
  // The reported path is the canonical one, so links and relative parts of the root are resolved
  // in it.
  EXPECT_EQ(b.path, fs::canonical(dir() / "b.txt").string());
  EXPECT_EQ(b.extension, "txt");
  EXPECT_EQ(b.kind, "document");
  EXPECT_EQ(b.size, 2u);
  EXPECT_EQ(b.modified_ms, 1700000000123u);
  EXPECT_FALSE(b.caption.has_value());
}

// Names from .order.json come first in that order and the rest follow in the usual sort. ".hidden"
// is hidden, "missing.txt" has no file, "x/b.txt", "" and ".." are not plain names, and the second
// "c.txt" repeats, so the order file yields c.txt then b.txt, and a.txt trails.
TEST_F(FilesSection, OrderFileComesFirstWithoutMissingHiddenInvalidOrRepeatedNames) {
  for (auto name : {"a.txt", "b.txt", "c.txt", ".hidden"})
    ws_.write(fs::path("Box/Files") / name, "");
  ws_.write("Box/Files/.order.json",
            R"([".hidden", "c.txt", "missing.txt", "x/b.txt", "", "..", "c.txt", "b.txt"])");
  auto files = list();
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(names_of(*files), (Names{"c.txt", "b.txt", "a.txt"}));
}

TEST_F(FilesSection, CaptionsForListedFilesOnly) {
  ws_.write("Box/Files/a.txt", "");
  ws_.write("Box/Files/b.txt", "");
  // With "a.txt" given twice the later value wins, an empty caption counts as none, and the
  // caption for gone.txt is dropped without an error.
  ws_.write("Box/Files/.captions.json",
            R"({"a.txt": "first", "b.txt": "", "gone.txt": "x", "a.txt": "second"})");
  auto files = list();
  ASSERT_TRUE(files.has_value()) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].caption, "second");
  EXPECT_FALSE((*files)[1].caption.has_value());
}

// A bad order or caption file fails the whole listing instead of being skipped, and the message
// carries that file's full path.
TEST_F(FilesSection, UnusableOrderOrCaptionFileFailsTheListing) {
  ws_.write("Box/Files/a.txt", "");
  ws_.write("elsewhere.json", "[]");
  const std::string order = (dir() / ".order.json").string();
  const std::string captions = (dir() / ".captions.json").string();
  struct Case {
    std::string file;
    std::string bytes;  // empty: a link to a valid file
    std::string message;
  };
  const Case cases[] = {
      {".order.json", "", "cannot read " + order + ": not a regular file"},
      {".order.json", "[1]",
       "invalid JSON " + order + ": invalid type: integer `1`, expected a string"},
      {".order.json", "{}", "invalid JSON " + order + ": invalid type: map, expected a sequence"},
      {".captions.json", "", "cannot read " + captions + ": not a regular file"},
      {".captions.json", "[]",
       "invalid JSON " + captions + ": invalid type: sequence, expected a map"},
      {".captions.json", R"({"a.txt": null})",
       "invalid JSON " + captions + ": invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const fs::path rel = fs::path("Box/Files") / c.file;
    // Empty bytes mean the file is a link to elsewhere.json, whose "[]" would be valid content;
    // the link is still refused as not a regular file.
    if (c.bytes.empty()) {
      ws_.symlink(rel, ws_.root() / "elsewhere.json");
    } else {
      ws_.write(rel, c.bytes);
    }
    auto files = list();
    ASSERT_FALSE(files.has_value()) << c.file << " " << c.bytes;
    EXPECT_EQ(files.error(), c.message);
    // Removes the case's file, or the link itself, so the next case starts with no order or
    // caption file.
    fs::remove(ws_.root() / rel);
  }
  // A folder in place of the order file.
  ws_.mkdir("Box/Files/.order.json");
  auto files = list();
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error(), "cannot read " + order + ": not a regular file");
}

// Pass one puts a plain file where the section folder should be, pass two a link to the real
// folder Box/Target; both get the same refusal, so a link is not followed to a section folder.
TEST_F(FilesSection, SectionPathThatIsNoFolderIsRefused) {
  ws_.write("Box/Target/x.txt", "");
  for (bool link : {false, true}) {
    if (link) {
      ws_.symlink("Box/Files", ws_.root() / "Box" / "Target");
    } else {
      ws_.write("Box/Files", "");
    }
    auto files = list();
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error(), "section path is not a directory: " + dir().string());
    // Clears the path so that the second pass can put the link there.
    fs::remove(dir());
  }
}

// Plain has no id, so its folder name is its id; Loose has no id and is found by its name; of the
// two "dup" sections the first wins; a missing type and "drop" are listable while "tasks" and
// "files" are not; an unsafe or missing name fails; the repeated "id" key leaves Broken
// unfindable.
TEST(FilesListing, FindsTheBoxAndTheSectionOrSaysWhy) {
  TempWorkspace ws;
  ws.write("Plain/box.json",
           R"({"sections": [{"name": "Loose"}, {"id": "t", "name": "T", "type": "tasks"},)"
           R"( {"id": "f", "name": "F", "type": "files"}, {"id": "bad", "name": "../up"},)"
           R"( {"id": "nameless", "type": "drop"}, {"id": "dup", "name": "First", "type": "drop"},)"
           R"( {"id": "dup", "name": "Second", "type": "drop"}]})");
  ws.write("Plain/Loose/one.txt", "");
  ws.write("Plain/First/first.txt", "");
  ws.write("Broken/box.json", R"({"id": "broken", "id": "broken"})");
  // Links are never followed to a box: neither a linked folder nor a linked box.json.
  fs::create_directories(ws.base() / "outside");
  // The document sits under base, outside the root, and is reachable only through the two links
  // made below.
  std::FILE* doc = std::fopen((ws.base() / "outside" / "box.json").c_str(), "w");
  std::fputs(R"({"id": "linked", "sections": [{"name": "Loose"}]})", doc);
  std::fclose(doc);
  ws.symlink("Linked", ws.base() / "outside");
  ws.symlink("Via/box.json", ws.base() / "outside" / "box.json");

  struct Case {
    std::string box, section, outcome;
  };
  const Case cases[] = {
      {"Plain", "Loose", "one.txt"},  // box id from the folder name, section id from its name
      {"Plain", "dup", "first.txt"},
      {"Plain", "t", "section is not a file section: t"},
      {"Plain", "f", "section is not a file section: f"},
      {"Plain", "bad", "invalid section name"},
      {"Plain", "nameless", "section not found: nameless"},
      {"Plain", "other", "section not found: other"},
      {"", "Loose", "box id is empty"},
      {"broken", "x", "box not found: broken"},
      {"linked", "Loose", "box not found: linked"},
  };
  for (const auto& c : cases) {
    auto files = list_section_files(ws.root(), c.box, c.section);
    // Folds each result into one string: the first file's name, "" for an empty listing, or the
    // error message.
    const std::string outcome = files ? (files->empty() ? "" : (*files)[0].name) : files.error();
    EXPECT_EQ(outcome, c.outcome) << c.box << "/" << c.section;
  }
}

// Both folders claim the same id; with no hint A is found, and after a hint for B the listing
// reads B. BOX_DIR_HINTS is a namespace-scope object, so the recorded hint stays for later calls
// in the same process.
TEST(FilesListing, TheHintedFolderOfABoxIdIsTriedFirst) {
  TempWorkspace ws;
  for (auto folder : {"A", "B"}) {
    ws.box(folder, "files-hint-twin", folder, {{"s", "Files", "drop"}});
    ws.write(fs::path(folder) / "Files" / (std::string(folder) + ".txt"), "");
  }
  auto files = list_section_files(ws.root(), "files-hint-twin", "s");
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(names_of(*files), (Names{"A.txt"}));
  workspace::BOX_DIR_HINTS.record("files-hint-twin", "B");
  files = list_section_files(ws.root(), "files-hint-twin", "s");
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(names_of(*files), (Names{"B.txt"}));
}

// A link to a real root folder is refused, and a missing root reports the system's error text with
// its number.
TEST(FilesListing, RootMustBeARealFolder) {
  TempWorkspace ws;
  const fs::path link = ws.base() / "link";
  fs::create_directory_symlink(ws.root(), link);
  const fs::path missing = ws.base() / "missing";
  auto r = list_section_files(link, "b", "s");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "workspace is not a directory: " + link.string());
  r = list_section_files(missing, "b", "s");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot inspect workspace " + missing.string() +
                           ": No such file or directory (os error 2)");
}

// The extension is the lowercased text after the last dot, empty when there is no dot or the dot
// ends the name; the kind follows from it, with "file" for unknown or empty extensions such as
// htm. report.tar.gz counts only "gz".
TEST(FilesListing, KindAndExtensionComeFromTheLastDot) {
  TempWorkspace ws;
  struct Case {
    std::string name, extension, kind;
  };
  const Case cases[] = {
      {"photo.JPEG", "jpeg", "image"},
      {"archive.7z", "7z", "archive"},
      {"notes.markdown", "markdown", "markdown"},
      {"x.htm", "htm", "file"},
      {"report.tar.gz", "gz", "archive"},
      {"README", "", "file"},
      {"trailing.", "", "file"},
      {"Scan.PDF", "pdf", "pdf"},
      {"song.Opus", "opus", "audio"},
      {"clip.webm", "webm", "video"},
      {"deck.pages", "pages", "document"},
      {"icon.svg", "svg", "image"},
  };
  for (const auto& c : cases) {
    auto file = file_metadata(ws.write(c.name, "xyz"), "cap");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->extension, c.extension) << c.name;
    EXPECT_EQ(file->kind, c.kind) << c.name;
    EXPECT_EQ(file->size, 3u);
    EXPECT_EQ(file->caption, "cap");
  }
  // A missing path fails with the system error, and a folder fails as not a regular file.
  auto missing = file_metadata(ws.root() / "nope.txt", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot inspect " + (ws.root() / "nope.txt").string() +
                                 ": No such file or directory (os error 2)");
  auto folder = file_metadata(ws.mkdir("folder"), std::nullopt);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "not a regular file: " + (ws.root() / "folder").string());
}

// Names compare in lowercase first, then by bytes: Z sorts as z after b.txt, and both names
// starting with byte 0xC3 come after every ASCII name, with 0x89 before 0xA9 in the second byte.
TEST(FilesListing, SortsByLowercaseThenBytes) {
  Names names{"b.txt", "a.txt", "A.txt", "\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", "Z"};
  sort_file_names(names);
  EXPECT_EQ(names, (Names{"A.txt", "a.txt", "b.txt", "Z", "\xC3\x89t\xC3\xA9.txt",
                          "\xC3\xA9t\xC3\xA9.txt"}));
}

TEST(FilesListing, EnsureComponentRefusesUnsafeNames) {
  // The last entry is built with an explicit length so its middle NUL is kept. Empty, dot,
  // dot-dot, either slash and NUL are refused, while "..." and a leading dot pass; the message is
  // "invalid " followed by the label passed in.
  const std::string_view bads[] = {"", ".", "..", "a/b", "a\\b", std::string_view("a\0b", 3)};
  for (std::string_view bad : bads) {
    auto r = ensure_component(bad, "file name");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "invalid file name");
  }
  EXPECT_TRUE(ensure_component("...", "file name").has_value());
  EXPECT_TRUE(ensure_component(".hidden", "file name").has_value());
}

// Unknown fields are ignored, null counts as absent, and the array form is read by position, [id,
// sections] for a box and [id, name, type] for a section, each with exactly that many elements.
// Repeated keys, wrong types and text after the document are refused.
TEST(FilesListing, TypedBoxDocumentIsReadStrictly) {
  struct Case {
    std::string text, outcome;
  };
  const Case cases[] = {
      {R"({"id": "b", "sections": [{"id": "s", "name": "N", "type": "drop", "x": 1}], "y": 2})",
       "b:s/N/drop"},
      {R"({"id": null, "sections": null})", "-"},
      {R"({"sections": [{"name": "N", "id": null}]})", "-:-/N/-"},
      {R"(["b", [["s", "N", null]]])", "b:s/N/-"},
      {R"({"id": "a", "id": "b"})", "duplicate field `id`"},
      {R"({"sections": [{"name": "A", "name": "B"}]})", "duplicate field `name`"},
      {R"({"id": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"sections": {}})", "invalid type: map, expected a sequence"},
      {R"({"sections": [1]})", "invalid type: integer `1`, expected struct SectionDocument"},
      {R"([])", "invalid length 0, expected struct BoxDocument with 2 elements"},
      {R"(["b"])", "invalid length 1, expected struct BoxDocument with 2 elements"},
      {R"({"sections": [["s"]]})",
       "invalid length 1, expected struct SectionDocument with 3 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct BoxDocument"},
  };
  for (const auto& c : cases) {
    auto doc = parse_box_document(c.text);
    std::string outcome;
    if (!doc) {
      outcome = doc.error();
    } else {
      // "-" stands for an absent field, so absent and empty values stay distinct in the outcome.
      outcome = doc->id.value_or("-");
      if (doc->sections) {
        for (const auto& s : *doc->sections) {
          outcome +=
              ":" + s.id.value_or("-") + "/" + s.name.value_or("-") + "/" + s.type.value_or("-");
        }
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
  EXPECT_FALSE(parse_box_document(R"({"id": "b"} x)").has_value());
}

}  // namespace
}  // namespace pelloria::files
