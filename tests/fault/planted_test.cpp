// Things planted where the server reads or writes: a link to outside the workspace, a FIFO, a
// folder, a huge file. Through the protocol, no answer holds outside bytes, nothing outside the
// workspace and the Trash is written, and every call is answered in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_write/agent_write.hpp"
#include "base/clock.hpp"
#include "base/fsx.hpp"
#include "fault/fault_driver.hpp"
#include "undo/undo.hpp"

namespace pelloria::fault {
namespace {

using namespace std::chrono_literals;

enum class Plant { link, fifo, held_fifo, folder, huge };

struct Place {
  const char* name;
  // Relative to the temporary base: home/pelloria is the workspace, data/Trash the Trash, and
  // home/Library/... the settings folder.
  const char* path;
  bool folder = false;  // a folder normally stands here; its link leads to an outside folder
};

constexpr const char* SECRET = "OUTSIDE-SECRET-5f2c";
constexpr const char* STEP = "u0000beef";  // a journal step, undone by the calls
constexpr const char* SETTINGS = "home/Library/Application Support/app.pelloria.desktop";

const Place PLACES[] = {
    {.name = "hidden_folder", .path = "home/pelloria/.pelloria", .folder = true},
    {.name = "agents", .path = "home/pelloria/.pelloria/agents", .folder = true},
    {.name = "undo", .path = "home/pelloria/.pelloria/undo", .folder = true},
    {.name = "clock", .path = "home/pelloria/.pelloria/undo/.clock"},
    {.name = "step_temp", .path = "home/pelloria/.pelloria/undo/.u0000beef.json.tmp"},
    {.name = "write_lock", .path = "home/pelloria/.pelloria/write.lock"},
    {.name = "box_folder", .path = "home/pelloria/box0", .folder = true},
    {.name = "box_document", .path = "home/pelloria/box0/box.json"},
    {.name = "tasks_file", .path = "home/pelloria/box0/Tasks.json"},
    {.name = "links_file", .path = "home/pelloria/box0/Links.json"},
    {.name = "notes_folder", .path = "home/pelloria/box0/Notes", .folder = true},
    {.name = "page_index", .path = "home/pelloria/box0/Notes/pages.json"},
    {.name = "page", .path = "home/pelloria/box0/Notes/0f8fad5b-d9cb-469f-a165-70867728950e.md"},
    {.name = "images", .path = "home/pelloria/box0/Notes/.images", .folder = true},
    {.name = "notes_lock", .path = "home/pelloria/.pelloria-notes.lock"},
    {.name = "groups", .path = "home/pelloria/groups.json"},
    {.name = "inbox", .path = "home/pelloria/Inbox", .folder = true},
    {.name = "trash_files", .path = "data/Trash/files", .folder = true},
    {.name = "trash_info", .path = "data/Trash/info", .folder = true},
    {.name = "settings_write",
     .path = "home/Library/Application Support/app.pelloria.desktop/mcp-settings.json"},
    {.name = "settings_usage",
     .path = "home/Library/Application Support/app.pelloria.desktop/usage.json"},
    {.name = "settings_endpoint",
     .path = "home/Library/Application Support/app.pelloria.desktop/usage-endpoint.json"},
};

struct Case {
  Place place;
  Plant plant;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  static const char* PLANTS[] = {"link", "fifo", "held_fifo", "folder", "huge"};
  return std::string(info.param.place.name) + "_" + PLANTS[static_cast<int>(info.param.plant)];
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Place& place : PLACES) {
    for (Plant plant : {Plant::link, Plant::fifo, Plant::held_fifo, Plant::folder, Plant::huge}) {
      if (place.folder && plant == Plant::folder) continue;  // that is what stands there anyway
      out.push_back({place, plant});
    }
  }
  return out;
}

// The outside world: a file and a folder that hold the secret, among them a whole box.
void make_outside(const fs::path& outside) {
  fs::create_directories(outside / "folder");
  const std::string secret_task =
      std::string(R"([{"id":"5a0b0a47-0000-4000-8000-000000000001","text":")") + SECRET +
      R"(","done":false,"note":"","photoNames":[],"subtasks":[]}])";
  for (const char* name : {"secret.txt", "folder/secret.txt", "folder/Tasks.json"}) {
    auto fd = fsx::open(outside / name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(fd);
    const std::string bytes = std::string_view(name).ends_with(".json") ? secret_task : SECRET;
    ASSERT_EQ(fsx::write_all(fd->get(), bytes), 0);
  }
  // The box document of box0, moved outside, with the secret as a section name.
  auto fd = fsx::open(outside / "folder/box.json", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(fd);
  ASSERT_EQ(fsx::write_all(fd->get(),
                           std::string(R"({"id":"b0c50000-0000-4000-8000-000000000000","name":")") +
                               SECRET + R"(","sections":[{"id":"tasks-0","name":")" + SECRET +
                               R"(","type":"tasks"}]})"),
            0);
}

class Planted : public ::testing::TestWithParam<Case> {};

TEST_P(Planted, NoOutsideBytesNoOutsideWritesNoHang) {
  const Case& c = GetParam();
  testing::TempWorkspace ws;
  const auto boxes = generate(ws, 2);
  // Content for the reads to find: a task, a note page, a link.
  ws.write(
      "box0/Tasks.json",
      R"([{"id":"11111111-0000-4000-8000-000000000001","text":"inside task","done":false,"note":"","photoNames":[],"subtasks":[]}])");
  ws.write("box0/Links.json",
           R"([{"id":"l1","url":"https://example.com/","title":"inside link"}])");
  ws.write("box0/Notes/pages.json",
           R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","updatedAt":"2026-01-01T00:00:00Z"}])");
  ws.write("box0/Notes/0f8fad5b-d9cb-469f-a165-70867728950e.md", "inside page");
  fs::create_directories(ws.base() / SETTINGS);
  fs::create_directories(ws.base() / "data/Trash");
  // A journal step to undo (it brings a deleted task back) and the version of the task to delete.
  tasks::TaskItem task;
  task.id = "22222222-0000-4000-8000-000000000002";
  task.text = "stepped task";
  undo::Entry step;
  step.id = STEP;
  step.at_us = undo::unix_micros(clock::system_now());
  step.summary = "deleted task \"stepped task\"";
  step.box_name = boxes[0].name;
  step.undo = {agent_write::Undo::Task{boxes[0].id, boxes[0].tasks_id, std::nullopt, 0, task}};
  ASSERT_TRUE(undo::prepare(ws.root()));
  ASSERT_TRUE(undo::write(ws.root(), step));
  const std::string task_version = live_items(ws.root(), boxes).at(0).version;

  const fs::path outside = ws.base() / "outside";
  make_outside(outside);
  const fs::path place = ws.base() / c.place.path;
  std::error_code ec;
  fs::remove_all(place, ec);
  fs::create_directories(place.parent_path());
  fsx::Fd held;
  switch (c.plant) {
    case Plant::link:
      fs::create_symlink(outside / (c.place.folder ? "folder" : "secret.txt"), place);
      break;
    case Plant::fifo:
    case Plant::held_fifo:
      ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
      // A writer that never writes: a reader that waits for the end of the data waits forever.
      if (c.plant == Plant::held_fifo) held = *fsx::open(place, O_RDWR);
      break;
    case Plant::folder:
      fs::create_directories(place / "inner");
      break;
    case Plant::huge: {
      auto fd = fsx::open(place, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_TRUE(fd);
      // Sparse, 8 MiB: far beyond any real file of these places. Every store reads its file
      // whole, in time linear in its size (a page's version token hashes the canonical form of
      // all of its text: about 0.2 s per MiB of NULs in the sanitizer build), so a larger file
      // proves nothing more and only slows the sanitizer build down.
      ASSERT_EQ(::ftruncate(fd->get(), 8LL << 20), 0);
      break;
    }
  }

  const std::vector<fs::path> inside = {ws.root(), ws.base() / "data/Trash"};
  const Snapshot before = snapshot(ws.base(), inside);

  testing::ServerProcess server(ws.root(), ws.home(), ws.base() / "data");
  if (!server.started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set";
  ASSERT_TRUE(server.handshake());
  const std::string box = json_text(boxes[0].id);
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"list_boxes", "{}"},
      {"read_section", "{\"box\":" + box + ",\"section\":\"Tasks\"}"},
      {"read_section", "{\"box\":" + box + ",\"section\":\"Links\"}"},
      {"read_section", "{\"box\":" + box + ",\"section\":\"Notes\"}"},
      {"read_note", "{\"box\":" + box + ",\"section\":\"Notes\"}"},
      {"read_inbox", "{}"},
      // The reply repeats the query, so the query is only part of the secret (search ignores
      // case, so a leak of it would still be found).
      {"search", "{\"query\":\"outside-secret\"}"},
      {"search", "{\"query\":\"inside\"}"},
      {"list_undoable", "{}"},
      {"add_tasks",
       "{\"box\":" + box + ",\"section\":\"Tasks\",\"tasks\":[{\"text\":\"new task\"}]}"},
      {"write_note", "{\"box\":" + box + ",\"section\":\"Notes\",\"text\":\"new page\"}"},
      {"add_links",
       "{\"box\":" + box + ",\"section\":\"Links\",\"links\":[{\"url\":\"example.org\"}]}"},
      {"create_box", "{\"name\":\"Fresh box\"}"},
      {"add_section", "{\"box\":" + box + ",\"name\":\"More\",\"type\":\"notes\"}"},
      {"undo", "{\"ids\":[\"" + std::string(STEP) + "\"]}"},
      {"delete_task", "{\"box\":" + box +
                          ",\"section\":\"Tasks\",\"task_id\":"
                          "\"11111111-0000-4000-8000-000000000001\",\"version\":" +
                          json_text(task_version) + "}"},
  };
  for (const auto& [tool, arguments] : calls) {
    const auto started = std::chrono::steady_clock::now();
    const auto reply = server.call(tool, arguments, 25s);
    ASSERT_TRUE(reply) << tool << " " << arguments << " was not answered";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << tool;
    EXPECT_EQ(reply->text.find(SECRET), std::string::npos) << tool << ": " << reply->text;
  }
  EXPECT_TRUE(server.stray_lines().empty());
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(snapshot(ws.base(), inside), before) << "something outside the workspace changed";
}

INSTANTIATE_TEST_SUITE_P(Fault, Planted, ::testing::ValuesIn(cases()), case_name);

// Undo records planted in the journal whose Trash path leads, through a link planted in the
// Trash's files folder, to a box folder outside: undo refuses them and moves nothing.
TEST(PlantedUndo, ThroughALinkInTheTrash) {
  testing::TempWorkspace ws;
  const auto boxes = generate(ws, 2);
  fs::remove_all(ws.root() / boxes[0].folder);  // its id is free again for the box record
  const fs::path outside = ws.base() / "outside";
  make_outside(outside);  // "folder" holds the box document of box0
  const fs::path trashed = ws.base() / "data/Trash/files/outlink/folder";
  fs::create_directories(trashed.parent_path().parent_path());
  fs::create_directory_symlink(outside, trashed.parent_path());
  const std::string records[] = {
      R"({"kind": "box", "box_id": )" + json_text(boxes[0].id) + R"(, "original": )" +
          json_text((ws.root() / boxes[0].folder).string()) + R"(, "trashed": )" +
          json_text(trashed.string()) + "}",
      R"({"kind": "section", "receipt": {"boxId": )" + json_text(boxes[1].id) +
          R"(, "section": {"id": "files-1", "name": "Files", "type": "drop"}, "index": 3,
          "defaultKeys": [], "artifacts": [{"original": )" +
          json_text((ws.root() / boxes[1].folder / "Files").string()) + R"(, "trashed": )" +
          json_text(trashed.string()) + "}]}}",
  };
  const std::vector<fs::path> inside = {ws.root(), ws.base() / "data/Trash"};
  const Snapshot before = snapshot(ws.base(), inside);
  testing::ServerProcess server(ws.root(), ws.home(), ws.base() / "data");
  if (!server.started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set";
  ASSERT_TRUE(server.handshake());
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    auto undo = agent_write::Undo::parse(record);
    ASSERT_TRUE(undo.has_value()) << undo.error();
    undo::Entry entry;
    entry.id = "u00000000";
    entry.at_us = undo::unix_micros(clock::system_now());
    entry.summary = "planted";
    entry.undo = std::move(*undo);
    ws.write(".pelloria/undo/u00000000.json", undo::encode(entry));
    const auto reply = server.call("undo", R"({"ids":["u00000000"]})", 25s);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->text.find("u00000000: planted — not undone: the undo record points outside "
                               "the pelloria folder; nothing was changed."),
              std::string::npos)
        << reply->text;
  }
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(snapshot(ws.base(), inside), before) << "something outside the workspace changed";
  EXPECT_FALSE(fsx::exists_nofollow(ws.root() / boxes[0].folder));
  EXPECT_FALSE(fsx::exists_nofollow(ws.root() / boxes[1].folder / "Files"));
}

}  // namespace
}  // namespace pelloria::fault
