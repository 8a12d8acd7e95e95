// Started with standard output or standard error closed, as some launchers and scripts start a
// program (`tallyglass >&-`): what would go to the closed stream goes nowhere, and the log file,
// which would otherwise take the stream's number, holds log lines only. The run is otherwise
// ordinary: a q in the terminal ends it with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "background_run.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

// Redraws every 20 ms, so that a table that went to the log would be there many times over.
constexpr const char* kNowhere =
    "update_interval_ms = 20\n[connection]\nwebsocket_url = \"ws://127.0.0.1:9/alerts\"\n";

// The lines of `log` that are not log lines (time, level, message; NO_COLOR is set).
std::string foreign_lines(const std::string& log) {
  static const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) [^\x1b\r]*)");
  std::istringstream in(log);
  std::string l, foreign;
  while (std::getline(in, l)) {
    if (!std::regex_match(l, line)) foreign += l + "\n";
  }
  return foreign;
}

TEST(ClosedStream, TheLogHoldsLogLinesOnly) {
  struct Case {
    const char* closing;
    const char* shown;  // what the terminal still shows: the stream left open
  };
  const Case cases[] = {{">&-", "Starting Tallyglass"}, {"2>&-", " alerts ("}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closing);
    ScratchDir dir;
    const std::string config = write_run_config(dir, kNowhere);
    ProgramLog log(dir.file("own.log"));
    Terminal term(log.run("NO_COLOR=1; export NO_COLOR; exec " + program() + " -c " +
                          shell_quote(config) + " " + c.closing));
    ASSERT_TRUE(term.wait_for(c.shown, 10s)) << term.screen();
    ASSERT_TRUE(eventually(
        [&] { return log.appended().find("Using WebSocket consumer") != std::string::npos; }, 10s))
        << log.appended();
    std::this_thread::sleep_for(1s);  // fifty redraws
    term.send_keys("q");
    EXPECT_EQ(term.wait_exit(10s), std::optional<int>(0)) << term.screen();
    const std::string foreign = foreign_lines(log.appended());
    EXPECT_TRUE(foreign.empty()) << foreign.size() << " bytes, from: " << foreign.substr(0, 300);
  }
}

}  // namespace
}  // namespace tallyglass_e2e
