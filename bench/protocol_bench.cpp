// read_section and the adding tools over the protocol, each beside its floor in the same run and
// through the same client: the server and the floor responder (bench/floor.cpp) are both children
// of this program, asked the same request line in turn, so that both see the same load.
//
// - read_section of a tasks section on the 1,000-box workspace, the box named by its name and by
//   its id, against the read floor (every box.json listed, read on eight threads and parsed, then
//   the section file read);
// - add_tasks of one task and write_note of one line as a new page, on a fresh 1,000-box
//   workspace, against the write floor: the read floor and then the durable replacements the
//   server makes for that write, done on files of the same box (the task file; a page and the
//   notes index);
// - read_section on a 3-box workspace against the trivial responder, which reads one file.
//
// Each target reports the medians of its replies and of its floor as counters and their ratio, and
// the server's peak resident set over its session. The time column is the server's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "child.hpp"
#include "dirs.hpp"
#include "workspace/outline.hpp"

namespace pelloria::bench {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BOXES = 1000;
constexpr const char* BOX_FOLDER = "box-00500";
constexpr int READS = 100;
constexpr int SMALL_READS = 1000;  // the three-box reads take well under a millisecond
constexpr int WRITES = 60;

std::string read_text(const fs::path& path) {
  auto bytes = fsx::read_file(path);
  if (!bytes) std::abort();
  return std::move(*bytes);
}

// The id and name of the box in `folder`.
struct Named {
  std::string id;
  std::string name;
};
Named box_of(const fs::path& folder) {
  auto document = json::parse(read_text(folder / "box.json"));
  if (!document) std::abort();
  return {(*document)["id"].get<std::string>(), (*document)["name"].get<std::string>()};
}

std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string tool_call(int id, std::string_view tool, std::string_view arguments) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
      id, tool, arguments);
}

Child start_server(const fs::path& root) {
  Child server({sibling("pelloria-mcp")},
               {"PL_WORKSPACE=" + root.string(), "HOME=" + bench_home().string()});
  server.ask(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  return server;
}

Child start_floor(const fs::path& root, bool write, const std::vector<std::string>& files) {
  std::vector<std::string> argv{sibling("pelloria_bench"), "--floor", root.string()};
  if (write) argv.emplace_back("--write");
  argv.insert(argv.end(), files.begin(), files.end());
  return Child(argv, {});
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The reply times of one target and of its floor, in milliseconds.
struct Timings {
  std::vector<double> target;
  std::vector<double> floor;
};

// Asks `child` one line and returns the milliseconds to its reply line; a reply that is not a
// successful tool result ends the target with an error.
double timed(benchmark::State& state, Child& child, const std::string& request,
             std::string* reply_out = nullptr) {
  const auto start = Clock::now();
  std::string reply = child.ask(request);
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (reply.find("\"isError\":false") == std::string::npos) {
    state.SkipWithError(reply.substr(0, 400).c_str());
  }
  if (reply_out != nullptr) *reply_out = std::move(reply);
  return took;
}

void report(benchmark::State& state, const Timings& timings, long server_rss_kib) {
  const double target = median(timings.target);
  const double floor = median(timings.floor);
  state.counters["reply_median_ms"] = target;
  state.counters["floor_median_ms"] = floor;
  state.counters["ratio"] = floor > 0 ? target / floor : 0;
  state.counters["server_max_rss_mib"] = static_cast<double>(server_rss_kib) / 1024;
}

// One request line asked of the server and then of the floor, each iteration; one untimed round
// first warms the page cache.
void paired(benchmark::State& state, Child& server, Child& floor,
            const std::function<std::string(int)>& request) {
  Timings timings;
  (void)server.ask(request(0));
  (void)floor.ask(request(0));
  int id = 1;
  for (auto _ : state) {
    const std::string line = request(id++);
    const double took = timed(state, server, line);
    state.SetIterationTime(took / 1000);
    timings.target.push_back(took);
    timings.floor.push_back(timed(state, floor, line));
  }
  report(state, timings, server.finish());
}

void read_section_by(benchmark::State& state, bool by_id) {
  const fs::path root = kept_workspace(BOXES);
  const Named box = box_of(root / BOX_FOLDER);
  Child server = start_server(root);
  Child floor = start_floor(root, false, {"Tasks.json"});
  const std::string arguments =
      fmt::format(R"({{"box":{},"section":"Tasks"}})", json_text(by_id ? box.id : box.name));
  paired(state, server, floor, [&](int id) { return tool_call(id, "read_section", arguments); });
}

void BM_ReadSectionByName(benchmark::State& state) {
  read_section_by(state, false);
}
BENCHMARK(BM_ReadSectionByName)->Iterations(READS)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadSectionById(benchmark::State& state) {
  read_section_by(state, true);
}
BENCHMARK(BM_ReadSectionById)->Iterations(READS)->UseManualTime()->Unit(benchmark::kMillisecond);

// A workspace of three boxes: the call's fixed costs, against a responder that reads one file.
void BM_ReadSectionThreeBoxes(benchmark::State& state) {
  const fs::path root = kept_workspace(3);
  const Named box = box_of(root / "box-00001");
  Child server = start_server(root);
  Child responder(
      {sibling("pelloria_bench"), "--respond", (root / "box-00001" / "Tasks.json").string()}, {});
  const std::string arguments =
      fmt::format(R"({{"box":{},"section":"Tasks"}})", json_text(box.name));
  paired(state, server, responder,
         [&](int id) { return tool_call(id, "read_section", arguments); });
}
BENCHMARK(BM_ReadSectionThreeBoxes)
    ->Iterations(SMALL_READS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_AddTaskVsFloor(benchmark::State& state) {
  const fs::path root = fresh_workspace(BOXES);
  const Named box = box_of(root / BOX_FOLDER);
  Child server = start_server(root);
  Child floor = start_floor(root, true, {"Tasks.json"});
  paired(state, server, floor, [&](int id) {
    return tool_call(
        id, "add_tasks",
        fmt::format(R"({{"box":"{}","section":"Tasks","tasks":[{{"text":"Bench task {}"}}]}})",
                    box.id, id));
  });
}
BENCHMARK(BM_AddTaskVsFloor)->Iterations(WRITES)->UseManualTime()->Unit(benchmark::kMillisecond);

// The server writes the new page and then the notes index; the floor replaces a page of the same
// folder and then the index.
void BM_WriteNoteVsFloor(benchmark::State& state) {
  const fs::path root = fresh_workspace(BOXES);
  const Named box = box_of(root / BOX_FOLDER);
  std::string page;
  for (const auto& entry : fs::directory_iterator(root / BOX_FOLDER / "Notes")) {
    if (entry.path().extension() == ".md") page = "Notes/" + entry.path().filename().string();
  }
  Child server = start_server(root);
  Child floor = start_floor(root, true, {page, "Notes/pages.json"});
  paired(state, server, floor, [&](int id) {
    return tool_call(
        id, "write_note",
        fmt::format(R"({{"box":"{}","section":"Notes","text":"Bench line {}"}})", box.id, id));
  });
}
BENCHMARK(BM_WriteNoteVsFloor)->Iterations(WRITES)->UseManualTime()->Unit(benchmark::kMillisecond);

// The listing alone, in this program: every box.json read and parsed into the box records.
void BM_OutlineForAWrite(benchmark::State& state) {
  const fs::path root = kept_workspace(BOXES);
  for (auto _ : state) {
    auto outline = workspace::outline_readonly(root);
    if (!outline) state.SkipWithError(outline.error().c_str());
    benchmark::DoNotOptimize(outline);
  }
}
BENCHMARK(BM_OutlineForAWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace pelloria::bench
