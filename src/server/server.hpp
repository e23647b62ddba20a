#pragma once
// The server process: the workspace root, the identity and instructions, the table of tools and
// the dispatch of tool calls, the one shape of every tool result, and the ways the process stops.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "activity/activity.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "mcp/mcp.hpp"
#include "writer/in_flight.hpp"
#include "writer/writer.hpp"

namespace pelloria {

inline constexpr std::string_view SERVER_NAME = "pelloria";
inline constexpr std::string_view SERVER_VERSION = "0.1.17";
extern const std::string_view INSTRUCTIONS;

// What a tool produces: its reply text, or its error text.
using ToolOutcome = Result<std::string>;

struct ToolResult {
  std::string text;
  bool is_error = false;
};

ToolResult answer(const ToolOutcome& outcome);
// `worker` holds the write worker's outcome, or the account of why the worker gave none.
ToolResult write_answer(const std::expected<ToolOutcome, std::string>& worker);

// The workspace root from PL_WORKSPACE, else $HOME/pelloria; it must be a real folder.
Result<std::filesystem::path> resolve_root();

// Write calls handed to worker threads, counted from their start until their reply has been
// sent, so that a stopping process does not drop the reply of a write that completed.
class WriteTasks {
 public:
  // Runs `work` with the task's number on a new thread. Fails when no thread can be started.
  Status start(std::function<void(std::uint64_t task)> work);
  void wait();
  // True when none runs any more; false when the deadline came first.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  void finished();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t running_ = 0;
  std::uint64_t started_ = 0;
};

// What the paths that stop the process share with the server: the writer's in-flight counter and
// activity handle, and the write tasks whose replies are still to be sent.
struct StopHandles {
  std::shared_ptr<writer::InFlight> in_flight;
  std::shared_ptr<activity::Activity> activity;
  std::shared_ptr<WriteTasks> writes;
};

inline constexpr std::chrono::seconds STOP_WAIT{30};

// Refuses new writes and waits, within `limit`, for the running ones and their replies.
// True when all finished in time.
bool wait_for_writes(const StopHandles& handles, std::chrono::steady_clock::duration limit);
// The stop step of signals and of the parent's end: wait for writes (writing the warning line
// when they outlast the limit), remove the marker, end the process with `status`.
[[noreturn]] void stop(const StopHandles& handles, int status);
// Watches the parent process every 2 s and stops with status 0 when it is gone.
void exit_when_parent_dies(StopHandles handles);
// Takes SIGTERM and SIGINT (blocked in every thread beforehand) on a thread of their own and
// stops with 143 or 130.
void exit_on_signal(StopHandles handles);
// Writes one line to standard error.
void diagnose(std::string_view line);

class PelloriaServer;

using ToolHandler = void (*)(PelloriaServer& server, const json::Value& arguments,
                             mcp::Reply reply);

struct ToolEntry {
  mcp::Tool tool;
  ToolHandler handler;
};

class PelloriaServer final : public mcp::ToolServer {
 public:
  PelloriaServer(std::filesystem::path root, writer::Writer writer)
      : root_(std::move(root)), writer_(std::move(writer)) {}

  mcp::ServerInfo get_info() const override;
  std::string list_tools() override;
  void call_tool(const std::string& name, const json::Value& arguments,
                 const mcp::RequestContext& context, mcp::Reply reply) override;

  // The twenty-one tools in registry order.
  static std::span<const ToolEntry> tool_router();

  const std::filesystem::path& root() const { return root_; }
  // The process's writer; each write call runs on its own copy.
  const writer::Writer& writer() const { return writer_; }
  WriteTasks& writes() { return *writes_; }
  StopHandles stop_handles() const { return {writer_.in_flight, writer_.activity, writes_}; }

  // Runs a write on a worker thread and answers `reply` from there with write_answer.
  void run_write(std::function<ToolOutcome()> work, mcp::Reply reply);

 private:
  std::filesystem::path root_;
  writer::Writer writer_;
  std::shared_ptr<WriteTasks> writes_ = std::make_shared<WriteTasks>();
};

// The process entry: serves on standard input and output; never returns.
[[noreturn]] void main();

}  // namespace pelloria
