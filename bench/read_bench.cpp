// The read tools' speed on seeded workspaces, each beside the baseline it is held against:
// search vs ripgrep over the same files, list_boxes vs reading every file it reads once,
// read_section over the protocol vs a trivial stdio responder that reads one file.
//
// Workspaces are generated once into $PELLORIA_BENCH_DIR (default /tmp/pelloria-bench) and kept.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "reader/reader.hpp"
#include "workspace_gen.hpp"

extern char** environ;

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

void BM_Search(benchmark::State& state) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto page = reader::search(root, RARE_WORD, std::nullopt, false, 0);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_Search)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ripgrep as a whole process over the same workspace (the script installs it when missing).
void BM_Ripgrep(benchmark::State& state) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  const std::string command =
      fmt::format("rg -F -i -c --no-ignore --hidden {} '{}' >/dev/null", RARE_WORD, root.string());
  for (auto _ : state) {
    if (std::system(command.c_str()) == -1) state.SkipWithError("rg did not start");
  }
}
BENCHMARK(BM_Ripgrep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListBoxes(benchmark::State& state) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto page = reader::list_boxes(root, false, 0);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListBoxes)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The files list_boxes reads, each read once: every box.json, task, link, notes index and page
// file, and the listing of every files section.
void BM_ReadEveryFileOnce(benchmark::State& state) {
  const fs::path root = workspace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadEveryFileOnce)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A child process talked to over pipes, one line out, one line back.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envs = env;
    for (char** e = environ; *e != nullptr; ++e)
      envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envs)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Child() {
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string ask(const std::string& line) {
    std::fputs(line.c_str(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
    std::string reply;
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n')
      reply.push_back(static_cast<char>(c));
    return reply;
  }

 private:
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

std::string sibling(const char* name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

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
BENCHMARK(BM_ReadSectionOverProtocol)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TrivialResponder(benchmark::State& state) {
  const fs::path root = workspace(1000);
  const fs::path file = root / "box-00500" / "Tasks.json";
  Child responder({sibling("pelloria_bench"), "--respond", file.string()}, {});
  for (auto _ : state) {
    const std::string reply = responder.ask(R"({"jsonrpc":"2.0","id":1})");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_TrivialResponder)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

}  // namespace pelloria::bench
