/*
 * Tests that PelloriaServer::call_tool records the calling client even for a tool it does not
 * know. The activity's client name is set and a usage event names the client and its version.
 * SetUp writes usage settings with an install id and an endpoint, and a fake curl script that
 * saves its stdin to a file that body() reads back. Replies travel through a pipe wrapped in
 * mcp::Output, and TearDown waits for usage work to go idle before resetting it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "activity/activity.hpp"
#include "server/server.hpp"
#include "support/workspace_fixture.hpp"
#include "usage/usage.hpp"

namespace pelloria {
namespace {

using namespace std::chrono_literals;
using pelloria::testing::TempWorkspace;
namespace fs = std::filesystem;

const std::string kKey = "tst_0123456789abcdefghijABCDEFGHIJ0123456789wxyz";

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every tool call, known or not, reports its client to the usage event and to the marker.
class CallToolHook : public ::testing::Test {
 protected:
  void SetUp() override {
    usage::reset_for_testing();
    const fs::path settings = *usage::config_dir();
    put(settings / "usage.json", R"({"installId":"install-1"})");
    put(settings / "usage-endpoint.json", R"({"host":"127.0.0.1:9","key":")" + kKey + R"("})");
    curl_ = ws_.base() / "fake-curl";
    // The script copies whatever it is given on stdin into the "stdin" file and exits 0.
    put(curl_, "#!/bin/sh\ncat > " + (ws_.base() / "stdin").string() + "\nexit 0\n");
    ::chmod(curl_.c_str(), 0755);
    writer_ = std::make_unique<writer::Writer>(writer::Writer::for_process(ws_.root()));
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    out_ = std::make_shared<mcp::Output>(pipe_[1]);
  }
  void TearDown() override {
    EXPECT_TRUE(usage::wait_idle_for_testing(20s));
    usage::reset_for_testing();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  void on_day(std::string day) {
    usage::Hooks hooks;
    hooks.today = [day] { return day; };
    hooks.curl = curl_.string();
    usage::set_hooks_for_testing(hooks);
  }
  // Waits for usage to go idle, then makes one read of at most 4096 bytes from the pipe. It
  // returns an empty string when nothing was read.
  std::string call(const mcp::RequestContext& context) {
    PelloriaServer server(ws_.root(), *writer_);
    server.call_tool("Search", json::Value::object(), context, mcp::Reply(out_, "1"));
    EXPECT_TRUE(usage::wait_idle_for_testing(20s));
    char buf[4096];
    const ssize_t n = ::read(pipe_[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  std::string body() const { return slurp(ws_.base() / "stdin"); }

  TempWorkspace ws_;
  fs::path curl_;
  std::unique_ptr<writer::Writer> writer_;
  int pipe_[2] = {-1, -1};
  std::shared_ptr<mcp::Output> out_;
};

TEST_F(CallToolHook, ReportsTheClientBeforeTheLookup) {
  on_day("2026-12-14");
  const std::string reply = call(mcp::RequestContext{mcp::Implementation{"agent-x", "9.1"}});
  EXPECT_NE(reply.find("tool not found"), std::string::npos) << reply;
  EXPECT_EQ(writer_->activity->client_name(), "agent-x");
  EXPECT_NE(body().find("\"agent\":\"agent-x\",\"agent_version\":\"9.1\""), std::string::npos)
      << body();
  // No marker is written by a call that recorded nothing.
  EXPECT_FALSE(ws_.exists(".pelloria"));
}

// With no client info in the request, the activity keeps the earlier client, but the event reports
// "unknown" with an empty version.
TEST_F(CallToolHook, AClientWithoutInfoIsReportedAsUnknown) {
  writer_->activity->set_client("earlier", "1");
  on_day("2026-12-14");
  call(mcp::RequestContext{});
  EXPECT_EQ(writer_->activity->client_name(), "earlier");
  EXPECT_NE(body().find("\"agent\":\"unknown\",\"agent_version\":\"\""), std::string::npos)
      << body();
}

}  // namespace
}  // namespace pelloria
