/*
 * Tests the version tokens handed to agents. Canon builds JSON values whose text_form sorts object
 * keys by bytes and escapes strings. A token is "v:" plus the first 8 hex digits of the SHA-256 of
 * that text. Tasks, sections, links, pages and boxes each get a canonical object with a "kind"
 * key, so a token follows the fields its object covers. check compares a token an agent gives back
 * with the current one.
 */
#include "agent_version/agent_version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::agent_version {
namespace {

// Builds a task with the given id, text and subtasks; the expected texts show the other fields
// default to done false, an empty note and no photos.
tasks::TaskItem task(std::string id, std::string text, std::vector<tasks::TaskItem> subtasks = {}) {
  tasks::TaskItem t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.subtasks = std::move(subtasks);
  return t;
}

// The canonical text is 130 bytes long, and task_version is "v:" plus its first 8 SHA-256 hex
// digits, pinned both as a literal and by recomputing it.
TEST(AgentVersion, WorkedExampleTask) {
  const tasks::TaskItem milk = task("1b4e28ba-2fa1-4d3b-9e6a-5c0f3a7d8e21", "Buy milk");
  const std::string text = task_canon(milk).text_form();
  EXPECT_EQ(text, R"({"done":false,"id":"1b4e28ba-2fa1-4d3b-9e6a-5c0f3a7d8e21","kind":"task",)"
                  R"("note":"","photoNames":[],"subtasks":[],"text":"Buy milk"})");
  EXPECT_EQ(text.size(), 130u);
  EXPECT_EQ(task_version(milk), "v:5c6fafe3");
  EXPECT_EQ(task_version(milk), "v:" + sha256::hex(text).substr(0, 8));
}

TEST(AgentVersion, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Call \"Ann\"\nre: 5 \xE2\x82\xAC", "\"Call \\\"Ann\\\"\\nre: 5 \xE2\x82\xAC\""},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"/ \x7f \xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7f \xC3\xA9 \xF0\x9F\x98\x80\""},
      {"caf\xC3\xA9 cafe\xCC\x81", "\"caf\xC3\xA9 cafe\xCC\x81\""},  // no normalisation
      {"bad \xFF end", "\"bad \xEF\xBF\xBD end\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Canon::string(c.in).text_form(), c.out) << c.in;
  }
}

// Keys sort by byte value, and when a key is given twice the later value wins, so "b" ends up
// true.
TEST(AgentVersion, CanonValuesAndObjects) {
  EXPECT_EQ(Canon::null().text_form(), "null");
  EXPECT_EQ(Canon::boolean(true).text_form(), "true");
  EXPECT_EQ(Canon::array({}).text_form(), "[]");
  EXPECT_EQ(Canon::strings({"b", "a"}).text_form(), R"(["b","a"])");
  EXPECT_EQ(Canon::object({}).text_form(), "{}");
  // Byte order of the keys: uppercase before lowercase, multi-byte after ASCII.
  const Canon o = Canon::object({{"\xC3\xA9", Canon::null()},
                                 {"b", Canon::boolean(false)},
                                 {"B", Canon::null()},
                                 {"a", Canon::string("x")},
                                 {"b", Canon::boolean(true)}});
  EXPECT_EQ(o.text_form(), "{\"B\":null,\"a\":\"x\",\"b\":true,\"\xC3\xA9\":null}");
  // object adds a "kind" key, which sorts together with the rest.
  EXPECT_EQ(object("z", {{"a", Canon::null()}}).text_form(), R"({"a":null,"kind":"z"})");
}

// Subtasks are nested whole, so a task's text covers its entire subtree. photoNames keep their
// given order. task_ids walks depth first, listing a parent before its children and then the next
// sibling.
TEST(AgentVersion, TaskTreesNestAndCoverSubtrees) {
  tasks::TaskItem root = task("r", "root", {task("a", "A", {task("a1", "A1", {task("x", "X")})})});
  root.note = "n";
  root.photo_names = {"p2.jpg", "p1.jpg"};
  root.done = true;
  EXPECT_EQ(task_canon(root).text_form(),
            R"({"done":true,"id":"r","kind":"task","note":"n","photoNames":["p2.jpg","p1.jpg"],)"
            R"("subtasks":[{"done":false,"id":"a","kind":"task","note":"","photoNames":[],)"
            R"("subtasks":[{"done":false,"id":"a1","kind":"task","note":"","photoNames":[],)"
            R"("subtasks":[{"done":false,"id":"x","kind":"task","note":"","photoNames":[],)"
            R"("subtasks":[],"text":"X"}],"text":"A1"}],"text":"A"}],"text":"root"})");
  EXPECT_EQ(task_ids({root, task("s", "S")}), (std::vector<std::string>{"r", "a", "a1", "x", "s"}));
}

// Adding a child under G changes the versions of G, C1 and P, whose texts contain it, but not
// those of C2 or Q.
TEST(AgentVersion, NewSubtaskChangesAncestorsNotSiblings) {
  std::vector<tasks::TaskItem> list = {
      task("p", "P", {task("c1", "C1", {task("g", "G")}), task("c2", "C2")}), task("q", "Q")};
  auto versions = [&] {
    return std::vector<std::string>{task_version(list[0]), task_version(list[0].subtasks[0]),
                                    task_version(list[0].subtasks[0].subtasks[0]),
                                    task_version(list[0].subtasks[1]), task_version(list[1])};
  };
  const auto before = versions();
  list[0].subtasks[0].subtasks[0].subtasks.push_back(task("new", "N"));
  const auto after = versions();
  EXPECT_NE(after[0], before[0]);  // P
  EXPECT_NE(after[1], before[1]);  // C1
  EXPECT_NE(after[2], before[2]);  // G, the new subtask's parent
  EXPECT_EQ(after[3], before[3]);  // C2, a sibling of an ancestor
  EXPECT_EQ(after[4], before[4]);  // Q
}

// members are sorted and deduplicated before encoding, so {"b","a","b"} and {"a","b"} give the
// same token. An empty list encodes as [] and null as null, and the two tokens differ.
TEST(AgentVersion, SectionMembersSortedUniqueOrNull) {
  SectionInventory s{"s1", "tasks", "Tasks", std::vector<std::string>{"b", "a", "b"}};
  EXPECT_EQ(section_canon(s).text_form(),
            R"({"id":"s1","kind":"section","members":["a","b"],"name":"Tasks","type":"tasks"})");
  const std::string sorted = section_version(s);
  s.members = std::vector<std::string>{"a", "b"};
  EXPECT_EQ(section_version(s), sorted);

  s.members = std::vector<std::string>{};
  EXPECT_EQ(section_canon(s).text_form(),
            R"({"id":"s1","kind":"section","members":[],"name":"Tasks","type":"tasks"})");
  const std::string empty = section_version(s);
  s.members = std::nullopt;
  EXPECT_EQ(section_canon(s).text_form(),
            R"({"id":"s1","kind":"section","members":null,"name":"Tasks","type":"tasks"})");
  EXPECT_NE(section_version(s), empty);
}

// The section token covers the sorted set of all task ids in the tree, so swapping top-level tasks
// keeps it, while adding b1 changes it.
TEST(AgentVersion, SwappingTasksKeepsSectionToken) {
  std::vector<tasks::TaskItem> list = {task("a", "A", {task("a1", "A1")}), task("b", "B")};
  const SectionInventory before{"s", "tasks", "T", task_ids(list)};
  std::swap(list[0], list[1]);
  const SectionInventory after{"s", "tasks", "T", task_ids(list)};
  EXPECT_EQ(section_version(before), section_version(after));
  list[0].subtasks.push_back(task("b1", "B1"));
  EXPECT_NE(section_version(SectionInventory{"s", "tasks", "T", task_ids(list)}),
            section_version(before));
}

// Each field of a link counts toward its token. A page token covers the exact body, so a trailing
// newline changes it.
TEST(AgentVersion, LinksAndPages) {
  EXPECT_NE(link_version("1", "https://a.example", "A"),
            link_version("1", "https://a.example", "B"));
  EXPECT_NE(link_version("1", "https://a.example", ""), link_version("2", "https://a.example", ""));
  EXPECT_EQ(link_version("1", "u", ""), token_of(Canon::object({{"id", Canon::string("1")},
                                                                {"kind", Canon::string("link")},
                                                                {"title", Canon::string("")},
                                                                {"url", Canon::string("u")}})));
  EXPECT_EQ(page_version("# Same"), page_version("# Same"));
  EXPECT_EQ(
      page_version("body"),
      token_of(Canon::object({{"body", Canon::string("body")}, {"kind", Canon::string("page")}})));
  EXPECT_NE(page_version("body"), page_version("body\n"));
}

// box_version sorts sections by id, so "a-id" comes first in expected and the listed order does
// not matter. archived, an empty group versus none, the name and any section's members each change
// the token.
TEST(AgentVersion, BoxTokenCoversGroupArchiveAndSectionSet) {
  const std::vector<SectionInventory> sections = {
      {"b-id", "drop", "Files", std::vector<std::string>{"x.txt"}},
      {"a-id", "tasks", "Tasks", std::vector<std::string>{}},
  };
  const std::string base = box_version("box", "Box", std::nullopt, false, sections);
  // Listed order of the sections does not matter.
  EXPECT_EQ(box_version("box", "Box", std::nullopt, false, {sections[1], sections[0]}), base);
  EXPECT_NE(box_version("box", "Box", std::nullopt, true, sections), base);
  EXPECT_NE(box_version("box", "Box", std::string(), false, sections), base);  // "" is not null
  EXPECT_NE(box_version("box", "Box 2", std::nullopt, false, sections), base);
  std::vector<SectionInventory> renamed = sections;
  renamed[0].members = std::vector<std::string>{"y.txt"};
  EXPECT_NE(box_version("box", "Box", std::nullopt, false, renamed), base);

  const Canon expected = object(
      "box",
      {{"archived", Canon::boolean(false)},
       {"group", Canon::null()},
       {"id", Canon::string("box")},
       {"name", Canon::string("Box")},
       {"sections", Canon::array({section_canon(sections[1]), section_canon(sections[0])})}});
  EXPECT_EQ(base, token_of(expected));
  EXPECT_EQ(expected.text_form().substr(0, 36), R"({"archived":false,"group":null,"id":)");
}

// Sections with the same id keep their listed order, so swapping them changes the token.
TEST(AgentVersion, BoxSectionsWithEqualIdsKeepListedOrder) {
  const SectionInventory one{"same", "tasks", "One", std::vector<std::string>{}};
  const SectionInventory two{"same", "links", "Two", std::vector<std::string>{}};
  EXPECT_NE(box_version("b", "B", std::nullopt, false, {one, two}),
            box_version("b", "B", std::nullopt, false, {two, one}));
}

// check trims whitespace, including the ideographic space, and accepts an optional "v:" prefix in
// either case. It then requires exactly 8 ASCII hex digits in either case. A match is current, any
// other well-formed token is changed, and anything else is malformed.
TEST(AgentVersion, CheckTable) {
  const std::string current = "v:0a1b2c3d";
  struct Case {
    std::string given;
    VersionCheck want;
  };
  const std::vector<Case> cases = {
      {"v:0a1b2c3d", VersionCheck::current},
      {"0a1b2c3d", VersionCheck::current},
      {"V:0A1B2C3D", VersionCheck::current},
      {"v:0A1b2C3d", VersionCheck::current},
      {"  v:0a1b2c3d\n", VersionCheck::current},
      {"\t\r\n0a1b2c3d \xE3\x80\x80", VersionCheck::current},  // ideographic space
      {"v:0a1b2c3e", VersionCheck::changed},
      {"ffffffff", VersionCheck::changed},
      {"", VersionCheck::malformed},
      {"   ", VersionCheck::malformed},
      {"v:", VersionCheck::malformed},
      {"v:0a1b2c3", VersionCheck::malformed},
      {"v:0a1b2c3d4", VersionCheck::malformed},
      {"v:v:0a1b2c3d", VersionCheck::malformed},
      {"v: 0a1b2c3d", VersionCheck::malformed},
      {"0x0a1b2c3d", VersionCheck::malformed},
      {"v:0x0a1b2c", VersionCheck::malformed},
      {"v:0a1b2c3g", VersionCheck::malformed},
      {"v;0a1b2c3d", VersionCheck::malformed},
      {"v:\xEF\xBC\x90"
       "a1b2c3d",
       VersionCheck::malformed},  // full-width digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.given, current), c.want) << '"' << c.given << '"';
  }
}

}  // namespace
}  // namespace pelloria::agent_version
