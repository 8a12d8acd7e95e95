// The program in a real terminal against a WebSocket alert server of the test suite: banner,
// legend, rows as they arrive, the tier filter, the quit keys, the stop line as the last text, and
// the API key shown and logged nowhere.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "ws_test_server.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;
using tallyglass_test::ReceivedFrame;
using tallyglass_test::WsTestServer;
using tallyglass_test::WsTestServerOptions;

constexpr const char* kApiKey = "e2e-ws-key-7d41b0";

std::string alert_frame(const std::string& symbol, const std::string& tier) {
  return R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
         R"("price":12.5,"move_amount":0.25,"move_percent":2.0,"volume":150000,)"
         R"("volume_display":"150K","volume_ratio":3.5,"tier":")" +
         tier + R"(","tier_display":")" + tier +
         R"(","details":"Broke high of day","recommendation":"TAKE","confidence_score":0.8,)"
         R"("reasoning":["strong volume"]}})";
}

// A server that greets every client with the given frames, and the program in tmux against it.
struct WsRun {
  ScratchDir dir;
  WsTestServer server;
  std::string config;
  std::unique_ptr<Terminal> tmux;

  explicit WsRun(std::vector<std::string> greeting, const std::string& options = "")
      : server([&] {
          WsTestServerOptions o;
          o.greeting = std::move(greeting);
          return o;
        }()) {
    config = dir.write("ws.toml", "[agent]\nid = \"e2e\"\n[connection]\nwebsocket_url = \"" +
                                      server.url("/ws") + "\"\napi_key = \"" + kApiKey +
                                      "\"\n[display]\ndisplay_lines = 5\naudio_alerts = false\n");
    tmux = std::make_unique<Terminal>(program() + " -c " + shell_quote(config) + " " + options);
  }
};

const std::vector<std::string> kGreeting = {alert_frame("AAAA", "A"), alert_frame("CCCC", "C"),
                                            alert_frame("BBBB", "B"), alert_frame("ZZZZ", "A")};

TEST(WebSocketMode, RowsTierFilterAndQuitWithQ) {
  LogTail log;
  WsRun run(kGreeting, "--tier B");
  ASSERT_TRUE(run.tmux->wait_for("ZZZZ", 10s)) << run.tmux->screen();
  const std::string screen = run.tmux->screen();
  EXPECT_NE(screen.find("AAAA"), std::string::npos) << screen;
  EXPECT_NE(screen.find("BBBB"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("CCCC"), std::string::npos) << "tier C is below the minimum B";
  EXPECT_NE(screen.find("3 alerts"), std::string::npos) << screen;
  const std::string history = run.tmux->history();
  EXPECT_NE(history.find("Starting Tallyglass\nConfig: " + run.config +
                         "\nConnection: WebSocket (" + run.server.url("/ws") + " (with auth))\n"),
            std::string::npos)
      << history;
  EXPECT_NE(history.find("Quality Tiers:"), std::string::npos) << "legend";

  // The key reaches the server, in the query of the handshake.
  ASSERT_EQ(run.server.connections().size(), 1u);
  EXPECT_EQ(run.server.connections()[0].target, std::string("/ws?api_key=") + kApiKey);

  run.tmux->send_keys("q");
  EXPECT_EQ(run.tmux->wait_exit(10s), std::optional<int>(0));
  EXPECT_EQ(last_text_line(run.tmux->screen()), "Tallyglass stopped") << run.tmux->screen();
  // The consumer said goodbye with a Close frame before the program ended.
  const auto received = run.server.connections()[0].received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().kind, ReceivedFrame::Close);

  const std::string logged = log.appended();
  EXPECT_NE(logged.find("Using WebSocket consumer"), std::string::npos) << logged;
  for (const std::string& seen : {run.tmux->history(), logged}) {
    EXPECT_EQ(seen.find(kApiKey), std::string::npos) << seen;
  }
}

TEST(WebSocketMode, EscAndCtrlCQuitButCAloneDoesNot) {
  for (const char* quit : {"Escape", "C-c"}) {
    WsRun run(kGreeting);
    ASSERT_TRUE(run.tmux->wait_for("ZZZZ", 10s)) << run.tmux->screen();
    run.tmux->send_keys("cC", true);
    EXPECT_EQ(run.tmux->wait_exit(400ms), std::nullopt) << "c alone does not quit";
    run.tmux->send_keys(quit);
    EXPECT_EQ(run.tmux->wait_exit(10s), std::optional<int>(0)) << quit;
    EXPECT_EQ(last_text_line(run.tmux->screen()), "Tallyglass stopped") << quit;
  }
}

}  // namespace
}  // namespace tallyglass_e2e
