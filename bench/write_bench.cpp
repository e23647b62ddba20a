// The adding tools' speed over the protocol, each write beside its floor: the full syncs that the
// write must make, done by this program on the same files, the same number of times, interleaved
// with the server's writes in the same run so that both see the same load on the disk.
//
// add_tasks of one task replaces the section's task file (written to a temporary file, synced,
// renamed over the old one, the folder synced); write_note of one line as a new page does that for
// the page file and then for the notes index. The floor repeats exactly those steps with the bytes
// the server has just written.
//
// The workspace is generated afresh into $PELLORIA_BENCH_DIR/write-1000 (default
// /tmp/pelloria-bench): the writes change it, so it is never the one the read benchmarks use.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "child.hpp"
#include "workspace/outline.hpp"
#include "workspace_gen.hpp"

namespace pelloria::bench {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BOXES = 1000;
constexpr const char* BOX_FOLDER = "box-00500";

fs::path bench_dir() {
  const char* base = std::getenv("PELLORIA_BENCH_DIR");
  return fs::path(base != nullptr ? base : "/tmp/pelloria-bench");
}

fs::path fresh_workspace() {
  const fs::path dir = bench_dir() / fmt::format("write-{}", BOXES);
  fs::remove_all(dir);
  auto made = generate_workspace(dir, {.boxes = BOXES, .seed = 1});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    std::abort();
  }
  return dir;
}

std::string read_text(const fs::path& path) {
  auto bytes = fsx::read_file(path);
  if (!bytes) std::abort();
  return std::move(*bytes);
}

// What the stores do for one durable file replacement, with nothing around it: a new temporary
// file beside the target, its bytes, a full sync, the rename over the target, a full sync of the
// folder.
void durable_replace(const fs::path& folder, std::string_view bytes) {
  const fs::path temp = folder / ".floor.tmp";
  const fs::path target = folder / ".floor";
  auto fd = fsx::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!fd || fsx::write_all(fd->get(), bytes) != 0 || fsx::full_sync(fd->get()) != 0 ||
      fd->close() != 0 || ::rename(temp.c_str(), target.c_str()) != 0 ||
      fsx::sync_dir(folder) != 0) {
    std::abort();
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A server on a fresh 1,000-box workspace, past the handshake, with writing left on.
struct Server {
  fs::path root = fresh_workspace();
  fs::path box = root / BOX_FOLDER;
  std::string box_id;
  Child child;

  Server()
      : child({sibling("pelloria-mcp")},
              {"PL_WORKSPACE=" + root.string(), "HOME=" + home().string()}) {
    auto document = json::parse(read_text(box / "box.json"));
    if (!document) std::abort();
    box_id = (*document)["id"].get<std::string>();
    child.ask(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  }
  static fs::path home() {
    const fs::path dir = bench_dir() / "home";
    fs::create_directories(dir);
    return dir;
  }
  std::string call(int id, std::string_view tool, std::string_view arguments) {
    return child.ask(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
        id, tool, arguments));
  }
};

// Reports the median reply and the median floor of the run; the time column is the reply.
void report(benchmark::State& state, const std::vector<double>& replies,
            const std::vector<double>& floors) {
  const double reply = median(replies);
  const double floor = median(floors);
  state.counters["reply_median_ms"] = reply;
  state.counters["floor_median_ms"] = floor;
  state.counters["ratio"] = floor > 0 ? reply / floor : 0;
}

void BM_AddTaskOverProtocol(benchmark::State& state) {
  Server server;
  std::vector<double> replies, floors;
  int id = 1;
  for (auto _ : state) {
    const std::string arguments =
        fmt::format(R"({{"box":"{}","section":"Tasks","tasks":[{{"text":"Bench task {}"}}]}})",
                    server.box_id, id);
    auto start = Clock::now();
    const std::string reply = server.call(id++, "add_tasks", arguments);
    const double took = millis_since(start);
    state.SetIterationTime(took / 1000);
    if (reply.find("\"isError\":false") == std::string::npos) {
      state.SkipWithError(reply.c_str());
      break;
    }
    replies.push_back(took);
    const std::string tasks = read_text(server.box / "Tasks.json");
    start = Clock::now();
    durable_replace(server.box, tasks);
    floors.push_back(millis_since(start));
  }
  report(state, replies, floors);
}
BENCHMARK(BM_AddTaskOverProtocol)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteNoteOverProtocol(benchmark::State& state) {
  Server server;
  const fs::path notes = server.box / "Notes";
  std::vector<double> replies, floors;
  int id = 1;
  for (auto _ : state) {
    const std::string arguments = fmt::format(
        R"({{"box":"{}","section":"Notes","text":"Bench line {}"}})", server.box_id, id);
    auto start = Clock::now();
    const std::string reply = server.call(id++, "write_note", arguments);
    const double took = millis_since(start);
    state.SetIterationTime(took / 1000);
    const auto at = reply.find("(id ");
    if (reply.find("\"isError\":false") == std::string::npos || at == std::string::npos) {
      state.SkipWithError(reply.c_str());
      break;
    }
    replies.push_back(took);
    const std::string page = read_text(notes / (reply.substr(at + 4, 36) + ".md"));
    const std::string index = read_text(notes / "pages.json");
    start = Clock::now();
    durable_replace(notes, page);
    durable_replace(notes, index);
    floors.push_back(millis_since(start));
  }
  report(state, replies, floors);
}
BENCHMARK(BM_WriteNoteOverProtocol)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// The part of every write that is not the syncs: the listing of the whole workspace, each
// box.json read and parsed, through which the engine finds the box it writes to.
void BM_OutlineForAWrite(benchmark::State& state) {
  const fs::path root = bench_dir() / fmt::format("write-{}", BOXES);
  if (!fs::exists(root / "groups.json")) fresh_workspace();
  for (auto _ : state) {
    auto outline = workspace::outline_readonly(root);
    if (!outline) state.SkipWithError(outline.error().c_str());
    benchmark::DoNotOptimize(outline);
  }
}
BENCHMARK(BM_OutlineForAWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace pelloria::bench
