/*
 * Tests the lookup layer that agent writes go through: whitespace and Unicode case folding,
 * finding boxes and sections by id or folded name, archived and damaged checks, version-token
 * checks, and resolving a box and section from a workspace folder on disk. Every lookup returns a
 * Result whose error text is compared verbatim, so these tests pin the exact messages the agent
 * sees. The ResolveTarget fixture builds a workspace with one good box, one box.json that does not
 * parse, one archived box without a name and one named archived box, so the order of refusals can
 * be observed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_write/agent_write_internal.hpp"
#include "support/workspace_fixture.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::agent_write {
namespace {

// Sets only id, name and sections; archived and damaged keep their defaults, which Writability
// shows leave a box writable until a test flips them.
workspace::BoxMeta meta(std::string id, std::string name,
                        std::vector<workspace::Section> sections = {}) {
  workspace::BoxMeta b;
  b.id = std::move(id);
  b.name = std::move(name);
  b.sections = std::move(sections);
  return b;
}

// The kind is the stored type string; "drop" is shown as "files" in listings and kind errors, as
// SectionLookup checks.
workspace::Section sec(std::string id, std::string name, std::string kind, bool hidden = false) {
  workspace::Section s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.kind = std::move(kind);
  s.hidden = hidden;
  return s;
}

// Turns a lookup into one string, the found item's id or the error prefixed with "error: ", so one
// table of cases can cover both successes and refusals.
std::string found_id(const Result<const workspace::BoxMeta*>& r) {
  return r ? (*r)->id : "error: " + r.error();
}

std::string found_id(const Result<const workspace::Section*>& r) {
  return r ? (*r)->id : "error: " + r.error();
}

TEST(Resolve, FoldAndSameName) {
  // Folding trims both ends, turns any run of spaces, tabs and newlines into one space, and
  // lowercases.
  EXPECT_EQ(fold("  My \t\n Project  "), "my project");
  EXPECT_EQ(fold("\xEF\xBC\xAD\xEF\xBD\x99"), "my");  // full-width Ｍｙ
  EXPECT_TRUE(same_name("\xEF\xAC\x81le", "FILE"));   // ligature ﬁ
  EXPECT_TRUE(same_name("\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"));  // ΣΑΣ, σας
  // Folding keeps an inner space, so names differing only by a space stay distinct.
  EXPECT_FALSE(same_name("ab", "a b"));
}

TEST(Resolve, BoxLookup) {
  // Ids and names are made to collide: id-2 is named "id-1", and "Work" and "work " fold alike.
  // The first case finds id-1, so an exact id is matched before any name.
  const std::vector<workspace::BoxMeta> boxes = {
      meta("id-1", "My Project"), meta("id-2", "id-1"), meta("id-3", "Work"),
      meta("id-4", "work "),      meta("id-5", "Solo"),
  };
  struct Case {
    std::string arg;
    std::string want;
  };
  // Ids match after trimming ("  id-2\n"), names after folding. The ambiguous-name error lists
  // every matching id in order, and the argument is echoed trimmed (" Nope " shows as "Nope"); an
  // empty argument gets the not-found message.
  const std::vector<Case> cases = {
      {"id-1", "id-1"},
      {"  id-2\n", "id-2"},
      {"my  project", "id-1"},
      {"MY PROJECT", "id-1"},
      {"\xEF\xBC\xAD\xEF\xBD\x99\xE3\x80\x80\xEF\xBC\xB0\xEF\xBD\x92\xEF\xBD\x8F\xEF\xBD\x8A"
       "\xEF\xBD\x85\xEF\xBD\x83\xEF\xBD\x94",
       "id-1"},  // full-width "Ｍｙ　Ｐｒｏｊｅｃｔ"
      {" solo ", "id-5"},
      {"work", "error: several boxes are named \"work\"; pass an id instead: id-3, id-4"},
      {" Nope ",
       "error: no box named \"Nope\"; call list_boxes to see the boxes (archived ones need "
       "include_archived = true)"},
      {"",
       "error: no box named \"\"; call list_boxes to see the boxes (archived ones need "
       "include_archived = true)"},
  };
  for (const Case& c : cases) {
    // The tail passed here does not show in the ambiguous or missing-name messages;
    // SharedBoxIdRefusedWithTail shows the refusal that does append it.
    EXPECT_EQ(found_id(find_box_with(boxes, c.arg, NOTHING_WRITTEN)), c.want) << c.arg;
  }
}

TEST(Resolve, SharedBoxIdRefusedWithTail) {
  std::vector<workspace::BoxMeta> boxes = {meta("dup", "First"), meta("other", "Other"),
                                           meta("dup", "Copy")};
  // Marking one of the two folders damaged does not lift the refusal: the shared-id check still
  // covers it.
  boxes[0].damaged = true;
  const std::string msg =
      "several box folders have id dup; ask the person to fix the copy in Finder. ";
  EXPECT_EQ(found_id(find_box_with(boxes, "dup", NOTHING_WRITTEN)),
            "error: " + msg + "Nothing was written.");
  // "copy" matches by name, yet the match is still refused because its id is shared; the tail
  // argument chooses the closing sentence.
  EXPECT_EQ(found_id(find_box_with(boxes, "copy", NOTHING_DELETED)),
            "error: " + msg + "Nothing was deleted.");
  // The unchecked lookup skips the shared-id check and returns the box named Copy.
  EXPECT_EQ(found_id(find_box_unchecked(boxes, "copy")), "dup");
  // A box with a unique id resolves even while another id in the list is shared.
  EXPECT_EQ(found_id(find_box_with(boxes, "other", NOTHING_WRITTEN)), "other");
}

TEST(Resolve, SectionLookup) {
  // s3 is hidden but still findable, one section's id equals another's name ("Tasks"), and s4 and
  // s5 have names that fold alike.
  const workspace::BoxMeta box = meta(
      "b", "Home",
      {sec("s1", "Tasks", "tasks"), sec("s2", "Files", "drop"), sec("s3", "Ideas", "notes", true),
       sec("s4", "Links", "links"), sec("s5", "links", "links"), sec("Tasks", "Other", "tasks")});
  struct Case {
    std::string arg;
    std::string want;
  };
  // The not-found message lists every section, hidden ones included, as "name (kind)", with the
  // drop kind shown as "files".
  const std::vector<Case> cases = {
      {"s2", "s2"},
      {" s3 ", "s3"},
      {"ideas", "s3"},
      {"Tasks", "Tasks"},  // an id beats a name
      {"  FILES", "s2"},
      {"LINKS",
       "error: several sections are named \"LINKS\" in box \"Home\"; pass an id instead: s4, s5"},
      {"nope",
       "error: no section named \"nope\" in box \"Home\"; sections: Tasks (tasks), Files (files), "
       "Ideas (notes), Links (links), links (links), Other (tasks)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_id(find_section_any(box, c.arg)), c.want) << c.arg;
  }
  // find_section adds a kind check after the lookup; the message gives the found section's shown
  // kind and the wanted one.
  EXPECT_EQ(found_id(find_section(box, "Files", "tasks")),
            "error: section \"Files\" in box \"Home\" is a files section, not tasks");
  EXPECT_EQ(found_id(find_section(box, "s1", "tasks")), "s1");
  // With no sections the list after "sections: " is empty, so the message ends in a space.
  EXPECT_EQ(found_id(find_section_any(meta("e", "Empty"), "x")),
            "error: no section named \"x\" in box \"Empty\"; sections: ");
  // Entries are joined with ", " in stored order.
  EXPECT_EQ(
      section_list_text(meta("b", "B", {sec("t", "Tasks", "tasks"), sec("f", "Files", "drop")})),
      "Tasks (tasks), Files (files)");
}

TEST(Resolve, Writability) {
  workspace::BoxMeta box = meta("b", "Old");
  // Archived blocks writing but not reading; damaged blocks both, and once a box is both, the
  // damaged message wins.
  EXPECT_TRUE(writable_box(box).has_value());
  box.archived = true;
  EXPECT_EQ(writable_box(box).error(),
            "box \"Old\" is archived; restore it in the app before adding to it");
  EXPECT_TRUE(readable_box(box).has_value());
  box.damaged = true;
  const std::string damaged =
      "box \"Old\" is unreadable (its box.json is damaged); fix it in the app first";
  EXPECT_EQ(writable_box(box).error(), damaged);
  EXPECT_EQ(readable_box(box).error(), damaged);
}

TEST(Resolve, VersionMessages) {
  const std::string current = "v:0a1b2c3d";
  // The supplied version is trimmed and compared without regard to case, so " V:0A1B2C3D "
  // matches.
  EXPECT_TRUE(
      require_current_version(VersionKind::task, "t1", " V:0A1B2C3D ", current, NOTHING_WRITTEN)
          .has_value());
  // A well-formed but different token means the item changed; the message names the kind, the id
  // and the tool that prints that kind's version, then the tail.
  EXPECT_EQ(require_current_version(VersionKind::task, "t1", "v:00000000", current, NOTHING_WRITTEN)
                .error(),
            "the task t1 changed since you read it; read it again with read_section and retry "
            "with its new version. Nothing was written.");
  // Eight hex digits without the "v:" prefix pass the format check and are reported as stale, not
  // malformed.
  EXPECT_EQ(
      require_current_version(VersionKind::box, "b1", "ffffffff", current, NOTHING_DELETED).error(),
      "the box b1 changed since you read it; read it again with list_boxes and retry with its new "
      "version. Nothing was deleted.");
  // A token of the wrong length gets the format message instead, naming read_note for note pages.
  EXPECT_EQ(
      require_current_version(VersionKind::note_page, "p", "v:1", current, NOTHING_WRITTEN).error(),
      "version must be the v:xxxxxxxx value that read_note printed for this note page (got "
      "\"v:1\"); copy it from the read. Nothing was written.");
  // The echoed value is trimmed but keeps its case.
  EXPECT_EQ(require_current_version(VersionKind::link, "l", "  V:0A1  \n", current, NOTHING_DELETED)
                .error(),
            "version must be the v:xxxxxxxx value that read_section printed for this link (got "
            "\"V:0A1\"); copy it from the read. Nothing was deleted.");
  // An empty version is a format error, echoed as "".
  EXPECT_EQ(
      require_current_version(VersionKind::section, "s", "", current, NOTHING_WRITTEN).error(),
      "version must be the v:xxxxxxxx value that read_section printed for this section (got "
      "\"\"); copy it from the read. Nothing was written.");
}

class ResolveTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    ws.box("A", "box-a", "Home",
           {{"t1", "Tasks", "tasks"}, {"n1", "Notes", "notes"}, {"f1", "Files", "drop"}});
    // B's box.json does not parse, so B is known only by its folder name and counts as damaged.
    ws.write("B/box.json", "{not json");
    // C has no name; RefusalsInOrder shows it refused as damaged, even though it is also archived.
    ws.write("C/box.json", R"({"id":"box-c","archived":true,"sections":[]})");
    // D is a well-formed archived box named Attic with one tasks section.
    ws.write("D/box.json", R"({"id":"box-d","name":"Attic","archived":true,"sections":[)"
                           R"({"id":"t4","name":"Tasks","type":"tasks"}]})");
  }
  testing::TempWorkspace ws;
};

TEST_F(ResolveTarget, Resolves) {
  // Box and section both match by folded name, and Target holds box id, box name, section id and
  // section name.
  auto target = resolve_target_with(ws.root(), " home ", "TASKS", "tasks", NOTHING_WRITTEN);
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_EQ(*target, (Target{"box-a", "Home", "t1", "Tasks"}));

  // The notes variant fixes the wanted kind to notes and also exposes box_id and section_id beside
  // the Target.
  auto notes = resolve_notes_target_with(ws.root(), "box-a", "n1", NOTHING_WRITTEN);
  ASSERT_TRUE(notes.has_value()) << notes.error();
  EXPECT_EQ(notes->target, (Target{"box-a", "Home", "n1", "Notes"}));
  EXPECT_EQ(notes->box_id, "box-a");
  EXPECT_EQ(notes->section_id, "n1");
  // A section of the wrong kind is refused with the same wording find_section uses.
  EXPECT_EQ(resolve_notes_target_with(ws.root(), "box-a", "Tasks", NOTHING_WRITTEN).error(),
            "section \"Tasks\" in box \"Home\" is a tasks section, not notes");
}

TEST_F(ResolveTarget, RefusalsInOrder) {
  // Damaged before archived; the section is never looked at for an unwritable box.
  EXPECT_EQ(resolve_target_with(ws.root(), "C", "x", "tasks", NOTHING_WRITTEN).error(),
            "box \"C\" is unreadable (its box.json is damaged); fix it in the app first");
  // A box whose JSON fails to parse is still addressable by its folder name.
  EXPECT_EQ(resolve_target_with(ws.root(), "B", "x", "tasks", NOTHING_WRITTEN).error(),
            "box \"B\" is unreadable (its box.json is damaged); fix it in the app first");
  // Attic is refused as archived before its section "nope" is looked up; otherwise this would be a
  // not-found error.
  EXPECT_EQ(resolve_target_with(ws.root(), "attic", "nope", "tasks", NOTHING_WRITTEN).error(),
            "box \"Attic\" is archived; restore it in the app before adding to it");
  // Only a writable box reaches the section kind check.
  EXPECT_EQ(resolve_target_with(ws.root(), "Home", "Files", "tasks", NOTHING_WRITTEN).error(),
            "section \"Files\" in box \"Home\" is a files section, not tasks");
}

TEST_F(ResolveTarget, OutlineFailurePassesThrough) {
  const auto missing = ws.root() / "missing";
  auto r = resolve_target_with(missing, "Home", "Tasks", "tasks", NOTHING_WRITTEN);
  ASSERT_FALSE(r.has_value());
  // The error from reading the workspace folder is returned unchanged, with the OS error text and
  // code.
  EXPECT_EQ(r.error(), "cannot read the workspace folder at " + missing.string() +
                           ": No such file or directory (os error 2)");
}

TEST_F(ResolveTarget, LockGuard) {
  // With no guard alive the check reports an internal error; once acquire_with_timeout returns a
  // guard, which lives to the end of the test, it passes.
  EXPECT_EQ(require_write_lock().error(), "internal error: the workspace write lock is not held");
  auto guard = write_lock::acquire_with_timeout(ws.root(), std::chrono::milliseconds(1000));
  ASSERT_TRUE(guard.has_value()) << guard.error();
  EXPECT_TRUE(require_write_lock().has_value());
}

}  // namespace
}  // namespace pelloria::agent_write
