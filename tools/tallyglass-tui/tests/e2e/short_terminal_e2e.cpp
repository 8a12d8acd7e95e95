// The table on a terminal shorter than its area, in a real terminal against a WebSocket alert
// server of the test suite: its top border, header and status line on the screen, redraws that
// push nothing into the scroll-back, and the whole table back in place once the terminal is tall
// again, with no copy of it left above.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alert_frames.hpp"
#include "e2e_support.hpp"
#include "ws_test_server.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;
using tallyglass_test::WsTestServer;
using tallyglass_test::WsTestServerOptions;

constexpr int kWidth = 110;
constexpr const char* kTopBorder = "┌─ ALERTS";

// "T01", "T02", ...: the n-th alert sent.
std::string symbol(int n) {
  return (n < 10 ? "T0" : "T") + std::to_string(n);
}

// 20 lines of alerts in standard mode: an area of 44 lines, redrawn every 50 ms.
struct ShortRun {
  WsTestServer server;
  ScratchDir dir;
  std::unique_ptr<Terminal> term;

  ShortRun(int alerts, int height) : server(greeting(alerts)) {
    const std::string config =
        dir.write("short.toml", "[agent]\nid = \"e2e\"\n[connection]\nwebsocket_url = \"" +
                                    server.url("/ws") +
                                    "\"\n[display]\ndisplay_lines = 20\naudio_alerts = false\n"
                                    "update_interval_ms = 50\n");
    term = std::make_unique<Terminal>(program() + " -c " + shell_quote(config), kWidth, height);
  }

  static WsTestServerOptions greeting(int alerts) {
    WsTestServerOptions o;
    for (int n = 1; n <= alerts; ++n) o.greeting.push_back(alert_frame(symbol(n), "A"));
    return o;
  }
};

std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The symbols of the table's rows from line `first` on, two lines each, for `rows` rows; "?" where
// a line is no row line.
std::vector<std::string> symbols_shown(const std::vector<std::string>& lines, std::size_t first,
                                       int rows) {
  static const std::regex kRowLine(R"(^│ \(\d\d:\d\d:\d\d\)  H (\S+) )");
  std::vector<std::string> symbols;
  for (int row = 0; row < rows; ++row) {
    const std::size_t at = first + 2 * static_cast<std::size_t>(row);
    std::smatch m;
    symbols.push_back(at < lines.size() && std::regex_search(lines[at], m, kRowLine) ? m[1].str()
                                                                                     : "?");
  }
  return symbols;
}

// The symbols of the newest `rows` of `sent` alerts, newest first.
std::vector<std::string> newest(int sent, int rows) {
  std::vector<std::string> symbols;
  for (int n = sent; n > sent - rows; --n) symbols.push_back(symbol(n));
  return symbols;
}

// Whether the screen's first line is the table's top border.
bool border_on_top(const Terminal& term) {
  return term.screen().starts_with(kTopBorder);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A 40-row terminal: the area fits as its 39 lines above the cursor's line, the 18 newest of the
// 20 alerts it would show, and redraw after redraw adds nothing to the scroll-back.
TEST(ShortTerminal, TableFitsAndItsRedrawsAddNothingToTheScrollback) {
  ShortRun run(25, 40);
  const std::string output = run.dir.file("terminal");
  run.term->tmux().pipe_output(output);
  ASSERT_TRUE(run.term->wait_for("25 alerts", 10s)) << run.term->screen();
  EXPECT_TRUE(eventually([&] { return border_on_top(*run.term); }, 5s)) << run.term->screen();
  const long scrolled = run.term->tmux().history_size();
  const std::size_t drawn = count(read_file(output), kTopBorder);
  std::this_thread::sleep_for(1s);  // about 20 redraws
  EXPECT_GE(count(read_file(output), kTopBorder), drawn + 5) << "the table was not redrawn";
  EXPECT_EQ(run.term->tmux().history_size(), scrolled);

  const auto lines = lines_of(run.term->screen());
  ASSERT_GE(lines.size(), 39u) << run.term->screen();
  EXPECT_TRUE(lines[0].starts_with(kTopBorder)) << run.term->screen();
  EXPECT_NE(lines[1].find("(ALRT)"), std::string::npos) << run.term->screen();
  EXPECT_EQ(symbols_shown(lines, 2, 18), newest(25, 18)) << run.term->screen();
  EXPECT_TRUE(lines[38].starts_with("└")) << run.term->screen();
  EXPECT_NE(lines[38].find(" 25 alerts (standard) - q "), std::string::npos) << lines[38];
  EXPECT_EQ(run.term->screen().find(symbol(7)), std::string::npos) << "the 19th newest left out";

  run.term->send_keys("q");
  EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0));
  const std::string after = run.term->screen();
  EXPECT_EQ(last_text_line(after), "Tallyglass stopped") << after;
  EXPECT_EQ(after.find("ALERTS"), std::string::npos) << "the area is erased\n" << after;
}

// A terminal made shorter while alerts arrive, then tall again: the whole table is back where it
// was below the legend, and no copy of its border is left above it or in the scroll-back.
TEST(ShortTerminal, TallAgainTheWholeTableIsBackInPlace) {
  ShortRun run(5, 70);
  ASSERT_TRUE(run.term->wait_for("5 alerts", 10s)) << run.term->screen();
  run.term->tmux().resize(kWidth, 30);
  for (int n = 6; n <= 8; ++n) {
    std::this_thread::sleep_for(100ms);
    run.server.send_text(alert_frame(symbol(n), "A"));
  }
  ASSERT_TRUE(run.term->wait_for("8 alerts", 10s)) << run.term->screen();
  EXPECT_TRUE(eventually([&] { return border_on_top(*run.term); }, 5s)) << run.term->screen();
  std::this_thread::sleep_for(300ms);  // redraws on the short terminal

  run.term->tmux().resize(kWidth, 70);
  run.server.send_text(alert_frame(symbol(9), "A"));
  ASSERT_TRUE(run.term->wait_for("9 alerts", 10s)) << run.term->screen();
  std::this_thread::sleep_for(200ms);  // and on the tall one again

  EXPECT_EQ(count(run.term->history(), kTopBorder), 1u) << run.term->history();
  const auto lines = lines_of(run.term->screen());
  std::size_t top = 0;
  while (top < lines.size() && !lines[top].starts_with(kTopBorder)) ++top;
  ASSERT_GE(top, 3u) << run.term->screen();
  ASSERT_LT(top + 42, lines.size()) << run.term->screen();
  EXPECT_EQ(lines[top - 3], "  NEWS = Breaking News Keywords") << run.term->screen();
  EXPECT_EQ(lines[top - 2], "");  // the legend's last line
  EXPECT_EQ(lines[top - 1], "");  // the area's first line
  EXPECT_NE(lines[top + 1].find("(ALRT)"), std::string::npos) << run.term->screen();
  EXPECT_EQ(symbols_shown(lines, top + 2, 9), newest(9, 9)) << run.term->screen();
  EXPECT_TRUE(lines[top + 42].starts_with("└")) << run.term->screen();
  EXPECT_NE(lines[top + 42].find(" 9 alerts (standard) - q "), std::string::npos)
      << lines[top + 42];

  run.term->send_keys("q");
  EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0));
  EXPECT_EQ(last_text_line(run.term->screen()), "Tallyglass stopped") << run.term->screen();
}

}  // namespace
}  // namespace tallyglass_e2e
