// The start banner in a real terminal: a configuration path and a WebSocket URL that hold escape
// sequences (a window title, a clipboard write) reach the terminal inert, each control character
// one "?", as the fatal report shows the same texts; nothing of them takes effect.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "background_run.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

TEST(Banner, PathAndUrlReachTheTerminalInert) {
  ScratchDir dir;
  // The URL as the configuration file writes it, with TOML's escapes.
  const std::string config =
      dir.write("t\x1b]2;retitled\x07.toml",
                "[agent]\n[display]\ndisplay_lines = 3\naudio_alerts = false\n[connection]\n"
                "websocket_url = \"ws://127.0.0.1:9/\\u001b]52;c;eA==\\u0007a\"\n");
  ProgramLog log(dir.file("own.log"));
  Terminal term(log.run("exec " + program() + " -c " + shell_quote(config)));
  ASSERT_TRUE(term.wait_for(" alerts (", 10s)) << term.screen();
  const std::string screen = term.screen();
  EXPECT_NE(screen.find("/t?]2;retitled?.toml\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Connection: WebSocket (ws://127.0.0.1:9/?]52;c;eA==?a)\n"),
            std::string::npos)
      << screen;
  term.send_keys("q");
  EXPECT_EQ(term.wait_exit(10s), std::optional<int>(0)) << term.screen();
}

}  // namespace
}  // namespace tallyglass_e2e
