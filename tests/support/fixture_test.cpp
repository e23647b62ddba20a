/*
 * Checks that a TempWorkspace points HOME at its own folder, that box() writes box.json with
 * sorted keys and escaped quotes, and that its base folder is gone after destruction.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/workspace_fixture.hpp"

namespace pelloria::testing {
namespace {

TEST(TempWorkspace, GivesEachTestItsOwnHomeAndCleansUp) {
  fs::path base;
  {
    TempWorkspace ws;
    base = ws.base();
    EXPECT_EQ(std::string(getenv("HOME")), ws.home().string());
    ws.box("Plan", "b1", "Plan \"x\"", {{"s1", "Tasks", "tasks"}});
    EXPECT_EQ(ws.read("Plan/box.json"),
              "{\"archived\":false,\"id\":\"b1\",\"name\":\"Plan \\\"x\\\"\",\"sections\":[{"
              "\"createdAt\":0.5,\"id\":\"s1\",\"name\":\"Tasks\",\"type\":\"tasks\"}],"
              "\"version\":3}");
  }
  EXPECT_FALSE(fs::exists(base));
}

}  // namespace
}  // namespace pelloria::testing
