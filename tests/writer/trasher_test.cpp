/*
 * Tests Trasher, a copyable callable that moves a path and returns either where the path landed or
 * an error message. system() gives the mover that uses the Trash, and a custom mover can be passed
 * in instead. Copies of a Trasher call that same mover.
 */
#include "writer/trasher.hpp"

#include <gtest/gtest.h>

#include "support/workspace_fixture.hpp"

namespace pelloria::writer {
namespace {

using testing::TempWorkspace;

TEST(Trasher, SystemMovesToTheTrashAndPassesMessagesThrough) {
  TempWorkspace ws;
  const Trasher trasher = Trasher::system();
  const Trasher copy = trasher;
  ws.write("Box/Plan.json", "[]");
  auto landed = copy(ws.root() / "Box" / "Plan.json");
  ASSERT_TRUE(landed.has_value()) << landed.error();
  EXPECT_EQ(*landed, ws.trash_files() / "Plan.json");
  EXPECT_FALSE(ws.exists("Box/Plan.json"));

  // Moving a path that no longer exists fails, and the message names the path and carries the OS
  // error text with its number.
  auto again = trasher(ws.root() / "Box" / "Plan.json");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "cannot move " + (ws.root() / "Box" / "Plan.json").string() +
                               " to the Trash: No such file or directory (os error 2)");
}

TEST(Trasher, CopiesShareOneMover) {
  // A stateful mover shows whether copies call the same instance.
  Trasher trasher([n = 0](const std::filesystem::path& p) mutable -> Result<std::filesystem::path> {
    return std::filesystem::path("/trash") / (p.filename().string() + "." + std::to_string(++n));
  });
  Trasher copy = trasher;
  EXPECT_EQ(copy("/a/x").value(), "/trash/x.1");
  EXPECT_EQ(trasher("/a/y").value(), "/trash/y.2");
}

}  // namespace
}  // namespace pelloria::writer
