// The section reads of one call reuse its root listing; the answers must be the bytes the plain
// walk (a root listing per section read) gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reader/reader.hpp"
#include "reader/sections.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace_gen.hpp"

namespace pelloria::reader {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> pages(const auto& read) {
  std::vector<std::string> out;
  for (std::uint64_t offset = 0;;) {
    auto page = read(offset);
    EXPECT_TRUE(page) << page.error();
    if (!page) break;
    out.push_back(*page);
    const std::string key = "Call again with offset = ";
    const auto at = page->rfind(key);
    if (at == std::string::npos) break;
    offset = std::stoull(page->substr(at + key.size()));
  }
  return out;
}

TEST(RootListing, AnswersEqualThePlainWalk) {
  testing::TempWorkspace ws;
  ASSERT_TRUE(bench::generate_workspace(ws.root(), {.boxes = 24, .seed = 7, .rare_every = 5}));
  // Odd folders: a second folder with an existing box's id, a damaged box, a folder without a
  // box document, a link to a box folder.
  const std::string first = ws.read("box-00003/box.json");
  ws.write("box-00002-copy/box.json", first);
  ws.write("box-00004/box.json", "{");
  ws.mkdir("loose");
  ws.symlink("zz-link", ws.root() / "box-00005");

  for (bool archived : {false, true}) {
    EXPECT_EQ(
        pages([&](std::uint64_t o) { return list_boxes(ws.root(), archived, o, RootReads::once); }),
        pages([&](std::uint64_t o) {
          return list_boxes(ws.root(), archived, o, RootReads::per_read);
        }));
  }
  const std::optional<std::string> groups[] = {std::nullopt, std::string("work")};
  for (const char* query : {"zanzibarquux", "прораб", "e"}) {
    for (const auto& group : groups) {
      SCOPED_TRACE(query);
      const auto once = pages([&](std::uint64_t o) {
        return search(ws.root(), query, group, true, o, RootReads::once);
      });
      const auto walk = pages([&](std::uint64_t o) {
        return search(ws.root(), query, group, true, o, RootReads::per_read);
      });
      EXPECT_EQ(once, walk);
      EXPECT_FALSE(once.empty());
    }
  }
}

// The section reads of one call take the box documents and the canonical root from the call's
// listing, and run on several threads; each odd folder below takes another branch of that reuse.
// Every answer must still be the bytes of the plain sequential walk, which reads each box
// document again and resolves every path for each section.
TEST(RootListing, ReusedDocumentsAndThreadsAnswerAsThePlainSequentialWalk) {
  testing::TempWorkspace ws;
  ASSERT_TRUE(bench::generate_workspace(ws.root(), {.boxes = 12, .seed = 11, .rare_every = 4}));
  // Not box folders: a box.json that is a folder, one that is a link to another box's.
  fs::remove(ws.root() / "box-00006/box.json");
  ws.mkdir("box-00006/box.json");
  fs::remove(ws.root() / "box-00007/box.json");
  ws.symlink("box-00007/box.json", ws.root() / "box-00008/box.json");
  // Damaged: invalid UTF-8 in a string.
  ws.write("box-00009/box.json", "{\"id\":\"x\",\"name\":\"bad \xff\",\"sections\":[]}");
  // A box whose first entry of a section id has no name (the store finds that entry, the listing
  // skips it), a files section that is a link to a folder, a notes section that is a file, a
  // links file that is a link, and a files section with a link among its files.
  ws.write("box-odd/box.json",
           "{\"id\":\"odd\",\"name\":\"Odd zanzibarquux\",\"sections\":["
           "{\"id\":\"t\",\"type\":\"tasks\"},"
           "{\"id\":\"t\",\"name\":\"Tasks\",\"type\":\"tasks\"},"
           "{\"id\":\"f\",\"name\":\"Linked\",\"type\":\"drop\"},"
           "{\"id\":\"n\",\"name\":\"Pages\",\"type\":\"notes\"},"
           "{\"id\":\"l\",\"name\":\"Links\",\"type\":\"links\"},"
           "{\"id\":\"g\",\"name\":\"Files\",\"type\":\"drop\"}]}");
  ws.write("box-odd/Tasks.json", "[]");
  ws.symlink("box-odd/Linked", ws.root() / "box-00001/Files");
  ws.write("box-odd/Pages", "not a folder");
  ws.symlink("box-odd/Links.json", ws.root() / "box-00002/Links.json");
  ws.write("box-odd/Files/zanzibarquux.txt", "x");
  ws.symlink("box-odd/Files/zanzibarquux-link.txt", ws.root() / "box-odd/Files/zanzibarquux.txt");
  // Repeated keys, where the last counts: the id, the sections list, a section's type and name.
  ws.write("box-repeated/box.json",
           "{\"id\":\"first\",\"id\":\"repeated\",\"name\":\"Repeated zanzibarquux\","
           "\"sections\":[{\"id\":\"x\",\"name\":\"Gone\",\"type\":\"tasks\"}],"
           "\"sections\":[{\"id\":\"t\",\"name\":\"Later\",\"type\":\"notes\","
           "\"type\":\"tasks\",\"name\":\"Tasks\"}]}");
  ws.write("box-repeated/Tasks.json",
           "[{\"id\":\"4c567f81-955b-4f6b-9a1b-0a1b2c3d4e5f\",\"text\":\"zanzibarquux\","
           "\"done\":false}]");
  // A folder named Inbox is never a box, but a store's walk reads its box.json.
  ws.write("Inbox/box.json", "{\"id\":\"inbox-box\",\"name\":\"Inbox box\",\"sections\":[]}");

  // The root as given, and spelled with a detour: the files paths show the canonical root.
  ws.mkdir("sub");
  for (const fs::path& root : {ws.root(), ws.root() / "sub" / ".."}) {
    SCOPED_TRACE(root.string());
    for (bool archived : {false, true}) {
      const auto walk = pages(
          [&](std::uint64_t o) { return list_boxes(root, archived, o, RootReads::per_read, 1); });
      for (unsigned threads : {1U, 8U}) {
        EXPECT_EQ(pages([&](std::uint64_t o) {
                    return list_boxes(root, archived, o, RootReads::once, threads);
                  }),
                  walk);
      }
    }
    const std::optional<std::string> groups[] = {std::nullopt, std::string("work")};
    for (const char* query : {"zanzibarquux", "e", "odd"}) {
      for (const auto& group : groups) {
        SCOPED_TRACE(query);
        const auto walk = pages([&](std::uint64_t o) {
          return search(root, query, group, true, o, RootReads::per_read, 1);
        });
        for (unsigned threads : {1U, 8U}) {
          EXPECT_EQ(pages([&](std::uint64_t o) {
                      return search(root, query, group, true, o, RootReads::once, threads);
                    }),
                    walk);
        }
      }
    }
  }
  // The odd sections were read, and failed where they should.
  const auto odd = search(ws.root(), "zanzibarquux", std::nullopt, true, 0, RootReads::once, 8);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_NE(odd->find("Odd zanzibarquux / Files: file zanzibarquux.txt"), std::string::npos)
      << *odd;
  EXPECT_NE(odd->find("Could not search these sections:"), std::string::npos) << *odd;
  EXPECT_NE(odd->find("- Odd zanzibarquux / Tasks: task section has no name\n"), std::string::npos)
      << *odd;
  EXPECT_EQ(odd->find("zanzibarquux-link"), std::string::npos) << *odd;
  EXPECT_NE(odd->find("Repeated zanzibarquux / Tasks"), std::string::npos) << *odd;
}

// A workspace root reached through a link: every section read refuses it, with or without the
// listing's reuse.
TEST(RootListing, LinkedRootFailsEachSectionAsThePlainWalk) {
  testing::TempWorkspace ws;
  ASSERT_TRUE(bench::generate_workspace(ws.root(), {.boxes = 4, .seed = 3, .rare_every = 1}));
  const fs::path linked = ws.symlink("../linked-root", ws.root());
  const auto once = search(linked, "zanzibarquux", std::nullopt, true, 0, RootReads::once, 4);
  const auto walk = search(linked, "zanzibarquux", std::nullopt, true, 0, RootReads::per_read, 1);
  ASSERT_TRUE(once) << once.error();
  ASSERT_TRUE(walk) << walk.error();
  EXPECT_EQ(*once, *walk);
  EXPECT_NE(once->find("workspace is not a safe directory"), std::string::npos) << *once;
  EXPECT_EQ(list_boxes(linked, true, 0, RootReads::once, 4),
            list_boxes(linked, true, 0, RootReads::per_read, 1));
}

}  // namespace
}  // namespace pelloria::reader
