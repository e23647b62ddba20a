// The benchmark program. `pelloria_bench --generate DIR [--boxes N] [--seed S]` writes a seeded
// workspace to DIR and exits; `pelloria_bench --respond FILE` is the trivial stdio responder that
// read_section is compared with (each line in is answered with one line holding FILE's text);
// `pelloria_bench --floor ROOT [--write] FILE...` is the floor responder of bench/floor.cpp;
// anything else runs the Google Benchmark targets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "floor.hpp"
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

int respond(const char* file) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)";
    pelloria::json::write_string(reply, text);
    reply += R"(}],"isError":false}})";
    reply += '\n';
    std::cout << reply << std::flush;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--generate") return generate(argc, argv);
  if (argc == 3 && std::string_view(argv[1]) == "--respond") return respond(argv[2]);
  if (argc > 1 && std::string_view(argv[1]) == "--floor")
    return pelloria::bench::serve_floor(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
