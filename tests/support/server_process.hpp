#pragma once
// A client of the raw protocol over a server child process on a workspace: the handshake, tool
// calls answered by id (several may be in flight), and a hard kill.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/server_child.hpp"

namespace pelloria::testing {

struct ToolReply {
  std::string text;
  bool is_error = false;
};

class ServerProcess {
 public:
  // Starts the binary with PL_WORKSPACE=root and HOME and XDG_DATA_HOME as given; started() is
  // false when PELLORIA_MCP_BIN is not set.
  ServerProcess(const fs::path& root, const fs::path& home, const fs::path& data_home);

  bool started() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }

  // initialize and the initialized notification; false when no good answer came.
  bool handshake(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends one tools/call request and returns its id.
  long send_call(std::string_view tool, std::string_view arguments_json);
  // The reply to request `id` (replies to others that come first are kept), or nothing when
  // none came in time or the process ended. A timeout of 0 takes only what has arrived.
  std::optional<ToolReply> reply(long id, std::chrono::milliseconds timeout);
  std::optional<ToolReply> call(std::string_view tool, std::string_view arguments_json,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every line read so far that was not a tool result with an id.
  const std::vector<std::string>& stray_lines() const { return stray_; }

  void kill_hard();  // SIGKILL, then reaped
  // Closes the input and waits for the exit status (128 + signal when killed).
  std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  Child child_;
  long next_id_ = 2;  // 1 is the handshake's
  std::vector<std::pair<long, ToolReply>> early_;
  std::vector<std::string> stray_;
};

}  // namespace pelloria::testing
