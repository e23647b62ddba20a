// The read tools' speed on seeded workspaces, each beside the baseline it is held against:
// search vs ripgrep over the same files, list_boxes vs reading every file it reads once.
// read_section, timed over the protocol, is in protocol_bench.cpp.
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

#include "dirs.hpp"
#include "reader/reader.hpp"
#include "workspace_gen.hpp"

namespace pelloria::bench {

namespace fs = std::filesystem;

namespace {

fs::path workspace(std::size_t boxes) {
  return kept_workspace(boxes);
}

// How the targets are reported: wall-clock time, aggregates of several repetitions.
void median_of_three_ms(benchmark::internal::Benchmark* target) {
  target->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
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

}  // namespace

}  // namespace pelloria::bench
