// A terminal that stops reading the table (a stalled ssh link, a frozen terminal window): once its
// buffer is full, every write to it waits. Giving the terminal back from a signal handler must not
// wait with them: a second termination signal still ends the program at once, and a stop still
// stops it. The terminal is a pseudo-terminal of the test's own, whose other end the test stops
// reading once the table is up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "background_run.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

// A redraw every millisecond fills the terminal's buffer at once.
constexpr const char* kNowhereFast =
    "update_interval_ms = 1\n[connection]\nwebsocket_url = \"ws://127.0.0.1:9/alerts\"\n";

// `script` (by /bin/sh, with a log file of its own) as the session leader of a new
// pseudo-terminal, 110 by 60.
class StalledTerminal {
 public:
  explicit StalledTerminal(const std::string& script) : log_(dir.file("tallyglass.log")) {
    const std::string command = "exec " + log_.run(script);
    winsize size{};
    size.ws_row = 60;
    size.ws_col = 110;
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (master_ >= 0) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~StalledTerminal() {
    if (job_ > 0) ::kill(job_, SIGKILL);
    if (child_ > 0 && !status_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  StalledTerminal(const StalledTerminal&) = delete;
  StalledTerminal& operator=(const StalledTerminal&) = delete;

  bool started() const { return child_ > 0 && master_ >= 0; }
  pid_t pid() const { return child_; }
  // The job, a group of its own in the session,, ended with it should the test stop early.
  void ends_with_it(pid_t job) { job_ = job; }

  // Reads the terminal until `text` has come, then reads nothing more and waits until the buffer
  // in front of the test is full: what waits there has stopped growing.
  bool stall_after(const std::string& text) {
    std::string seen;
    const bool came = eventually(
        [&] {
          char block[4096];
          for (ssize_t n; (n = ::read(master_, block, sizeof block)) > 0;) {
            seen.append(block, static_cast<std::size_t>(n));
            if (seen.find(text) != std::string::npos) return true;
          }
          return false;
        },
        10s);
    if (!came) return false;
    int before = -1;
    const bool full = eventually(
        [&] {
          int now = 0;
          if (::ioctl(master_, FIONREAD, &now) != 0) return false;
          const bool still = now > 0 && now == before;
          before = now;
          return still;
        },
        10s);
    // Only the first few kilobytes count there; the terminal's own buffer behind them fills in
    // well under a second.
    std::this_thread::sleep_for(1s);
    return full;
  }

  // The terminal's settings, read from the test's side.
  termios settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(master_, &t), 0);
    return t;
  }

  // How the session leader ended, or none when it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(child_, &status, WNOHANG) == child_) status_ = status;
          return status_.has_value();
        },
        limit);
    return status_;
  }

  ScratchDir dir;

 private:
  ProgramLog log_;
  int master_ = -1;
  pid_t child_ = -1;
  pid_t job_ = 0;
  std::optional<int> status_;
};

bool raw(const termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | ISIG));
}
bool given_back(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

TEST(StalledTerminal, ASecondTerminationSignalEndsTheProgramAtOnce) {
  ScratchDir config_dir;
  const std::string config = write_run_config(config_dir, kNowhereFast);
  // The shells before it exec it: the session leader is the program.
  StalledTerminal term("exec " + program() + " -c " + shell_quote(config));
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.stall_after(" alerts ("));
  ASSERT_TRUE(raw(term.settings()));

  ASSERT_EQ(::kill(term.pid(), SIGTERM), 0);
  EXPECT_EQ(term.wait_exit(1s), std::nullopt) << "the first signal waits for the terminal";
  ASSERT_EQ(::kill(term.pid(), SIGTERM), 0);
  const std::optional<int> status = term.wait_exit(10s);
  ASSERT_TRUE(status) << "still running 10 s after the second SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  const termios after = term.settings();
  EXPECT_TRUE(given_back(after));
  EXPECT_TRUE(after.c_iflag & ICRNL);
}

// As the foreground job of the suite's runner (job_runner.cpp), which takes the terminal back
// when the program stops and gives it to it again on "fg".
TEST(StalledTerminal, AStopStillStopsTheProgramAndAContinueTakesTheTerminalAgain) {
  ScratchDir job;  // the runner's state: pid, events, command
  const std::string config = write_run_config(job, kNowhereFast);
  StalledTerminal term(std::string("exec ") + TALLYGLASS_JOB_RUNNER + " " +
                       shell_quote(job.file("")) + " " + program() + " -c " + shell_quote(config));
  ASSERT_TRUE(term.started());
  int pid = 0;
  ASSERT_TRUE(
      eventually([&] { return (pid = std::atoi(read_file(job.file("pid")).c_str())) > 0; }, 10s));
  term.ends_with_it(pid);
  ASSERT_TRUE(term.stall_after(" alerts ("));
  ASSERT_TRUE(raw(term.settings()));

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] { return read_file(job.file("events")) == "stopped 20\n"; }, 10s))
      << "not stopped: " << read_file(job.file("events"));
  EXPECT_TRUE(given_back(term.settings()));

  job.write("command.part", "fg\n");
  ASSERT_EQ(::rename(job.file("command.part").c_str(), job.file("command").c_str()), 0);
  EXPECT_TRUE(eventually([&] { return raw(term.settings()); }, 10s));
  // Still able to end: the shutdown waits for the terminal, a second signal does not.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(
      eventually([&] { return read_file(job.file("events")) == "stopped 20\nkilled 15\n"; }, 10s))
      << read_file(job.file("events"));
  EXPECT_TRUE(given_back(term.settings()));
}

}  // namespace
}  // namespace tallyglass_e2e
