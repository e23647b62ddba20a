/*
 * Drives the line-delimited JSON-RPC tool server loop against a fake ToolServer over two pipes.
 * run feeds the whole input into one pipe and lets serve read to end of input, then splits
 * everything serve wrote into lines. Each test compares those reply lines and the fake's recorded
 * calls with exact expected text. The tests cover the initialize handshake, version negotiation,
 * error replies, ignored messages, the status at end of input, and the JSON helpers for tool
 * results and tool lists.
 */
#include "mcp/mcp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"

namespace pelloria::mcp {
namespace {

// Reports a fixed identity and an empty tool list. For each tool call it records the name, the
// compact arguments and the client name/version, or - when no client info was given, then replies
// with a plain text result.
class FakeServer final : public ToolServer {
 public:
  ServerInfo get_info() const override { return {"2026-07-28", {"fake", "1.2"}, "Use it.\nWell."}; }
  std::string list_tools() override { return R"({"tools":[]})"; }
  void call_tool(const std::string& name, const json::Value& arguments,
                 const RequestContext& context, Reply reply) override {
    calls.push_back(
        name + " " + json::write_compact(arguments) + " " +
        (context.client ? context.client->name + "/" + context.client->version : std::string("-")));
    reply.result(tool_result("called " + name, false));
  }
  std::vector<std::string> calls;
};

// Outcome of one serve run: its status and each line it wrote, without line feeds.
struct Session {
  Status status;
  std::vector<std::string> lines;
};

Session run(FakeServer& server, const std::string& input) {
  // in carries the request text to serve; out carries its replies back.
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Fed from a thread: the input may be larger than a pipe holds.
  std::thread feeder([fd = in[1], &input] {
    EXPECT_EQ(fsx::write_all(fd, input), 0);
    ::close(fd);
  });
  Session session;
  // serve reads until the input pipe reaches end of file, which the feeder causes by closing its
  // write end.
  session.status = serve(server, in[0], std::make_shared<Output>(out[1]));
  feeder.join();
  ::close(in[0]);
  ::close(out[1]);
  // The write end of out is closed by now, so the read loop ends at end of file once all replies
  // are drained.
  std::string written;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Every reply must end with a line feed; text after the last one would be dropped by the split
  // below.
  EXPECT_TRUE(written.empty() || written.back() == '\n');
  std::size_t start = 0;
  for (std::size_t end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
    session.lines.push_back(written.substr(start, end - start));
  }
  return session;
}

// Most tests send this initialize request; its client info is what the fake later reports as
// agent/9.
const std::string INIT =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"agent","version":"9"}}})"
    "\n";

TEST(Mcp, HandshakeAnswersTheIdentityAndKeepsTheClient) {
  FakeServer server;
  const auto session =
      run(server, INIT +
                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                      "\n" +
                      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"x"}})"
                      "\n");
  ASSERT_TRUE(session.status);
  // The initialized notification gets no reply, so three messages produce two lines.
  ASSERT_EQ(session.lines.size(), 2u);
  EXPECT_EQ(
      session.lines[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"1.2"},"instructions":"Use it.\nWell."}})");
  EXPECT_EQ(
      session.lines[1],
      R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text","text":"called x"}],"isError":false}})");
  // A call without arguments reaches the server as an empty object, together with the client from
  // initialize.
  EXPECT_EQ(server.calls, std::vector<std::string>{"x {} agent/9"});
}

TEST(Mcp, ProtocolVersionNegotiation) {
  for (std::string_view version :
       {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"}) {
    // Each listed version is echoed back unchanged.
    EXPECT_EQ(negotiate_version(version), version);
  }
  // An unlisted or empty version gets one fixed fallback, the same one initialize answers with
  // below.
  EXPECT_EQ(negotiate_version("2024-10-07"), "2026-07-28");
  EXPECT_EQ(negotiate_version(""), "2026-07-28");
  FakeServer server;
  const auto session = run(
      server,
      R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"1999-01-01","capabilities":{}}})"
      "\n");
  ASSERT_EQ(session.lines.size(), 1u);
  EXPECT_NE(session.lines[0].find(R"("protocolVersion":"2026-07-28")"), std::string::npos);
}

// Replies come in input order. Notifications, blank lines and a response sent by the client
// produce nothing, so the cancel for id 6 adds no line.
TEST(Mcp, ErrorsAndWhatIsIgnored) {
  FakeServer server;
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"  // before initialize
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\r\n"      // ping at any time
      "not json\n"
      "\n" +
      INIT +
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"resources/list\"}\n"
      "[{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}]\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"1.0\",\"id\":5,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"x\",\"arguments\":[1]}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"arguments\":{}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/call\",\"params\":5}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":6}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/whatever\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":{}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2025-06-18\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"tools/list\",\"params\":{\"cursor\":\"x\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"y\",\"arguments\":null}}";
  const auto session = run(server, input);
  ASSERT_TRUE(session.status);
  // An unparseable line, a batch array and a null id are answered with a null id. Ping is answered
  // before initialize, while tools/list is refused then.
  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request: the server is not initialized; send initialize first"}})",
      R"({"jsonrpc":"2.0","id":2,"result":{}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: expected ident at line 1 column 2"}})",
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"1.2"},"instructions":"Use it.\nWell."}})",
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: resources/list"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message must be a JSON object"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: the id must be a string or an integer"}})",
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""}})",
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: arguments must be an object"}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: name must be a string"}})",
      R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: params must be an object"}})",
      R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"Invalid Request: the connection is already initialized"}})",
      R"({"jsonrpc":"2.0","id":10,"result":{"tools":[]}})",
      R"({"jsonrpc":"2.0","id":11,"result":{"content":[{"type":"text","text":"called y"}],"isError":false}})",
  };
  EXPECT_EQ(session.lines, expected);
  // Only the call with null arguments reached the server, seeing them as an empty object; the
  // rejected calls 6 to 8 never did.
  EXPECT_EQ(server.calls, std::vector<std::string>{"y {} agent/9"});
}

TEST(Mcp, InitializeParamsAreChecked) {
  FakeServer server;
  const auto session =
      run(server,
          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"
          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
          "5}}\n"
          "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
          "\"x\",\"clientInfo\":{\"name\":\"a\"}}}\n"
          "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
          "\"x\"}}\n"
          "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"n\"}}\n");
  ASSERT_TRUE(session.status);
  ASSERT_EQ(session.lines.size(), 5u);
  EXPECT_EQ(
      session.lines[0],
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: missing params"}})");
  EXPECT_EQ(
      session.lines[1],
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params: protocolVersion must be a string"}})");
  EXPECT_EQ(
      session.lines[2],
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params: clientInfo must hold a name and a version as strings"}})");
  // A protocol version not in the list is still accepted, and client info may be left out.
  EXPECT_NE(session.lines[3].find(R"("id":4,"result")"), std::string::npos);
  // Without client info the server is told so.
  EXPECT_EQ(server.calls, std::vector<std::string>{"n {} -"});
}

TEST(Mcp, InputEndingBeforeInitializeFails) {
  FakeServer server;
  const auto none = run(server, "");
  // serve fails when input ends without a successful initialize, even after answering a ping.
  EXPECT_FALSE(none.status);
  const auto ping_only = run(server, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}");
  EXPECT_FALSE(ping_only.status);
  EXPECT_EQ(ping_only.lines, std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{}})"});
  // A last line without a line feed is still read.
  const auto last = run(server, INIT.substr(0, INIT.size() - 1));
  // Initialize still counts when its line has no trailing line feed.
  EXPECT_TRUE(last.status);
  EXPECT_EQ(last.lines.size(), 1u);
}

// A 200000-byte line must arrive over several reads and be joined before parsing.
TEST(Mcp, LongLinesAcrossReads) {
  FakeServer server;
  const std::string big(200000, 'x');
  const auto session = run(
      server,
      INIT +
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":{"a":")" +
          big + "\"}}}\n");
  ASSERT_TRUE(session.status);
  ASSERT_EQ(server.calls.size(), 1u);
  // The recorded length equals an empty-string call plus the payload, so no byte was lost or
  // added.
  EXPECT_EQ(server.calls[0].size(), std::string("t {\"a\":\"\"} agent/9").size() + big.size());
}

TEST(Mcp, ResultTexts) {
  // Quotes and newlines are escaped, and isError is set as given.
  EXPECT_EQ(tool_result("a\"b\nc", true),
            R"({"content":[{"type":"text","text":"a\"b\nc"}],"isError":true})");
  const json::Value schema = json::Value::object();
  // Tools keep their given order. In the annotations, unset hints are left out while false ones
  // are written.
  const Tool tools[] = {
      {"b", "B tool", &schema, {"Bee", true, std::nullopt, std::nullopt, std::nullopt}},
      {"a", "A tool", &schema, {"Ay", false, true, false, std::nullopt}},
  };
  EXPECT_EQ(
      tools_list_result(tools),
      R"({"tools":[{"name":"b","description":"B tool","inputSchema":{},"annotations":{"title":"Bee","readOnlyHint":true}},{"name":"a","description":"A tool","inputSchema":{},"annotations":{"title":"Ay","readOnlyHint":false,"destructiveHint":true,"idempotentHint":false}}]})");
}

}  // namespace
}  // namespace pelloria::mcp
