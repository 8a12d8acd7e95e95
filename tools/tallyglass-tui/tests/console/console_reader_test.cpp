#include "console/console_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "console/console_wake.hpp"
#include "console/raw_mode.hpp"

namespace tallyglass_tui {
namespace {

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    auto r = ConsoleReader::start(
        fds_[0],
        [this](ConsoleInput item) {
          std::lock_guard lock(mutex_);
          items_.push_back(std::move(item));
          changed_.notify_all();
        },
        [this] {
          std::lock_guard lock(mutex_);
          ++finished_;
          changed_.notify_all();
        });
    ASSERT_TRUE(r);
    reader_ = std::move(*r);
  }
  void TearDown() override {
    reader_.reset();
    if (fds_[1] >= 0) ::close(fds_[1]);
    ::close(fds_[0]);
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits (without a time limit of its own; CTest's timeout guards a hang) for `n` items.
  std::vector<ConsoleInput> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return items_.size() >= n; });
    return items_;
  }
  void wait_finished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ > 0; });
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<ConsoleReader> reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConsoleInput> items_;
  int finished_ = 0;
};

ConsoleInput key(KeyCode code, KeyModifiers mods = KeyModifiers::None) {
  return ConsoleEvent(KeyEvent{code, mods, KeyEventKind::Press});
}

TEST_F(Reader, DeliversDecodedKeysInOrder) {
  send("a\x1b[A");
  send("\x03");
  EXPECT_EQ(wait_for(3),
            (std::vector<ConsoleInput>{key(KeyCode::character(U'a')), key(KeyCode::named(Key::Up)),
                                       key(KeyCode::character(U'c'), KeyModifiers::Control)}));
}

TEST_F(Reader, LoneEscIsDeliveredAfterAPause) {
  send("\x1b");
  EXPECT_EQ(wait_for(1), std::vector<ConsoleInput>{key(KeyCode::named(Key::Esc))});
}

TEST_F(Reader, EndOfInputFinishesOnce) {
  send("q");
  ::close(fds_[1]);
  fds_[1] = -1;
  wait_finished();
  EXPECT_EQ(wait_for(1), std::vector<ConsoleInput>{key(KeyCode::character(U'q'))});
  reader_.reset();
  EXPECT_EQ(finished_, 1);
}

TEST_F(Reader, StoppingWhileBlockedEndsTheThread) {
  reader_.reset();  // joins: the thread is woken although no input ever came
  EXPECT_EQ(finished_, 1);
  EXPECT_TRUE(items_.empty());
}

// While the console is given back the reader reads nothing: what was typed meanwhile comes after
// the console has been taken again, which it tells first. It looks every short while, and at once
// when woken after a continue. (A terminal that is not the test's controlling terminal belongs to
// no other process group, so it can always be taken again.)
TEST_F(Reader, GivenBackItReadsNothingUntilItHasTakenTheConsoleAgain) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int console = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(console, 0);
  ASSERT_GE(console_wake_fd(), 0);
  ASSERT_TRUE(enable_raw_mode(console));
  const ConsoleInput resumed = ConsoleEvent{ResumedEvent{}};

  ConsoleStop().give_back();
  send("a");
  EXPECT_EQ(wait_for(2), (std::vector<ConsoleInput>{resumed, key(KeyCode::character(U'a'))}));
  EXPECT_FALSE(console_given_back());

  ConsoleStop().give_back();
  wake_console_thread_in_signal_handler();
  EXPECT_EQ(wait_for(3).back(), resumed);
  EXPECT_FALSE(console_given_back());
  EXPECT_TRUE(disable_raw_mode(console));
  ::close(console);
  ::close(master);
}

}  // namespace
}  // namespace tallyglass_tui
