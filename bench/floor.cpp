// The floor that read_section and the adding tools are held against: a stdio responder that does,
// for every request, only what any correct answer must do on this workspace layout. It lists the
// workspace root, sorts the names, reads every NAME/box.json (an open that follows no link, fstat,
// read, close) on a pool of eight threads that lives as long as the process, parses each into a
// document with a general JSON parser (nlohmann::json), finds the asked box among them by id or
// name, and reads the asked files of that box folder. In write mode it then replaces each of those
// files durably with its own bytes: a temporary file beside it, the bytes, a full sync, the rename
// over the file, a sync of the folder; in the order given, as the server writes them.
//
//   pelloria_bench --floor ROOT [--write] FILE...
//
// Each line in is a JSON-RPC request whose params.arguments.box names the box; the reply line
// carries the first file's text, escaped as the server escapes it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "floor.hpp"

namespace pelloria::bench {

namespace {

// Eight threads started once; run() hands them the items of one request and waits for all.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned t = 0; t < threads; ++t)
      threads_.emplace_back([this] { serve(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
      thread.join();
  }
  void run(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    count_ = count;
    next_.store(0);
    done_ = 0;
    ++generation_;
    wake_.notify_all();
    finished_.wait(lock, [&] { return done_ == threads_.size(); });
    work_ = nullptr;
  }

 private:
  void serve() {
    std::uint64_t seen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* work = nullptr;
      std::size_t count = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        work = work_;
        count = count_;
      }
      for (std::size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1))
        (*work)(i);
      std::lock_guard lock(mutex_);
      if (++done_ == threads_.size()) finished_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t done_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// open without following a link, fstat, read, close; false when any step fails.
bool read_whole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return ok;
}

bool replace_durably(const std::string& folder, const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".floor-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ok = ::fsync(dir) == 0;
  return ::close(dir) == 0 && ok;
}

std::vector<std::string> sorted_names(const std::string& root) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string box_argument(const std::string& line) {
  const auto request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object()) return {};
  const auto arguments = request.value("/params/arguments"_json_pointer, nlohmann::json());
  return arguments.is_object() ? arguments.value("box", std::string()) : std::string();
}

struct Answer {
  bool ok;
  std::string text;
};

Answer answer(Pool& pool, const std::string& root, const std::vector<std::string>& files,
              bool write, const std::string& box) {
  const std::vector<std::string> names = sorted_names(root);
  std::vector<nlohmann::json> documents(names.size());
  pool.run(names.size(), [&](std::size_t i) {
    std::string bytes;
    if (read_whole(root + "/" + names[i] + "/box.json", bytes))
      documents[i] = nlohmann::json::parse(bytes, nullptr, false);
  });
  std::size_t found = names.size();
  for (std::size_t i = 0; i < names.size() && found == names.size(); ++i) {
    const nlohmann::json& document = documents[i];
    if (!document.is_object()) continue;
    const auto id = document.find("id");
    const auto name = document.find("name");
    if ((id != document.end() && *id == box) || (name != document.end() && *name == box)) found = i;
  }
  if (found == names.size()) return {false, "no such box"};
  const std::string folder = root + "/" + names[found];
  std::string first;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string path = folder + "/" + files[f];
    std::string bytes;
    if (!read_whole(path, bytes)) return {false, "cannot read " + path};
    if (write && !replace_durably(path.substr(0, path.rfind('/')), path, bytes))
      return {false, "cannot replace " + path};
    if (f == 0) first = std::move(bytes);
  }
  return {true, std::move(first)};
}

}  // namespace

int serve_floor(int argc, char** argv) {
  // argv: pelloria_bench --floor ROOT [--write] FILE...
  if (argc < 4) {
    std::fprintf(stderr, "usage: pelloria_bench --floor ROOT [--write] FILE...\n");
    return 2;
  }
  const std::string root = argv[2];
  int first_file = 3;
  const bool write = std::string_view(argv[3]) == "--write";
  if (write) ++first_file;
  const std::vector<std::string> files(argv + first_file, argv + argc);
  Pool pool(8);
  std::string line;
  while (std::getline(std::cin, line)) {
    const Answer got = answer(pool, root, files, write, box_argument(line));
    std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)";
    json::write_string(reply, got.text);
    reply += got.ok ? R"(}],"isError":false}})" : R"(}],"isError":true}})";
    reply += '\n';
    std::cout << reply << std::flush;
  }
  return 0;
}

}  // namespace pelloria::bench
