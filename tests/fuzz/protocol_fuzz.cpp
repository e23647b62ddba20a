// The protocol line handler on any input after an initialize request: every line it writes is
// one JSON-RPC message (a response with an id and exactly one of result and error), and it
// writes no more than one line for each line it reads.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "fuzz_support.hpp"
#include "mcp/mcp.hpp"

using namespace pelloria;

namespace {

// Answers every call with its name and arguments, so that arbitrary text travels back out.
class EchoServer final : public mcp::ToolServer {
 public:
  // The instructions text holds a newline and quotes, so the writer must escape them to keep each
  // message on one line.
  mcp::ServerInfo get_info() const override {
    return {"2026-07-28", {"fuzz", "0"}, "line one\nline two \"quoted\""};
  }
  std::string list_tools() override {
    static const json::Value schema = *json::parse(R"({"type":"object"})");
    static const mcp::Tool tools[] = {{"echo", "Echoes.", &schema, {.title = "Echo"}}};
    return mcp::tools_list_result(tools);
  }
  // Echoes the tool name, the compact arguments and, when known, the client's name and version, so
  // fuzzed text reaches the output; the second tool_result argument follows whether the name's
  // length is odd, so both of its values occur.
  void call_tool(const std::string& name, const json::Value& arguments,
                 const mcp::RequestContext& context, mcp::Reply reply) override {
    std::string text = name + json::write_compact(arguments);
    if (context.client) text += context.client->name + context.client->version;
    reply.result(mcp::tool_result(text, name.size() % 2 == 1));
  }
};

// An in-memory file gives serve a real descriptor to read from and write to without any file on
// disk.
fsx::Fd memory_file(const char* name) {
  return fsx::Fd(::memfd_create(name, MFD_CLOEXEC));
}

// Rewinds first, since writing leaves the offset at the end, then reads until read returns 0 or
// fails.
std::string read_back(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// A response must be an object of exactly three members: jsonrpc "2.0", an id that is a string, an
// integer or null, and one of result and error.
void check_message(std::string_view line) {
  auto message = json::parse(line);
  fuzz::check(message.has_value() && message->is_object(), "each line is a JSON object");
  const auto version = message->find("jsonrpc");
  fuzz::check(version != message->end() && *version == "2.0", "each line says jsonrpc 2.0");
  const auto id = message->find("id");
  fuzz::check(id != message->end() && (id->is_string() || id->is_number_integer() || id->is_null()),
              "each line answers an id");
  const bool result = message->contains("result"), error = message->contains("error");
  fuzz::check(result != error, "each line holds a result or an error");
  fuzz::check(message->size() == 3, "nothing else is in a response");
  if (error) {
    const auto& e = (*message)["error"];
    fuzz::check(e.is_object() && e.contains("code") && e["code"].is_number_integer() &&
                    e.contains("message") && e["message"].is_string(),
                "an error has a code and a message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The initialize request goes first so that the fuzzed lines reach a server that has been
  // initialised.
  static constexpr std::string_view INITIALIZE =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n";
  fsx::Fd in = memory_file("in"), out = memory_file("out");
  fuzz::check(in && out, "memory files");
  const std::string_view input = fuzz::text_of(data, size);
  fuzz::check(fsx::write_all(in.get(), INITIALIZE) == 0 && fsx::write_all(in.get(), input) == 0,
              "input written");
  ::lseek(in.get(), 0, SEEK_SET);
  EchoServer server;
  (void)mcp::serve(server, in.get(), std::make_shared<mcp::Output>(out.get()));

  const std::string written = read_back(out.get());
  fuzz::check(written.empty() || written.back() == '\n', "output ends with a whole line");
  // Counts the initialize line, one line per newline in the input, and one more for a last line
  // without a newline.
  const auto lines_in = 2 + std::count(input.begin(), input.end(), '\n');
  const auto lines_out = std::count(written.begin(), written.end(), '\n');
  fuzz::check(lines_out <= lines_in, "at most one line out for each line in");
  std::size_t start = 0;
  // The output was checked to end with a newline, so every find in the loop succeeds and no
  // partial line is parsed.
  while (start < written.size()) {
    const std::size_t end = written.find('\n', start);
    check_message(std::string_view(written).substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
