// The terminal's height as the display reads it: from the terminal at the first look and after a
// resize signal or a noted resize only, and none where there is no terminal size to read.
#include "program/resize_signal.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>

namespace tallyglass_tui {
namespace {

class TerminalHeight : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }
  // Resizes the terminal as its emulator does, but sends nobody a signal: the pty is no one's
  // controlling terminal here.
  void resize(unsigned short rows) const {
    const winsize size{rows, 110, 0, 0};
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TerminalHeight, ReadAgainOnlyAfterAResize) {
  listen_for_resizes();
  resize(40);
  TerminalRows rows(slave_);
  EXPECT_EQ(rows(), std::optional<std::uint64_t>(40));
  resize(30);
  EXPECT_EQ(rows(), std::optional<std::uint64_t>(40)) << "read again with no resize counted";
  ASSERT_EQ(::raise(SIGWINCH), 0);
  EXPECT_EQ(rows(), std::optional<std::uint64_t>(30));
  resize(50);
  note_possible_resize();
  EXPECT_EQ(rows(), std::optional<std::uint64_t>(50));
  resize(0);  // a terminal whose size was never set
  ASSERT_EQ(::raise(SIGWINCH), 0);
  EXPECT_EQ(rows(), std::nullopt);
}

TEST_F(TerminalHeight, NoneWithoutATerminal) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  TerminalRows rows(pipe_fds[1]);
  EXPECT_EQ(rows(), std::nullopt);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace tallyglass_tui
