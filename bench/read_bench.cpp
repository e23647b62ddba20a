// The read tools' speed on seeded workspaces, each beside the baseline it is held against:
// search vs ripgrep over the same files, list_boxes vs reading every file it reads once,
// read_section over the protocol vs a trivial stdio responder that reads one file.
//
// Workspaces are generated once into $PELLORIA_BENCH_DIR (default /tmp/pelloria-bench) and kept.
// Each target does its work once before it is timed, so that none is measured against a page
// cache that another target (or another program) left cold.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child.hpp"
#include "reader/reader.hpp"
#include "workspace_gen.hpp"

namespace pelloria::bench {

namespace fs = std::filesystem;

namespace {

fs::path workspace(std::size_t boxes) {
  const char* base = std::getenv("PELLORIA_BENCH_DIR");
  const fs::path dir =
      fs::path(base != nullptr ? base : "/tmp/pelloria-bench") / fmt::format("ws-{}", boxes);
  if (!fs::exists(dir / "groups.json")) {
    fs::remove_all(dir);
    auto made = generate_workspace(dir, {.boxes = boxes, .seed = 1});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
  }
  return dir;
}

// How the targets are reported: wall-clock time, aggregates of several repetitions.
void median_of_three_ms(benchmark::internal::Benchmark* target) {
  target->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}
void median_of_five_us(benchmark::internal::Benchmark* target) {
  target->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

// Times `call`, which answers a page or an error, after one untimed call that warms the page
// cache.
template <class Call>
void time_reads(benchmark::State& state, const Call& call) {
  (void)call();
  for (auto _ : state) {
    auto page = call();
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
}

// The read tools on all their threads and on the calling thread alone, to show what the threads
// give.
void search_with(benchmark::State& state, unsigned threads) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  time_reads(state, [&] {
    return reader::search(root, RARE_WORD, std::nullopt, false, 0, reader::RootReads::once,
                          threads);
  });
}
void list_boxes_with(benchmark::State& state, unsigned threads) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  time_reads(state,
             [&] { return reader::list_boxes(root, false, 0, reader::RootReads::once, threads); });
}

void BM_Search(benchmark::State& state) {
  search_with(state, 0);
}
BENCHMARK(BM_Search)->Arg(1000)->Arg(10000)->Apply(median_of_three_ms);

void BM_SearchOneThread(benchmark::State& state) {
  search_with(state, 1);
}
BENCHMARK(BM_SearchOneThread)->Arg(1000)->Apply(median_of_three_ms);

// ripgrep as a whole process over the same workspace (the script installs it when missing).
void BM_Ripgrep(benchmark::State& state) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  const std::string command =
      fmt::format("rg -F -i -c --no-ignore --hidden {} '{}' >/dev/null", RARE_WORD, root.string());
  if (std::system(command.c_str()) == -1) state.SkipWithError("rg did not start");
  for (auto _ : state) {
    if (std::system(command.c_str()) == -1) state.SkipWithError("rg did not start");
  }
}
BENCHMARK(BM_Ripgrep)->Arg(1000)->Arg(10000)->Apply(median_of_three_ms);

void BM_ListBoxes(benchmark::State& state) {
  list_boxes_with(state, 0);
}
BENCHMARK(BM_ListBoxes)->Arg(1000)->Apply(median_of_three_ms);

void BM_ListBoxesOneThread(benchmark::State& state) {
  list_boxes_with(state, 1);
}
BENCHMARK(BM_ListBoxesOneThread)->Arg(1000)->Apply(median_of_three_ms);

// The files list_boxes reads, each read once: every box.json, task, link, notes index and page
// file, and the listing of every files section.
void BM_ReadEveryFileOnce(benchmark::State& state) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  const auto read_all = [&] {
    std::size_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += text.size();
    }
    return bytes;
  };
  benchmark::DoNotOptimize(read_all());
  for (auto _ : state)
    benchmark::DoNotOptimize(read_all());
}
BENCHMARK(BM_ReadEveryFileOnce)->Arg(1000)->Apply(median_of_three_ms);

void BM_ReadSectionOverProtocol(benchmark::State& state) {
  const fs::path root = workspace(1000);
  const fs::path home = root.parent_path() / "home";
  fs::create_directories(home);
  Child server({sibling("pelloria-mcp")},
               {"PL_WORKSPACE=" + root.string(), "HOME=" + home.string()});
  server.ask(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_section",)"
      R"("arguments":{"box":"box-00500","section":"Tasks"}}})";
  // The box is named by its folder only through its id; find it once.
  auto outline = workspace::outline_readonly(root);
  std::string request = call;
  if (outline) {
    for (const auto& box : outline->boxes) {
      if (box.name.ends_with(" 500")) {
        request = fmt::format(
            R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"read_section",)"
            R"("arguments":{{"box":"{}","section":"Tasks"}}}}}})",
            box.id);
      }
    }
  }
  for (auto _ : state) {
    const std::string reply = server.ask(request);
    if (reply.find("\"isError\":false") == std::string::npos) state.SkipWithError(reply.c_str());
  }
}
BENCHMARK(BM_ReadSectionOverProtocol)->Apply(median_of_five_us);

void BM_TrivialResponder(benchmark::State& state) {
  const fs::path root = workspace(1000);
  const fs::path file = root / "box-00500" / "Tasks.json";
  Child responder({sibling("pelloria_bench"), "--respond", file.string()}, {});
  for (auto _ : state) {
    const std::string reply = responder.ask(R"({"jsonrpc":"2.0","id":1})");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_TrivialResponder)->Apply(median_of_five_us);

}  // namespace

}  // namespace pelloria::bench
