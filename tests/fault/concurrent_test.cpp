// Concurrent writers: four server processes write into one workspace at once. Each adds tasks,
// links and pages, edits, replaces and deletes its own items with the version token the last
// reply named, and edits one task of every box that all of them share with the token a read
// named. Afterwards every acknowledged change is there exactly once, every token was valid when
// named, and no temporary file is left. PELLORIA_FAULT_WRITES sets the long mode.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "fault/fault_driver.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::fault {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view BUSY = "pelloria is busy";
constexpr std::string_view MOVED_ON = "changed since you read it";

// The text after `lead` up to the first character of `stops`.
std::string after(std::string_view text, std::string_view lead, std::string_view stops) {
  const std::size_t at = text.find(lead);
  if (at == std::string_view::npos) return "";
  const std::string_view rest = text.substr(at + lead.size());
  return std::string(rest.substr(0, rest.find_first_of(stops)));
}

// The token a read_section answer prints after the item's id ("id: ID v:xxxxxxxx").
std::string token_in(std::string_view answer, std::string_view id) {
  std::string token = after(answer, "id: " + std::string(id) + " ", " \n");
  return token.starts_with("v:") ? token : "";
}

// The whole read_section answer, all of its pages.
std::string read_whole(testing::ServerProcess& server, const BoxLayout& box, Kind kind) {
  std::string whole;
  std::string offset = "0";
  for (;;) {
    const auto reply =
        server.call("read_section", "{\"box\":" + json_text(box.id) +
                                        ",\"section\":" + json_text(std::string(section_of(kind))) +
                                        ",\"offset\":" + offset + "}");
    if (!reply || reply->is_error) return whole;
    whole += reply->text;
    offset = after(reply->text, "Call again with offset = ", " \n");
    if (offset.empty()) return whole;
  }
}

// One server's own item: only its owner changes it, so the owner knows its state exactly.
struct Own {
  Kind kind;
  std::size_t box;
  std::string id, mark, version;  // version: "" until a reply names it
};

// An edit of a shared task: the token it named, the reply's verdict and the version it gave.
struct SharedEdit {
  std::size_t box;
  std::string token, mark, new_version;
  bool accepted = false;
};

struct Outcome {
  std::map<std::string, std::size_t> expected;  // mark -> times stored at the end
  std::vector<SharedEdit> shared;
  std::vector<std::string> faults;
  long writes = 0, acknowledged = 0, busy = 0;
};

void write_as(int s, long writes, const testing::TempWorkspace& ws,
              const std::vector<BoxLayout>& boxes, const std::vector<std::string>& shared_ids,
              Outcome& out) {
  testing::ServerProcess server(ws.root(), ws.home(), ws.base() / "data");
  if (!server.handshake()) return out.faults.push_back("no handshake");
  std::mt19937 random(static_cast<unsigned>(s + 1));
  std::vector<Own> own;
  for (long i = 0; i < writes; ++i) {
    const std::string mark = "s" + std::to_string(s) + "w" + std::to_string(i) + "z";
    const std::size_t b = random() % boxes.size();
    const std::string place = "{\"box\":" + json_text(boxes[b].id) + ",\"section\":";
    std::string tool, arguments;
    Own* target = nullptr;  // the own item this write changes
    SharedEdit shared{b, "", mark, "", false};
    const unsigned action = random() % 8;
    if (action >= 3 && action <= 5 && !own.empty()) {
      target = &own[random() % own.size()];
      if (target->kind == Kind::link) target = nullptr;
    }
    if (target && target->version.empty()) {
      target->version = token_in(read_whole(server, boxes[target->box], target->kind), target->id);
      if (target->version.empty()) {
        out.faults.push_back(target->mark + ": no version in read_section");
        return;
      }
    }
    const std::string target_place =
        target ? "{\"box\":" + json_text(boxes[target->box].id) +
                     ",\"section\":" + json_text(std::string(section_of(target->kind)))
               : "";
    if (target && action == 5) {
      tool = target->kind == Kind::task ? "delete_task" : "delete_note_page";
      arguments = target_place + (target->kind == Kind::task ? ",\"task_id\":" : ",\"page_id\":") +
                  json_text(target->id) + ",\"version\":" + json_text(target->version) + "}";
    } else if (target && target->kind == Kind::task) {
      tool = "edit_task";
      arguments = target_place + ",\"task_id\":" + json_text(target->id) +
                  ",\"version\":" + json_text(target->version) + ",\"text\":" + json_text(mark) +
                  "}";
    } else if (target) {
      tool = "replace_note";
      arguments = target_place + ",\"page_id\":" + json_text(target->id) +
                  ",\"version\":" + json_text(target->version) + ",\"body\":" + json_text(mark) +
                  "}";
    } else if (action == 6) {
      shared.token = token_in(read_whole(server, boxes[b], Kind::task), shared_ids[b]);
      if (shared.token.empty()) return out.faults.push_back("no version of the shared task");
      tool = "edit_task";
      arguments = place + "\"Tasks\",\"task_id\":" + json_text(shared_ids[b]) +
                  ",\"version\":" + json_text(shared.token) + ",\"text\":" + json_text(mark) + "}";
    } else if (action % 3 == 0) {
      tool = "add_tasks";
      arguments = place + "\"Tasks\",\"tasks\":[{\"text\":" + json_text(mark) + "}]}";
    } else if (action % 3 == 1) {
      tool = "write_note";
      arguments = place + "\"Notes\",\"text\":" + json_text(mark) + "}";
    } else {
      tool = "add_links";
      arguments = place +
                  "\"Links\",\"links\":[{\"url\":" + json_text("https://example.com/" + mark) +
                  "}]}";
    }

    const auto reply = server.call(tool, arguments, 60s);
    ++out.writes;
    if (!reply) return out.faults.push_back(mark + ": no reply to " + tool);
    if (reply->is_error && reply->text.find(BUSY) != std::string::npos) {
      ++out.busy;
      continue;
    }
    if (!shared.token.empty()) {
      shared.accepted = !reply->is_error;
      if (reply->is_error && reply->text.find(MOVED_ON) == std::string::npos)
        out.faults.push_back(mark + ": shared edit refused: " + reply->text);
      if (shared.accepted) {
        shared.new_version = after(reply->text, "New version ", ". ");
        ++out.acknowledged;
      }
      out.shared.push_back(std::move(shared));
      continue;
    }
    if (reply->is_error) {
      out.faults.push_back(mark + ": " + tool + " refused: " + reply->text);
      continue;
    }
    ++out.acknowledged;
    if (tool == "delete_task" || tool == "delete_note_page") {
      out.expected[target->mark] = 0;
      own.erase(own.begin() + (target - own.data()));
    } else if (target) {
      out.expected[target->mark] = 0;
      out.expected[mark] = 1;
      target->mark = mark;
      target->version = after(reply->text, "New version ", ". ");
    } else {
      out.expected[mark] = 1;
      const Kind kind = tool == "add_tasks"    ? Kind::task
                        : tool == "write_note" ? Kind::note
                                               : Kind::link;
      // "— id: X" after a new task; "(id X)" in a note reply.
      const std::string id = kind == Kind::task   ? after(reply->text, "\xE2\x80\x94 id: ", " \n")
                             : kind == Kind::note ? after(reply->text, "(id ", ")")
                                                  : "";
      if (kind != Kind::link && id.empty())
        out.faults.push_back(mark + ": no id in " + reply->text);
      own.push_back({kind, b, id, mark, ""});
    }
  }
  if (server.finish() != 0) out.faults.push_back("did not end cleanly");
}

TEST(FaultConcurrent, FourServersWritingAtOnceKeepEveryAcknowledgedChangeOnce) {
  testing::TempWorkspace ws;
  const auto boxes = generate(ws, 2);
  std::vector<std::string> shared_ids;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    char id[64];
    std::snprintf(id, sizeof id, "5a0ed000-0000-4000-8000-%012zu", b);
    shared_ids.push_back(id);
    ws.write(fs::path(boxes[b].folder) / "Tasks.json",
             std::string(R"([{"id":")") + id +
                 R"(","text":"shared","done":false,"note":"","photoNames":[],"subtasks":[]}])");
  }
  {
    testing::ServerProcess probe(ws.root(), ws.home(), ws.base() / "data");
    if (!probe.started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set";
  }
  const long writes = env_number("PELLORIA_FAULT_WRITES", 100);
  constexpr int SERVERS = 4;
  std::vector<Outcome> outcomes(SERVERS);
  std::vector<std::thread> threads;
  for (int s = 0; s < SERVERS; ++s)
    threads.emplace_back([&, s] { write_as(s, writes, ws, boxes, shared_ids, outcomes[s]); });
  for (auto& t : threads)
    t.join();

  std::vector<std::string> stored;
  for (const auto& box : boxes) {
    for (auto&& list :
         {task_texts(ws.root(), box), note_bodies(ws.root(), box), link_urls(ws.root(), box)})
      stored.insert(stored.end(), list.begin(), list.end());
  }
  long sent = 0, acknowledged = 0, busy = 0;
  for (const Outcome& o : outcomes) {
    for (const auto& fault : o.faults)
      ADD_FAILURE() << fault;
    for (const auto& [mark, times] : o.expected)
      EXPECT_EQ(occurrences(stored, mark), times) << mark;
    sent += o.writes;
    acknowledged += o.acknowledged;
    busy += o.busy;
  }

  // The shared tasks: the accepted edits form one chain from the first token, each named by the
  // read or the edit before it; a refused token is one an accepted edit had already moved on.
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const std::string first =
        agent_version::task_version(tasks::TaskItem{shared_ids[b], "shared", false, "", {}, {}});
    std::map<std::string, std::string> accepted;  // token used -> mark
    std::set<std::string> named_by_edits, refused;
    for (const Outcome& o : outcomes) {
      for (const SharedEdit& e : o.shared) {
        if (e.box != b) continue;
        if (!e.accepted) {
          refused.insert(e.token);
          continue;
        }
        EXPECT_TRUE(accepted.emplace(e.token, e.mark).second)
            << "two edits accepted with the token " << e.token << " (a lost update)";
        named_by_edits.insert(e.new_version);
      }
    }
    for (const auto& [token, mark] : accepted)
      EXPECT_TRUE(token == first || named_by_edits.contains(token)) << mark << " used " << token;
    for (const auto& token : refused)
      EXPECT_TRUE(accepted.contains(token)) << "the token " << token << " was refused while valid";
    std::string last = "shared";
    // The stored text is the mark of the accepted edit whose version nobody used afterwards.
    for (const auto& [token, mark] : accepted) {
      std::string version_after;
      for (const Outcome& o : outcomes) {
        for (const SharedEdit& e : o.shared) {
          if (e.accepted && e.mark == mark) version_after = e.new_version;
        }
      }
      if (!accepted.contains(version_after)) last = mark;
    }
    EXPECT_EQ(occurrences(task_texts(ws.root(), boxes[b]), last), 1u) << "box " << b;
  }

  EXPECT_TRUE(unreadable_sections(ws.root(), boxes).empty());
  const auto left = temporary_files(ws.root());
  EXPECT_TRUE(left.empty()) << left.front();
  std::printf(
      "[ fault ] %d servers x %ld writes: %ld sent, %ld acknowledged and checked, %ld busy\n",
      SERVERS, writes, sent, acknowledged, busy);
}

}  // namespace
}  // namespace pelloria::fault
