// Tool calls over the raw protocol, matched to their replies by id.
#include "support/server_process.hpp"

#include <signal.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace pelloria::testing {

// The server sees only these four variables and runs in home; PATH is limited to the system
// folders.
ServerProcess::ServerProcess(const fs::path& root, const fs::path& home, const fs::path& data_home)
    : child_(Launch{{"PL_WORKSPACE=" + root.string(), "HOME=" + home.string(),
                     "XDG_DATA_HOME=" + data_home.string(), "PATH=/usr/bin:/bin"},
                    home}) {
  // A server that was killed must not end the driver with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

// Only checks that the first line parses to an object with a result; an error reply or a non-JSON
// line returns false and INITIALIZED is not sent.
bool ServerProcess::handshake(std::chrono::milliseconds timeout) {
  if (!started()) return false;
  child_.send(INITIALIZE);
  auto answer = child_.line(timeout);
  if (!answer) return false;
  auto parsed = json::parse(*answer);
  if (!parsed || !parsed->is_object() || !parsed->contains("result")) return false;
  child_.send(INITIALIZED);
  return true;
}

// The tool name is written as an escaped JSON string, while arguments_json is pasted in as it is,
// so it must already be valid JSON.
long ServerProcess::send_call(std::string_view tool, std::string_view arguments_json) {
  const long id = next_id_++;
  std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                        R"(,"method":"tools/call","params":{"name":)";
  json::write_string(request, tool);
  request += R"(,"arguments":)";
  request += arguments_json;
  request += "}}";
  child_.send(request);
  return id;
}

// Replies stored by earlier calls are looked up first; then each line read is the wanted reply, a
// reply kept in early_ under its own id, or a stray line.
std::optional<ToolReply> ServerProcess::reply(long id, std::chrono::milliseconds timeout) {
  for (auto it = early_.begin(); it != early_.end(); ++it) {
    if (it->first == id) {
      ToolReply found = std::move(it->second);
      early_.erase(it);
      return found;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline 0 is passed, so lines already buffered or waiting in the pipe are still
    // read.
    auto text = child_.line(std::max(left, std::chrono::milliseconds(0)));
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    const json::Value* result = nullptr;
    if (parsed && parsed->is_object() && parsed->contains("id") &&
        (*parsed)["id"].is_number_integer() && parsed->contains("result"))
      result = &(*parsed)["result"];
    // Anything without result.content[0].text, such as a notification or an error reply with no
    // result, goes to stray_ and reading goes on.
    if (result == nullptr || !result->is_object() || !result->contains("content") ||
        !(*result)["content"].is_array() || (*result)["content"].empty() ||
        !(*result)["content"][0].contains("text")) {
      stray_.push_back(*text);
      continue;
    }
    ToolReply got{(*result)["content"][0]["text"].get<std::string>(),
                  result->value("isError", false)};
    const long got_id = (*parsed)["id"].get<long>();
    if (got_id == id) return got;
    early_.emplace_back(got_id, std::move(got));
  }
}

std::optional<ToolReply> ServerProcess::call(std::string_view tool, std::string_view arguments_json,
                                             std::chrono::milliseconds timeout) {
  return reply(send_call(tool, arguments_json), timeout);
}

void ServerProcess::kill_hard() {
  if (!started()) return;
  ::kill(child_.pid(), SIGKILL);
  // Waits up to the default 10 seconds and marks the server reaped, so the destructor does not
  // signal it again.
  child_.wait();
}

std::optional<int> ServerProcess::finish(std::chrono::milliseconds timeout) {
  // Closing stdin gives the server end-of-file; nothing comes back if it has not exited within
  // timeout.
  child_.close_input();
  return child_.wait(timeout);
}

}  // namespace pelloria::testing
