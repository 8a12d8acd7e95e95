#include "console/raw_mode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <string>
#include <thread>

namespace tallyglass_tui {
namespace {

class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }
  termios settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return t;
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PseudoTerminal, EnterAndLeave) {
  const termios before = settings();
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(before.c_lflag & ISIG);

  ASSERT_TRUE(enable_raw_mode(slave_));
  ASSERT_TRUE(enable_raw_mode(slave_));  // a second entry keeps the first settings to restore
  const termios raw = settings();
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
  EXPECT_EQ(raw.c_cc[VMIN], 1);

  // Ctrl+C arrives as a byte, not as a signal, and nothing is echoed.
  ASSERT_EQ(::write(master_, "\x03q", 2), 2);
  char got[2];
  ASSERT_EQ(::read(slave_, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "\x03q");

  EXPECT_EQ(disable_raw_mode(slave_).value_or(false), true);  // held
  const termios after = settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_TRUE(disable_raw_mode(slave_));  // leaving when not raw changes nothing
}

// The handler's way out gives the same settings back as leaving does, and only while raw.
TEST_F(PseudoTerminal, LeftFromASignalHandler) {
  const termios before = settings();
  ASSERT_TRUE(enable_raw_mode(slave_));
  leave_raw_mode_in_signal_handler();
  EXPECT_EQ(settings().c_lflag, before.c_lflag);
  EXPECT_EQ(settings().c_iflag, before.c_iflag);

  // Once left, neither the handler nor leaving touches the terminal: settings made since stay.
  termios changed = before;
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &changed), 0);
  leave_raw_mode_in_signal_handler();
  ASSERT_TRUE(disable_raw_mode(slave_));
  EXPECT_FALSE(settings().c_lflag & ECHO);
}

void hand_back_for_a_stop() {
  ConsoleStop stop;
  stop.give_back();
}

// Handed back for a stop: the saved settings and the colours reset; taken again: raw once more.
// Leaving while it is given back leaves the shell's settings alone.
TEST_F(PseudoTerminal, HandedBackForAStopAndTakenAgain) {
  const termios before = settings();
  ASSERT_TRUE(enable_raw_mode(slave_));
  const termios raw = settings();
  EXPECT_FALSE(console_given_back());

  hand_back_for_a_stop();
  EXPECT_TRUE(console_given_back());
  EXPECT_EQ(settings().c_lflag, before.c_lflag);
  EXPECT_EQ(settings().c_iflag, before.c_iflag);
  char reset[16] = {};
  ASSERT_EQ(::read(master_, reset, sizeof reset), 4);
  EXPECT_EQ(std::string(reset), "\x1b[0m");
  hand_back_for_a_stop();  // once only

  // Not the test's controlling terminal, so no other group has it: taken again.
  EXPECT_EQ(take_console_again(), Retake::Taken);
  EXPECT_FALSE(console_given_back());
  EXPECT_EQ(settings().c_lflag, raw.c_lflag);

  hand_back_for_a_stop();
  termios shells = before;
  shells.c_lflag &= ~static_cast<tcflag_t>(ECHOK);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &shells), 0);
  EXPECT_EQ(disable_raw_mode(slave_).value_or(true), false);  // not held
  EXPECT_EQ(settings().c_lflag, shells.c_lflag);
  EXPECT_FALSE(console_given_back());
  EXPECT_EQ(take_console_again(), Retake::Off);
}

// Given back for a stop, then an ending signal: the terminal is the shell's, and stays so even
// when a continue comes with the signal and the console would be taken again.
TEST_F(PseudoTerminal, AnEndWhileGivenBackLeavesItGivenBackForGood) {
  const termios before = settings();
  ASSERT_TRUE(enable_raw_mode(slave_));
  hand_back_for_a_stop();
  leave_raw_mode_in_signal_handler();
  EXPECT_EQ(take_console_again(), Retake::Off);
  EXPECT_EQ(settings().c_lflag, before.c_lflag);
  EXPECT_TRUE(disable_raw_mode(slave_));
}

// A terminal that reads nothing more (a stalled link): its buffer full, every write to it would
// wait. Given back from a handler, for a stop and for an end, it still gets its settings at once.
TEST_F(PseudoTerminal, GivenBackAtOnceWhenTheTerminalReadsNothingMore) {
  const termios before = settings();
  ASSERT_TRUE(enable_raw_mode(slave_));
  const int flags = ::fcntl(slave_, F_GETFL);
  ASSERT_EQ(::fcntl(slave_, F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (::write(slave_, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(slave_, F_SETFL, flags), 0);  // waiting again, as the program's console does

  std::atomic<int> steps{0};
  std::thread handlers([&] {
    hand_back_for_a_stop();
    steps = 1;
    if (take_console_again() != Retake::Taken) return;
    leave_raw_mode_in_signal_handler();
    steps = 2;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (steps < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int done = steps;
  if (done < 2) {
    // Hung up, the terminal ends the write that waits.
    ::close(master_);
    master_ = ::open("/dev/null", O_RDONLY);
  }
  handlers.join();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(settings().c_lflag, before.c_lflag);
  ASSERT_TRUE(disable_raw_mode(slave_));
}

TEST(RawMode, NotATerminalFailsWithTheSystemsText) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto r = enable_raw_mode(fds[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Inappropriate ioctl for device (os error 25)");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tallyglass_tui
