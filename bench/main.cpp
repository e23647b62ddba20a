// The benchmark program. `pelloria_bench --generate DIR [--boxes N] [--seed S]` writes a seeded
// workspace to DIR and exits; anything else runs the Google Benchmark targets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workspace_gen.hpp"

namespace {

int generate(int argc, char** argv) {
  pelloria::bench::GenOptions options;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--generate" && has_value) {
      dir = argv[++i];
    } else if (arg == "--boxes" && has_value) {
      options.boxes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && has_value) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: pelloria_bench --generate DIR [--boxes N] [--seed S]\n");
      return 2;
    }
  }
  auto made = pelloria::bench::generate_workspace(dir, options);
  if (!made) {
    std::fprintf(stderr, "pelloria_bench: %s\n", made.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--generate") return generate(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
