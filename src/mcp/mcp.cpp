/*
 * Serves JSON-RPC 2.0 for the MCP tool protocol, one message per line. serve reads the input
 * descriptor in chunks, splits them at line feeds and hands each line to a Session. The Session
 * validates the envelope, answers ping and initialize itself, and passes tools/list and tools/call
 * to the ToolServer. Every answer goes through a shared Output, which serialises writes under a
 * mutex and refuses all writes after the first failure; serve stops reading once it sees that.
 * Replies are built by appending JSON text, with strings escaped by json::write_string.
 */
#include "mcp/mcp.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsx.hpp"

namespace pelloria::mcp {

namespace {

std::string json_string(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// id_json is already JSON text (a quoted string, an integer or null) and is inserted raw; only the
// message is escaped.
std::string error_message(std::string_view id_json, const RpcError& error) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":{},"message":{}}}}})", id_json,
                     error.code, json_string(error.message));
}

// Blank lines are skipped without any answer rather than reported as parse errors.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Ids are strings or integers; anything else makes the message an invalid request.
bool valid_id(const json::Value& id) {
  return id.is_string() || id.is_number_integer();
}

class Session {
 public:
  Session(ToolServer& server, std::shared_ptr<Output> out)
      : server_(server), out_(std::move(out)) {}

  bool initialized() const { return initialized_; }

  void handle_line(std::string_view line) {
    // A carriage return from CRLF input is stripped before parsing.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_blank(line)) return;
    auto parsed = json::parse(line);
    if (!parsed) {
      // The id is unknown when parsing fails, so the error carries a null id.
      out_->send(error_message("null", {PARSE_ERROR, "Parse error: " + parsed.error()}));
      return;
    }
    const json::Value& message = *parsed;
    if (!message.is_object()) {
      out_->send(error_message(
          "null", {INVALID_REQUEST, "Invalid Request: a message must be a JSON object"}));
      return;
    }
    const auto method = message.find("method");
    const auto id = message.find("id");
    const bool has_valid_id = id != message.end() && valid_id(*id);
    // An id that is present but neither a string nor an integer becomes null here, so later errors
    // do not echo it.
    const std::string id_json = has_valid_id ? json::write_compact(*id) : "null";
    if (method == message.end()) {
      // Responses to requests this server never sends.
      if (id != message.end() && (message.contains("result") || message.contains("error"))) return;
      out_->send(error_message(id_json, {INVALID_REQUEST, "Invalid Request: no method"}));
      return;
    }
    const auto version = message.find("jsonrpc");
    const bool version_ok = version != message.end() && version->is_string() &&
                            version->get_ref<const std::string&>() == "2.0";
    // A message without an id is a notification and is never answered, even when malformed; only a
    // well-formed one reaches notification.
    if (id == message.end()) {
      if (version_ok && method->is_string()) notification(method->get_ref<const std::string&>());
      return;
    }
    // The checks run in this order: id type, then version, then method type, so a message with
    // several faults reports the first of them.
    if (!has_valid_id) {
      out_->send(error_message(
          "null", {INVALID_REQUEST, "Invalid Request: the id must be a string or an integer"}));
      return;
    }
    if (!version_ok) {
      out_->send(
          error_message(id_json, {INVALID_REQUEST, "Invalid Request: jsonrpc must be \"2.0\""}));
      return;
    }
    if (!method->is_string()) {
      out_->send(
          error_message(id_json, {INVALID_REQUEST, "Invalid Request: method must be a string"}));
      return;
    }
    // The Reply is moved into request, so the tool server receives the one reply for this id.
    Reply reply(out_, id_json);
    try {
      request(method->get_ref<const std::string&>(), message, std::move(reply));
    } catch (const std::exception& e) {
      // A fresh Reply reports the exception, because the original was moved into request.
      Reply(out_, id_json).error({INTERNAL_ERROR, fmt::format("Internal error: {}", e.what())});
    } catch (...) {
      Reply(out_, id_json).error({INTERNAL_ERROR, "Internal error"});
    }
  }

 private:
  // notifications/initialized needs no action: requests are served once initialize has been
  // answered. notifications/cancelled is accepted and ignored: a call already handed to a worker
  // runs to its end. Other notifications are ignored too.
  void notification(const std::string& /*method*/) {}

  void request(const std::string& method, const json::Value& message, Reply reply) {
    // ping is answered even before initialize.
    if (method == "ping") return reply.result("{}");
    if (method == "initialize") return initialize(message, reply);
    // Every method other than ping and initialize is refused until initialize has been answered.
    if (!initialized_) {
      return reply.error({INVALID_REQUEST,
                          "Invalid Request: the server is not initialized; send initialize first"});
    }
    if (method == "tools/list") {
      const json::Value* params = nullptr;
      // tools/list accepts missing, null or object params and reads nothing from them.
      if (auto bad = read_params(message, params)) return reply.error(*bad);
      return reply.result(server_.list_tools());
    }
    if (method == "tools/call") return call_tool(message, std::move(reply));
    reply.error({METHOD_NOT_FOUND, fmt::format("Method not found: {}", method)});
  }

  // Points `params` at the params object, or at nothing when there are none.
  static std::optional<RpcError> read_params(const json::Value& message,
                                             const json::Value*& params) {
    params = nullptr;
    const auto found = message.find("params");
    // A null params counts as no params; the pointer set below refers into message and is valid
    // only while message lives.
    if (found == message.end() || found->is_null()) return std::nullopt;
    if (!found->is_object())
      return RpcError{INVALID_PARAMS, "Invalid params: params must be an object"};
    params = &*found;
    return std::nullopt;
  }

  void initialize(const json::Value& message, const Reply& reply) {
    // A second initialize on the same session is refused.
    if (initialized_) {
      return reply.error(
          {INVALID_REQUEST, "Invalid Request: the connection is already initialized"});
    }
    const json::Value* params = nullptr;
    if (auto bad = read_params(message, params)) return reply.error(*bad);
    if (params == nullptr) return reply.error({INVALID_PARAMS, "Invalid params: missing params"});
    const auto requested = params->find("protocolVersion");
    if (requested == params->end() || !requested->is_string()) {
      return reply.error({INVALID_PARAMS, "Invalid params: protocolVersion must be a string"});
    }
    std::optional<Implementation> client;
    const auto info = params->find("clientInfo");
    // clientInfo is optional and null counts as absent; otherwise it must be an object holding a
    // string name and a string version.
    if (info != params->end() && !info->is_null()) {
      const auto name = info->is_object() ? info->find("name") : info->end();
      const auto version = info->is_object() ? info->find("version") : info->end();
      if (!info->is_object() || name == info->end() || !name->is_string() ||
          version == info->end() || !version->is_string()) {
        return reply.error(
            {INVALID_PARAMS,
             "Invalid params: clientInfo must hold a name and a version as strings"});
      }
      client = Implementation{name->get<std::string>(), version->get<std::string>()};
    }
    // An unsupported requested version gets the latest supported one instead of an error.
    const std::string_view chosen = negotiate_version(requested->get_ref<const std::string&>());
    reply.result(initialize_result(server_.get_info(), chosen));
    // The session handles lines one at a time, so setting the flag after the reply still takes
    // effect before the next line.
    initialized_ = true;
    context_.client = std::move(client);
  }

  void call_tool(const json::Value& message, Reply reply) {
    const json::Value* params = nullptr;
    if (auto bad = read_params(message, params)) return reply.error(*bad);
    if (params == nullptr) return reply.error({INVALID_PARAMS, "Invalid params: missing params"});
    const auto name = params->find("name");
    if (name == params->end() || !name->is_string()) {
      return reply.error({INVALID_PARAMS, "Invalid params: name must be a string"});
    }
    // A static empty object stands for missing or null arguments, so the pointer stays valid for
    // the whole call.
    static const json::Value empty = json::Value::object();
    const json::Value* arguments = &empty;
    const auto given = params->find("arguments");
    if (given != params->end() && !given->is_null()) {
      if (!given->is_object()) {
        return reply.error({INVALID_PARAMS, "Invalid params: arguments must be an object"});
      }
      arguments = &*given;
    }
    // context_ carries the client details recorded by initialize into every tool call.
    server_.call_tool(name->get_ref<const std::string&>(), *arguments, context_, std::move(reply));
  }

  ToolServer& server_;
  std::shared_ptr<Output> out_;
  bool initialized_ = false;
  RequestContext context_;
};

}  // namespace

std::string_view negotiate_version(std::string_view requested) {
  // Exact string comparison; any requested string not in SUPPORTED_PROTOCOL_VERSIONS yields
  // LATEST_PROTOCOL_VERSION.
  for (std::string_view v : SUPPORTED_PROTOCOL_VERSIONS) {
    if (v == requested) return v;
  }
  return LATEST_PROTOCOL_VERSION;
}

bool Output::send(std::string_view message) {
  // The line is built before locking, so the mutex covers only the write, and each message leaves
  // as one whole line.
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  if (failed_) return false;
  // failed_ is sticky: after one failed write, every later send returns false without writing.
  if (fsx::write_all(fd_, line) != 0) failed_ = true;
  return !failed_;
}

bool Output::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void Reply::result(std::string_view result_json) const {
  // result_json is inserted raw and must already be valid JSON.
  out_->send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", id_json_, result_json));
}

void Reply::error(const RpcError& error) const {
  out_->send(error_message(id_json_, error));
}

// Every tool carries a title in its annotations; each hint is written only when set. input_schema
// is dereferenced, so it must not be null.
std::string tools_list_result(std::span<const Tool> tools) {
  std::string out = R"({"tools":[)";
  bool first = true;
  for (const Tool& tool : tools) {
    if (!first) out.push_back(',');
    first = false;
    out += R"({"name":)";
    json::write_string(out, tool.name);
    out += R"(,"description":)";
    json::write_string(out, tool.description);
    out += R"(,"inputSchema":)";
    out += json::write_compact(*tool.input_schema);
    out += R"(,"annotations":{"title":)";
    json::write_string(out, tool.annotations.title);
    const auto hint = [&out](std::string_view key, std::optional<bool> value) {
      if (!value) return;
      out += fmt::format(R"(,"{}":{})", key, *value ? "true" : "false");
    };
    hint("readOnlyHint", tool.annotations.read_only_hint);
    hint("destructiveHint", tool.annotations.destructive_hint);
    hint("idempotentHint", tool.annotations.idempotent_hint);
    hint("openWorldHint", tool.annotations.open_world_hint);
    out += "}}";
  }
  out += "]}";
  return out;
}

std::string tool_result(std::string_view text, bool is_error) {
  std::string out = R"({"content":[{"type":"text","text":)";
  json::write_string(out, text);
  out += R"(}],"isError":)";
  // isError is always present as a JSON boolean, beside a single text content item.
  out += is_error ? "true}" : "false}";
  return out;
}

std::string initialize_result(const ServerInfo& info, std::string_view protocol_version) {
  std::string out = R"({"protocolVersion":)";
  json::write_string(out, protocol_version);
  // Only the tools capability is advertised.
  out += R"(,"capabilities":{"tools":{}},"serverInfo":{"name":)";
  json::write_string(out, info.server_info.name);
  out += R"(,"version":)";
  json::write_string(out, info.server_info.version);
  out += R"(},"instructions":)";
  json::write_string(out, info.instructions);
  out += "}";
  return out;
}

Status serve(ToolServer& server, int in_fd, const std::shared_ptr<Output>& out) {
  Session session(server, out);
  std::string buffer;
  // After each erase the whole remaining buffer holds no line feed, so the next search can start
  // at its old size. With "abc" kept (scanned 3), appending "d\nef" makes the search start at 3,
  // find the line feed at 4 and handle "abcd"; "ef" stays with scanned 2.
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    // Once a reply could not be written, reading stops quietly with success.
    if (out->failed()) return {};
    const ssize_t n = ::read(in_fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("cannot read standard input: {}", fsx::os_error(errno)));
    }
    // A read of zero bytes is end of input.
    if (n == 0) break;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      // Each search starts past bytes already scanned and past the previous line.
      const std::size_t end = buffer.find('\n', std::max(start, scanned));
      if (end == std::string::npos) break;
      session.handle_line(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
  // A last line without a final line feed is still handled.
  if (!buffer.empty()) session.handle_line(buffer);
  // Input that closes before initialize was answered counts as a failure; any later end is a
  // normal finish.
  if (!session.initialized()) {
    return fail("the input ended before the initialize request (connection closed)");
  }
  return {};
}

}  // namespace pelloria::mcp
