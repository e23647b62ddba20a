// The section reads of one call reuse its root listing; the answers must be the bytes the plain
// walk (a root listing per section read) gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/reader.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace_gen.hpp"

namespace pelloria::reader {
namespace {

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

}  // namespace
}  // namespace pelloria::reader
