// SIGTERM, SIGHUP and a terminal that hangs up, sent to the program running as a background child
// of a non-interactive shell (its standard input is not the terminal, so it reads /dev/tty): the
// run ends as after a quit key, with the table erased, the stop line last, the terminal back in
// line mode with echo and exit status 0. A second signal during a slow shutdown ends the process at
// once, the terminal still given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "background_run.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

// Nobody listens on port 9: the consumer sits in its reconnect pause, which the signal cuts short.
constexpr const char* kNowhere = "[connection]\nwebsocket_url = \"ws://127.0.0.1:9/alerts\"\n";

TEST(TerminationSignal, EndsTheRunLikeAQuitKeyAndGivesTheTerminalBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    BackgroundRun run(kNowhere);
    ASSERT_GT(run.pid, 0);
    // The table's status line is drawn once raw mode is on.
    ASSERT_TRUE(run.term->wait_for(" alerts (", 10s)) << run.term->screen();
    ASSERT_EQ(::kill(run.pid, signal), 0);
    EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0)) << run.term->screen();
    EXPECT_EQ(last_text_line(run.term->screen()), "Tallyglass stopped") << run.term->screen();
    EXPECT_EQ(run.term->screen().find(" alerts ("), std::string::npos) << "table erased";
    const std::string stty = run.stty();
    EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
    EXPECT_TRUE(flag_on(stty, "echo")) << stty;
    EXPECT_TRUE(flag_on(stty, "isig")) << stty;
    EXPECT_NE(run.term->log().appended().find(std::string("Shutdown signal received (") +
                                              (signal == SIGTERM ? "SIGTERM" : "SIGHUP") + ")"),
              std::string::npos)
        << run.term->log().appended();
  }
}

TEST(TerminationSignal, ASecondSignalDuringTheShutdownEndsItAtOnce) {
  // An interrupt (kill -INT; in raw mode Ctrl+C is a key) starts the shutdown like the others.
  const std::pair<int, int> cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGINT, SIGTERM}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(testing::Message() << "signals " << first << " then " << second);
    // The table goes into a pipe whose reader keeps it open and reads nothing: once the pipe is
    // full, the next write of the table waits, and the ordinary shutdown with it. A redraw every
    // millisecond fills it at once.
    ScratchDir pipe_dir;
    const std::string fifo = pipe_dir.file("table");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    BackgroundRun run(std::string("update_interval_ms = 1\n") + kNowhere, false,
                      " > " + shell_quote(fifo));
    ASSERT_GT(run.pid, 0);
    // Full: what waits in the pipe has stopped growing (pages partly filled leave it below the
    // pipe's nominal size).
    const auto queued = [&] {
      int n = 0;
      return ::ioctl(reader, FIONREAD, &n) == 0 ? n : -1;
    };
    int before = -1;
    ASSERT_TRUE(eventually(
        [&] {
          const int now = queued();
          const bool still = now >= 16 * 1024 && now == before;
          before = now;
          return still;
        },
        10s));
    ASSERT_EQ(::kill(run.pid, first), 0);
    EXPECT_EQ(run.term->wait_exit(1s), std::nullopt) << "the first signal waits for the table";
    ASSERT_EQ(::kill(run.pid, second), 0);
    // Ended by the signal itself, as a shell reports it: the ordinary shutdown did not finish.
    EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(128 + second)) << run.term->screen();
    const std::string stty = run.stty();
    EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
    EXPECT_TRUE(flag_on(stty, "echo")) << stty;
    ::close(reader);
  }
}

TEST(TerminationSignal, AReaderOfTheTableThatGoesAwayEndsNothing) {
  // The table goes into a pipe whose reader takes one block and leaves: every later write fails.
  ScratchDir pipe_dir;
  const std::string fifo = pipe_dir.file("table");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char block[64];
    if (fd >= 0 && ::read(fd, block, sizeof block) > 0) ::close(fd);
  });
  BackgroundRun run(kNowhere, false, " > " + shell_quote(fifo));
  reader.join();
  ASSERT_GT(run.pid, 0);
  // Redraws every half second keep writing into the broken pipe meanwhile.
  EXPECT_EQ(run.term->wait_exit(2s), std::nullopt) << run.term->screen();
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0)) << run.term->screen();
  const std::string stty = run.stty();
  EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
  EXPECT_TRUE(flag_on(stty, "echo")) << stty;
}

TEST(TerminationSignal, ATerminalThatHangsUpEndsTheRunQuietly) {
  BackgroundRun run(kNowhere, /*forward_hangup=*/true);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(run.term->wait_for(" alerts (", 10s)) << run.term->screen();
  // Closing the terminal: from here on every write to it fails.
  run.term->tmux().close_terminal();
  EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0));
  EXPECT_NE(run.term->log().appended().find("Shutdown signal received (SIGHUP)"), std::string::npos)
      << run.term->log().appended();
}

}  // namespace
}  // namespace tallyglass_e2e
