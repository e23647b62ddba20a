/*
 * Checks each agent delete (task, link, note page, section, box) against the fixture workspace:
 * the plan it returns, what it moved to the Trash, the undo record it builds, and the refusals
 * that leave the files as they were. Each successful call is given a version token read just
 * before it. Refusals are given a stale token, the wrong section kind, a malformed or unknown id,
 * or a mover that fails. After each refusal the test re-reads the stores to show nothing changed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "agent_write/delete_fixture.hpp"
#include "base/fsx.hpp"
#include "base/json.hpp"
#include "trash/trash.hpp"

namespace pelloria::agent_write {
namespace {

using namespace delete_testing;

using Deletes = DeleteFixture;

// The one message every delete gives when the write lock is not held.
const std::string LOCK = "internal error: the workspace write lock is not held";

TEST_F(Deletes, EveryDeleteNeedsTheLock) {
  guard_.reset();
  // Every argument here is empty, yet the lock message is what comes back: the lock is checked
  // before any argument.
  EXPECT_EQ(delete_task(ws.root(), "", "", "", "").error(), LOCK);
  EXPECT_EQ(delete_link(ws.root(), "Home", "Links", L1, "").error(), LOCK);
  EXPECT_EQ(delete_note_page(ws.root(), "Home", "Notes", "legacy", "", trash).error(), LOCK);
  EXPECT_EQ(delete_section(ws.root(), "Home", "Files", "", trash).error(), LOCK);
  EXPECT_EQ(delete_box(ws.root(), "Home", "", trash).error(), LOCK);
  // The refused section delete left the folder in place.
  EXPECT_TRUE(ws.exists("Home/Files"));
}

TEST_F(Deletes, TaskWithItsSubtree) {
  // The lowercase box and section names and the whitespace around the id still resolve, showing
  // that the names are matched without regard to case and the id is trimmed.
  auto deleted = delete_task(ws.root(), "home", "tasks", " " + tid("C") + "\t", task_token("C"));
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  const DeletePlan& plan = deleted->plan;
  EXPECT_EQ(plan.id, tid("C"));
  EXPECT_EQ(plan.label, "C");
  EXPECT_EQ(plan.box_id, "box-1");
  EXPECT_EQ(plan.box_name, "Home");
  EXPECT_EQ(plan.section_id, "sec-t");
  EXPECT_EQ(plan.section_name, "Tasks");
  EXPECT_EQ(plan.section_kind, "tasks");
  EXPECT_EQ(plan.kind, VersionKind::task);
  // Only E is counted: D is C's sibling, not part of C's subtree.
  EXPECT_EQ(plan.contents, (ContentCounts{.subtasks = 1}));
  EXPECT_TRUE(deleted->trashed.empty());
  EXPECT_EQ(shape(stored_tasks()), "A[D],B");

  const auto& record = std::get<Undo::Task>(deleted->undo.record);
  EXPECT_EQ(record.box_id, "box-1");
  EXPECT_EQ(record.section_id, "sec-t");
  // C was A's first child, so the record holds A as its parent and index 0. That is enough to put
  // C back in the same place.
  EXPECT_EQ(record.parent_id, tid("A"));
  EXPECT_EQ(record.index, 0u);
  EXPECT_EQ(shape({record.task}), "C[E]");

  auto top = delete_task(ws.root(), "box-1", "sec-t", tid("B"), task_token("B"));
  ASSERT_TRUE(top.has_value()) << top.error();
  const auto& top_record = std::get<Undo::Task>(top->undo.record);
  EXPECT_EQ(top_record.parent_id, std::nullopt);
  // B is a top-level task that came after A, so it has no parent and index 1. The serialized
  // record writes that missing parent as JSON null.
  EXPECT_EQ(top_record.index, 1u);
  EXPECT_NE(top->undo.serialize().find("\"parent_id\": null"), std::string::npos);
}

TEST_F(Deletes, TaskRefusals) {
  const std::string a = task_token("A");
  // The box "nowhere" does not exist, yet the complaint is about the blank id: the id is checked
  // before the box is looked up.
  EXPECT_EQ(delete_task(ws.root(), "nowhere", "x", " \n", a).error(),
            "task_id is empty; pass the id that read_section prints");
  EXPECT_EQ(delete_task(ws.root(), "Home", "Tasks", "Z", a).error(),
            "task not found: Z; pass the id of a task in this section (read_section shows it)");
  // The section exists but holds files, so it is refused by kind before the task is searched for.
  EXPECT_EQ(delete_task(ws.root(), "Home", "Files", tid("A"), a).error(),
            "section \"Files\" in box \"Home\" is a files section, not tasks");
  // The desktop app added a subtask since the agent's read.
  save_tasks({item("A", {item("C", {item("E")}), item("D"), item("N")}), item("B")});
  // Adding N changed A's subtree, so the token read before no longer matches A.
  EXPECT_EQ(delete_task(ws.root(), "Home", "Tasks", tid("A"), a).error(),
            "the task " + tid("A") +
                " changed since you read it; read it again with read_section and retry with its "
                "new version. Nothing was deleted.");
  // The refused delete left the whole tree, N included, in place.
  EXPECT_EQ(shape(stored_tasks()), "A[C[E],D,N],B");
}

TEST_F(Deletes, Link) {
  auto listed = links::load_section_links(ws.root(), "box-1", "sec-l");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  const links::LinkItem& stored = (*listed)[1];
  ASSERT_EQ(stored.id, L2);
  // The token is built from the stored id, url and title of L2, the second link added.
  const std::string token = agent_version::link_version(stored.id, stored.url, stored.title);
  // A title of blanks counts as none: the address labels it.
  auto deleted = delete_link(ws.root(), "Home", "Links", std::string(" ") + L2, token);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(deleted->plan.label, "https://example.com/two");
  EXPECT_EQ(deleted->plan.kind, VersionKind::link);
  EXPECT_EQ(deleted->plan.section_kind, "links");
  EXPECT_EQ(link_ids(), L1);
  const auto& record = std::get<Undo::Link>(deleted->undo.record);
  EXPECT_EQ(record.link.index, 1u);
  // The record keeps the link's position and its full stored document, so a restore can put it
  // back where it was.
  EXPECT_EQ(record.link.document["id"], L2);

  // A malformed id is refused before the box is looked up, just as with tasks.
  EXPECT_EQ(delete_link(ws.root(), "nowhere", "x", "not-a-uuid", token).error(),
            "invalid link id: not-a-uuid");
  std::string upper = L1;
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The same UUID in uppercase is not found, so link ids are compared exactly. The not-found check
  // comes before the token check.
  EXPECT_EQ(delete_link(ws.root(), "Home", "Links", upper, token).error(),
            "link not found: " + upper +
                "; pass the id of a link in this section (read_section shows it)");
}

TEST_F(Deletes, NotePage) {
  const std::string body = "\n   \n  First line of the page  \nmore";
  auto deleted =
      delete_note_page(ws.root(), "Home", "Notes", P1, agent_version::page_version(body), trash);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(deleted->plan.label, "First line of the page");
  EXPECT_EQ(deleted->plan.kind, VersionKind::note_page);
  EXPECT_EQ(page_ids(), P2);
  ASSERT_EQ(deleted->trashed.size(), 1u);
  EXPECT_TRUE(pelloria::trash::is_in_trash(deleted->trashed[0]));
  // The page file itself goes to the Trash, as a real file and not a link.
  EXPECT_TRUE(fsx::is_real_file(deleted->trashed[0]));
  const auto& record = std::get<Undo::NotePage>(deleted->undo.record);
  EXPECT_EQ(record.page.page_id, P1);
  EXPECT_EQ(record.page.body, body);
  // P1 is at index 0, matching the order the not-found message below lists the pages in.
  EXPECT_EQ(record.page.index, 0u);
  // Where the copy landed is the reply's to tell; the record only brings the page back.
  auto written = json::parse_node(deleted->undo.serialize());
  ASSERT_TRUE(written.has_value()) << written.error();
  std::vector<std::string> keys;
  for (const auto& member : written->members)
    keys.push_back(member.first);
  // The serialized record has exactly these four top-level keys, in this order, and none of them
  // is a Trash path.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "box_id", "section_id", "page"}));
}

TEST_F(Deletes, NotePageRefusals) {
  // Refused before the box is looked up.
  EXPECT_EQ(delete_note_page(ws.root(), "nowhere", "x", " legacy ", "", trash).error(),
            "this notes section is still in the old one-file format; the app converts it when "
            "the section is opened, so open the section in the app first");
  // "legacy" is accepted only as the old-format marker. Any other id that is not a UUID is
  // refused.
  EXPECT_EQ(delete_note_page(ws.root(), "nowhere", "x", "page-1", "", trash).error(),
            "invalid note page id: page-1");
  const std::string other = "cccccccc-0000-4000-8000-000000000003";
  // An unknown page id gets an error listing the ids that do exist, so the caller can pick a valid
  // one.
  EXPECT_EQ(delete_note_page(ws.root(), "Home", "Notes", other, "v:00000000", trash).error(),
            "note page not found: " + other + "; pages: " + P1 + ", " + P2);
  // A token that matches no body is reported as a change since the page was read.
  EXPECT_EQ(delete_note_page(ws.root(), "Home", "Notes", P2, "v:00000000", trash).error(),
            "the note page " + std::string(P2) +
                " changed since you read it; read it again with read_note and retry with its "
                "new version. Nothing was deleted.");
  // A failing mover leaves the page where it is.
  const Mover refuse = [](const fs::path&) -> Result<fs::path> { return fail("no Trash here"); };
  auto refused = delete_note_page(ws.root(), "Home", "Notes", P2,
                                  agent_version::page_version("Second page"), refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("no Trash here"), std::string::npos) << refused.error();
  EXPECT_EQ(page_ids(), std::string(P1) + "," + P2);
}

TEST(PageLabel, FirstNonBlankLineCut) {
  EXPECT_EQ(page_label(""), "");
  EXPECT_EQ(page_label(" \n\t\n"), "");
  EXPECT_EQ(page_label("\n\n  Title  \nbody"), "Title");
  // 299 ASCII characters followed by two two-byte é characters.
  const std::string long_line = std::string(299, 'x') + "éé";
  // The label keeps 299 x and one é, 300 characters, and drops the second é whole rather than
  // splitting its bytes.
  EXPECT_EQ(page_label("\n" + long_line), std::string(299, 'x') + "é");
}

TEST_F(Deletes, FilesSectionGoesToTheTrash) {
  auto deleted =
      delete_section(ws.root(), "Home", "files", section_version("box-1", "sec-f"), trash);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  const DeletePlan& plan = deleted->plan;
  EXPECT_EQ(plan.id, "sec-f");
  EXPECT_EQ(plan.label, "Files");
  EXPECT_EQ(plan.section_kind, "drop");
  EXPECT_EQ(plan.kind, VersionKind::section);
  // Only a.txt and b.txt are counted.
  EXPECT_EQ(plan.contents, (ContentCounts{.files = 2}));
  EXPECT_EQ(section_names("box-1"), "Tasks,Notes,Links");
  EXPECT_FALSE(ws.exists("Home/Files"));

  ASSERT_EQ(deleted->trashed.size(), 1u);
  // The whole section folder is moved as one entry under its own name inside the test's Trash.
  EXPECT_EQ(deleted->trashed[0], ws.trash_files() / "Files");
  EXPECT_TRUE(fsx::is_real_dir(deleted->trashed[0]));
  const auto& record = std::get<Undo::Section>(deleted->undo.record);
  ASSERT_EQ(record.receipt.artifacts.size(), 1u);
  EXPECT_EQ(record.receipt.artifacts[0].trashed, deleted->trashed[0].string());
  ASSERT_EQ(record.trashed_ids.size(), 1u);
  // The record keeps both the Trash path in its receipt and an id of the moved item, read with
  // `file_id_of`.
  EXPECT_EQ(record.trashed_ids[0], file_id_of(deleted->trashed[0]));
  EXPECT_EQ(deleted->undo.deleted_section_id(), "sec-f");
}

TEST_F(Deletes, SectionWithoutFilesAndUnreadableCounts) {
  // A links section whose file is broken counts as one unreadable section.
  ws.write("Home/Links.json", "{broken");
  auto deleted =
      delete_section(ws.root(), "Home", "Links", section_version("box-1", "sec-l"), trash);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(deleted->plan.contents, (ContentCounts{.unreadable_sections = 1}));
  // The links file is still moved to the Trash even though it could not be read.
  ASSERT_EQ(deleted->trashed.size(), 1u);

  ws.box("Bare", "box-3", "Bare", {{"s1", "One", "tasks"}, {"s2", "Two", "notes"}});
  // The box "Bare" was created without writing any files for its sections, so deleting section
  // "One" has nothing to move.
  auto bare = delete_section(ws.root(), "Bare", "One", section_version("box-3", "s1"), trash);
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_TRUE(bare->trashed.empty());
  EXPECT_TRUE(std::get<Undo::Section>(bare->undo.record).trashed_ids.empty());
}

TEST_F(Deletes, SectionRefusals) {
  // "Solo" has a single section, and that section is refused even with a current token.
  EXPECT_EQ(
      delete_section(ws.root(), "Solo", "Only", section_version("box-2", "sec-s"), trash).error(),
      "the last section cannot be deleted: box \"Solo\" needs at least one section (delete "
      "the whole box instead)");
  // The token is read before archiving so that the only reason for the refusal is the archived
  // flag.
  const std::string files = section_version("box-1", "sec-f");
  archive("Home");
  EXPECT_EQ(delete_section(ws.root(), "Home", "Files", files, trash).error(),
            "box \"Home\" is archived; restore it in the app before adding to it");
  EXPECT_TRUE(ws.exists("Home/Files"));
}

TEST_F(Deletes, BoxEvenWhenArchived) {
  archive("Home");
  // A box delete goes ahead even though the box is archived, unlike the section delete above.
  auto deleted = delete_box(ws.root(), "home", box_version("box-1"), trash);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  const DeletePlan& plan = deleted->plan;
  EXPECT_EQ(plan.id, "box-1");
  EXPECT_EQ(plan.label, "Home");
  // A box plan has no section fields.
  EXPECT_EQ(plan.section_id, std::nullopt);
  EXPECT_EQ(plan.section_kind, std::nullopt);
  EXPECT_EQ(plan.kind, VersionKind::box);
  EXPECT_FALSE(ws.exists("Home"));
  ASSERT_EQ(deleted->trashed.size(), 1u);
  EXPECT_EQ(deleted->trashed[0], ws.trash_files() / "Home");
  const auto& record = std::get<Undo::Box>(deleted->undo.record);
  EXPECT_EQ(record.box_id, "box-1");
  // The record keeps where the folder was and where it went in the Trash.
  EXPECT_EQ(fs::path(record.original).filename(), "Home");
  EXPECT_EQ(record.trashed, deleted->trashed[0].string());
}

TEST_F(Deletes, BoxContents) {
  ws.box("Mixed", "box-3", "Mixed",
         {{"m-t", "Tasks", "tasks"},
          {"m-l", "Links", "links"},
          {"m-f", "Files", "drop"},
          {"m-x", "Board", "board"}});
  // Copying Home's stored files gives five tasks (A, C, E, D, B), subtasks included, and Home's
  // two links.
  ws.write("Mixed/Tasks.json", ws.read("Home/Tasks.json"));
  ws.write("Mixed/Links.json", ws.read("Home/Links.json"));
  ws.write("Mixed/Files/one.txt", "1");
  auto deleted = delete_box(ws.root(), "Mixed", box_version("box-3"), trash);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  // A section of a type other than the four counts as unreadable.
  EXPECT_EQ(
      deleted->plan.contents,
      (ContentCounts{.tasks = 5, .links = 2, .files = 1, .sections = 4, .unreadable_sections = 1}));
}

TEST_F(Deletes, BoxRefusals) {
  // A token that matches no version of "Solo" is refused before anything is moved.
  EXPECT_EQ(delete_box(ws.root(), "Solo", "v:00000000", trash).error(),
            "the box box-2 changed since you read it; read it again with list_boxes and retry "
            "with its new version. Nothing was deleted.");
  // A mover that says it moved the folder but gives no place: the store notices it is still
  // there.
  const Mover keeps = [](const fs::path& p) -> Result<fs::path> { return p; };
  // The mover reports success by returning the same path, so the folder is still there. The delete
  // checks for this and fails.
  EXPECT_EQ(delete_box(ws.root(), "Solo", box_version("box-2"), keeps).error(),
            "box directory still exists after deletion");
  EXPECT_TRUE(ws.exists("Solo/box.json"));
}

}  // namespace
}  // namespace pelloria::agent_write
