#pragma once
// The Model Context Protocol as a tools-only server speaks it: JSON-RPC 2.0 over a pair of file
// descriptors, one compact JSON message per line in each direction.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace pelloria::mcp {

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

inline constexpr std::string_view LATEST_PROTOCOL_VERSION = "2026-07-28";
inline constexpr std::array<std::string_view, 5> SUPPORTED_PROTOCOL_VERSIONS = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

// The version answered to a client that asks for `requested`: the same when it is supported,
// else the latest.
std::string_view negotiate_version(std::string_view requested);

// A program's name and version, as client and server tell each other in the handshake.
struct Implementation {
  std::string name;
  std::string version;
};

// What the server says about itself in the handshake. Its only capability is tools.
struct ServerInfo {
  std::string protocol_version;
  Implementation server_info;
  std::string instructions;
};

struct RpcError {
  int code;
  std::string message;
};

// Writes whole messages, each followed by a line feed, under one mutex, so that messages from
// several threads never interleave. Once a write fails every later message is dropped.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  bool send(std::string_view message);
  bool failed() const;

 private:
  int fd_;
  mutable std::mutex mutex_;
  bool failed_ = false;
};

// The answer to one request. It may be sent from any thread, and should be sent exactly once.
class Reply {
 public:
  Reply(std::shared_ptr<Output> out, std::string id_json)
      : out_(std::move(out)), id_json_(std::move(id_json)) {}
  void result(std::string_view result_json) const;
  void error(const RpcError& error) const;

 private:
  std::shared_ptr<Output> out_;
  std::string id_json_;
};

struct RequestContext {
  // What the client sent in its initialize request; absent when it sent none.
  std::optional<Implementation> client;
};

struct ToolAnnotations {
  std::string_view title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
};

// One entry of the tools list.
struct Tool {
  std::string_view name;
  std::string_view description;
  const json::Value* input_schema;
  ToolAnnotations annotations;
};

// The result of tools/list: every tool in the given order, in one page.
std::string tools_list_result(std::span<const Tool> tools);
// A tool result: one text item and the error flag.
std::string tool_result(std::string_view text, bool is_error);
// The result of initialize.
std::string initialize_result(const ServerInfo& info, std::string_view protocol_version);

class ToolServer {
 public:
  virtual ~ToolServer() = default;
  virtual ServerInfo get_info() const = 0;
  // The result of tools/list as JSON text.
  virtual std::string list_tools() = 0;
  // Answers through `reply`, at once or later from another thread. `arguments` is an object.
  virtual void call_tool(const std::string& name, const json::Value& arguments,
                         const RequestContext& context, Reply reply) = 0;
};

// Reads messages from `in_fd` and answers them until the input ends (or the output fails).
// Fails, with a description, when reading fails or when the input ends before an initialize
// request was answered. Replies still owed by other threads may go out after it returns.
Status serve(ToolServer& server, int in_fd, const std::shared_ptr<Output>& out);

}  // namespace pelloria::mcp
