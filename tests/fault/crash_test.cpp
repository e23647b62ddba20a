// Crash safety through the real server: a burst of mixed writes (adds, edits, replaced pages,
// deletes, undo) is cut by SIGKILL at a random moment. After each kill every section reads through
// the stores and through a fresh server, every write whose reply had arrived is on disk, no mark
// is stored twice and no journal entry is torn. PELLORIA_FAULT_KILLS sets the long mode,
// PELLORIA_FAULT_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "agent_write/agent_write.hpp"
#include "fault/fault_driver.hpp"
#include "workspace/outline.hpp"

namespace pelloria::fault {
namespace {

using namespace std::chrono_literals;

// One request of a burst and what must hold on disk when its success was acknowledged.
struct Op {
  Op() = default;
  Op(std::string t, std::string a, std::vector<std::string> p, std::vector<std::string> ab = {},
     std::vector<std::string> up = {}, std::vector<std::string> ua = {})
      : tool(std::move(t)),
        arguments(std::move(a)),
        present(std::move(p)),
        absent(std::move(ab)),
        undo_present(std::move(up)),
        undo_absent(std::move(ua)) {}

  std::string tool, arguments;
  std::vector<std::string> present;  // stored exactly once
  std::vector<std::string> absent;   // stored nowhere
  // For a delete or a replaced page: what an undo of it brings back and takes away.
  std::vector<std::string> undo_present, undo_absent;
  long request = 0;
};

// An acknowledged undoable step.
struct Undoable {
  std::string id;
  std::vector<std::string> present, absent;
};

enum class Action { add_task, add_note, add_link, edit_task, replace_note, delete_item, undo };

std::string place(const BoxLayout& box, Kind kind) {
  return "{\"box\":" + json_text(box.id) +
         ",\"section\":" + json_text(std::string(section_of(kind)));
}

// Everything stored in the generated sections, for counting marks.
std::vector<std::string> stored_texts(const fs::path& root, const std::vector<BoxLayout>& boxes) {
  std::vector<std::string> all;
  for (const auto& box : boxes) {
    for (auto&& list : {task_texts(root, box), note_bodies(root, box), link_urls(root, box)})
      all.insert(all.end(), list.begin(), list.end());
  }
  return all;
}

class Stream {
 public:
  Stream(const std::vector<BoxLayout>& boxes, unsigned seed) : boxes_(boxes), random_(seed) {}

  // A burst of `n` requests over the items stored now; no item is the target of two of them.
  std::vector<Op> burst(long round, int n, std::vector<Item> live,
                        std::vector<Undoable>& undoable) {
    std::vector<Op> ops;
    std::set<std::string> used;  // item ids and marks taken by this burst
    for (int i = 0; i < n; ++i) {
      const std::string mark = "r" + std::to_string(round) + "w" + std::to_string(i) + "z";
      const auto action = static_cast<Action>(random_() % 7);
      const BoxLayout& box = boxes_[random_() % boxes_.size()];
      // An item not yet used by this burst, of the kind the action needs.
      auto pick = [&](std::optional<Kind> kind) -> const Item* {
        std::vector<const Item*> free;
        for (const Item& item : live) {
          if ((!kind || item.kind == *kind) && !used.contains(item.id) && !used.contains(item.mark))
            free.push_back(&item);
        }
        if (free.empty()) return nullptr;
        const Item* item = free[random_() % free.size()];
        used.insert(item->id);
        used.insert(item->mark);
        // A step that would put back what this request changes can no longer be undone.
        std::erase_if(undoable, [&](const Undoable& u) {
          return std::find(u.absent.begin(), u.absent.end(), item->mark) != u.absent.end();
        });
        return item;
      };
      Op op;
      const Item* item = nullptr;
      std::optional<Undoable> step;
      if (action == Action::edit_task && (item = pick(Kind::task))) {
        op = Op{"edit_task",
                place(boxes_[item->box], Kind::task) + ",\"task_id\":" + json_text(item->id) +
                    ",\"version\":" + json_text(item->version) + ",\"text\":" + json_text(mark) +
                    "}",
                {mark},
                {item->mark}};
      } else if (action == Action::replace_note && (item = pick(Kind::note))) {
        op = Op{"replace_note",
                place(boxes_[item->box], Kind::note) + ",\"page_id\":" + json_text(item->id) +
                    ",\"version\":" + json_text(item->version) + ",\"body\":" + json_text(mark) +
                    "}",
                {mark},
                {item->mark},
                {item->mark},
                {mark}};
      } else if (action == Action::delete_item && (item = pick(std::nullopt))) {
        static const char* TOOLS[] = {"delete_task", "delete_note_page", "delete_link"};
        static const char* IDS[] = {"task_id", "page_id", "link_id"};
        const int k = static_cast<int>(item->kind);
        op = Op{TOOLS[k],
                place(boxes_[item->box], item->kind) + ",\"" + IDS[k] +
                    "\":" + json_text(item->id) + ",\"version\":" + json_text(item->version) + "}",
                {},
                {item->mark},
                {item->mark},
                {}};
      } else if (action == Action::undo && (step = take_undoable(undoable, used))) {
        op = Op{"undo", "{\"ids\":[" + json_text(step->id) + "]}", step->present, step->absent};
      } else {
        const auto kind = action == Action::add_note   ? Kind::note
                          : action == Action::add_link ? Kind::link
                                                       : Kind::task;
        if (kind == Kind::task) {
          op = Op{"add_tasks",
                  place(box, kind) + ",\"tasks\":[{\"text\":" + json_text(mark) + "}]}",
                  {mark}};
        } else if (kind == Kind::note) {
          op = Op{"write_note", place(box, kind) + ",\"text\":" + json_text(mark) + "}", {mark}};
        } else {
          op = Op{"add_links",
                  place(box, kind) +
                      ",\"links\":[{\"url\":" + json_text("https://example.com/" + mark) + "}]}",
                  {mark}};
        }
      }
      ops.push_back(std::move(op));
    }
    return ops;
  }

 private:
  // A step none of whose marks this burst touches, so that its items are as it left them.
  std::optional<Undoable> take_undoable(std::vector<Undoable>& undoable,
                                        std::set<std::string>& used) {
    if (undoable.empty()) return std::nullopt;
    const auto at = undoable.begin() + static_cast<long>(random_() % undoable.size());
    for (const auto& m : at->absent) {
      if (used.contains(m)) return std::nullopt;
    }
    Undoable step = std::move(*at);
    undoable.erase(at);
    used.insert(step.absent.begin(), step.absent.end());
    used.insert(step.present.begin(), step.present.end());
    return step;
  }

  const std::vector<BoxLayout>& boxes_;
  std::mt19937 random_;
};

TEST(FaultCrash, KilledWritersLoseNothingAcknowledgedAndLeaveReadableFiles) {
  testing::TempWorkspace ws;
  const auto boxes = generate(ws, 3);
  const long kills = env_number("PELLORIA_FAULT_KILLS", 20);
  const auto seed = static_cast<unsigned>(env_number("PELLORIA_FAULT_SEED", 17));
  Stream stream(boxes, seed);
  std::mt19937 timing(seed + 1);
  std::vector<Undoable> undoable;
  std::vector<std::string> marks;  // every mark ever sent: none may be stored twice
  long sent = 0, acknowledged = 0;
  std::map<std::string, long> by_tool;
  for (long round = 0; round <= kills; ++round) {
    testing::ServerProcess server(ws.root(), ws.home(), ws.base() / "data");
    if (!server.started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set";
    ASSERT_TRUE(server.handshake()) << "round " << round << ": a new server does not serve";
    const auto unreadable = unreadable_through(server, boxes);
    ASSERT_TRUE(unreadable.empty()) << "round " << round << ": " << unreadable.front();
    if (round == kills) {
      EXPECT_EQ(server.finish(), 0);
      break;
    }
    std::vector<Op> ops = stream.burst(round, 12, live_items(ws.root(), boxes), undoable);
    for (Op& op : ops) {
      op.request = server.send_call(op.tool, op.arguments);
      marks.insert(marks.end(), op.present.begin(), op.present.end());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(timing() % 600'000));
    server.kill_hard();
    sent += static_cast<long>(ops.size());

    std::vector<const Op*> done;
    for (Op& op : ops) {
      // What the server wrote before it died is still in the pipe.
      const auto reply = server.reply(op.request, 0ms);
      if (!reply) continue;
      ASSERT_FALSE(reply->is_error) << op.tool << " " << op.arguments << ": " << reply->text;
      ++acknowledged;
      ++by_tool[op.tool];
      done.push_back(&op);
      if (!op.undo_present.empty()) {
        const auto id = undo_id_in(reply->text);
        ASSERT_TRUE(id) << op.tool << ": no undo id in " << reply->text;
        undoable.push_back({*id, op.undo_present, op.undo_absent});
      }
    }
    const auto unreadable_now = unreadable_sections(ws.root(), boxes);
    ASSERT_TRUE(unreadable_now.empty()) << "round " << round << ": " << unreadable_now.front();
    const auto torn = torn_journal_entries(ws.root());
    ASSERT_TRUE(torn.empty()) << "round " << round << ": torn journal entry " << torn.front();
    const auto stored = stored_texts(ws.root(), boxes);
    for (const Op* op : done) {
      for (const auto& m : op->present)
        ASSERT_EQ(occurrences(stored, m), 1u) << "round " << round << ": " << op->tool << " " << m;
      for (const auto& m : op->absent)
        ASSERT_EQ(occurrences(stored, m), 0u) << "round " << round << ": " << op->tool << " " << m;
    }
    for (const auto& m : marks)
      ASSERT_LE(occurrences(stored, m), 1u) << "round " << round << ": " << m << " stored twice";
  }
  std::string tools;
  for (const auto& [tool, n] : by_tool)
    tools += " " + tool + " " + std::to_string(n);
  std::printf("[ fault ] %ld kills survived, %ld writes sent, %ld acknowledged and checked:%s\n",
              kills, sent, acknowledged, tools.c_str());
}

// Every box of the outline is whole: its document parses and each of its sections reads.
std::vector<std::string> broken_boxes(const fs::path& root, const workspace::Outline& outline) {
  std::vector<std::string> broken;
  for (const auto& box : outline.boxes) {
    if (box.damaged) broken.push_back(box.name + ": damaged box document");
    for (const auto& section : box.sections) {
      if (!agent_write::section_inventory(root, box, section).members)
        broken.push_back(box.name + " / " + section.name + ": unreadable");
    }
  }
  return broken;
}

const workspace::BoxMeta* box_named(const workspace::Outline& outline, std::string_view name) {
  for (const auto& box : outline.boxes) {
    if (box.name == name) return &box;
  }
  return nullptr;
}

std::vector<agent_version::SectionInventory> inventories(const fs::path& root,
                                                         const workspace::BoxMeta& box) {
  std::vector<agent_version::SectionInventory> out;
  for (const auto& section : box.sections)
    out.push_back(agent_write::section_inventory(root, box, section));
  return out;
}

// Box and section deletes move whole folders and rewrite box documents: killed at any moment,
// each box is left whole or gone (to the Trash), never half there, and an acknowledged delete has
// taken its box or section away.
TEST(FaultCrash, KilledBoxAndSectionDeletesLeaveEveryBoxWholeOrGone) {
  testing::TempWorkspace ws;
  const auto fixed = generate(ws, 2);
  const long kills = std::max(1L, env_number("PELLORIA_FAULT_KILLS", 20) / 2);
  std::mt19937 timing(static_cast<unsigned>(env_number("PELLORIA_FAULT_SEED", 17)) + 2);
  long acknowledged = 0;
  for (long round = 0; round <= kills; ++round) {
    testing::ServerProcess server(ws.root(), ws.home(), ws.base() / "data");
    if (!server.started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set";
    ASSERT_TRUE(server.handshake()) << "round " << round << ": a new server does not serve";
    const auto unreadable = unreadable_through(server, fixed);
    ASSERT_TRUE(unreadable.empty()) << "round " << round << ": " << unreadable.front();
    if (round == kills) {
      EXPECT_EQ(server.finish(), 0);
      break;
    }
    // Two boxes of this round, each with a task list holding one task and a notes section.
    const std::string kept = "Kept " + std::to_string(round);
    const std::string gone = "Gone " + std::to_string(round);
    for (const auto& name : {kept, gone}) {
      const auto made =
          server.call("create_box", "{\"name\":" + json_text(name) +
                                        ",\"sections\":[{\"name\":\"Tasks\",\"type\":\"tasks\"},"
                                        "{\"name\":\"Notes\",\"type\":\"notes\"}]}");
      ASSERT_TRUE(made && !made->is_error) << (made ? made->text : "no answer");
      const auto added =
          server.call("add_tasks", "{\"box\":" + json_text(name) +
                                       ",\"section\":\"Tasks\",\"tasks\":[{\"text\":\"t\"}]}");
      ASSERT_TRUE(added && !added->is_error) << (added ? added->text : "no answer");
    }
    auto before = workspace::outline_readonly(ws.root());
    ASSERT_TRUE(before) << before.error();
    const workspace::BoxMeta* kept_box = box_named(*before, kept);
    const workspace::BoxMeta* gone_box = box_named(*before, gone);
    ASSERT_TRUE(kept_box && gone_box);
    std::optional<agent_version::SectionInventory> tasks;
    for (auto& inventory : inventories(ws.root(), *kept_box)) {
      if (inventory.name == "Tasks") tasks = std::move(inventory);
    }
    ASSERT_TRUE(tasks);
    const long section_request = server.send_call(
        "delete_section", "{\"box\":" + json_text(kept) + ",\"section\":\"Tasks\",\"version\":" +
                              json_text(agent_version::section_version(*tasks)) + "}");
    const long box_request = server.send_call(
        "delete_box", "{\"box\":" + json_text(gone) + ",\"version\":" +
                          json_text(agent_version::box_version(gone_box->id, gone_box->name,
                                                               gone_box->group, gone_box->archived,
                                                               inventories(ws.root(), *gone_box))) +
                          "}");
    std::this_thread::sleep_for(std::chrono::microseconds(timing() % 300'000));
    server.kill_hard();

    const auto section_reply = server.reply(section_request, 0ms);
    const auto box_reply = server.reply(box_request, 0ms);
    for (const auto& reply : {section_reply, box_reply}) {
      if (!reply) continue;
      ASSERT_FALSE(reply->is_error) << "round " << round << ": " << reply->text;
      ++acknowledged;
    }
    auto after = workspace::outline_readonly(ws.root());
    ASSERT_TRUE(after) << "round " << round << ": " << after.error();
    const auto broken = broken_boxes(ws.root(), *after);
    ASSERT_TRUE(broken.empty()) << "round " << round << ": " << broken.front();
    const auto torn = torn_journal_entries(ws.root());
    ASSERT_TRUE(torn.empty()) << "round " << round << ": torn journal entry " << torn.front();
    const workspace::BoxMeta* kept_after = box_named(*after, kept);
    ASSERT_TRUE(kept_after) << "round " << round << ": a section delete took its box";
    if (section_reply) {
      for (const auto& section : kept_after->sections)
        EXPECT_NE(section.name, "Tasks") << "round " << round << ": acknowledged, still there";
    }
    if (box_reply) {
      EXPECT_EQ(box_named(*after, gone), nullptr)
          << "round " << round << ": acknowledged, still there";
    }
  }
  std::printf("[ fault ] %ld kills during box and section deletes, %ld deletes acknowledged\n",
              kills, acknowledged);
}

}  // namespace
}  // namespace pelloria::fault
