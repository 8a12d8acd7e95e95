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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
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

// What the line discipline on the test's side holds unread at most: once that is full, nothing
// more leaves the buffers behind it.
constexpr int kFullLineBuffer = 4095;

// Whether one of `pid`'s threads waits in a write to its standard output or error: the kernel
// shows what a thread that waits in a system call waits in, and "running" for one that runs.
bool waits_in_a_write(pid_t pid) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream call(read_file(task.path().string() + "/syscall"));
    long number = -1;
    std::string fd;
    if (call >> number >> fd && number == SYS_write && (fd == "0x1" || fd == "0x2")) return true;
  }
  return false;
}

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
  // in front of the test is full and `program` waits in a write to it. The kernel wakes a writer
  // that waits for room when the reader reads; room that its worker makes after the last read is
  // left to the next wake-up, which would be the first termination signal, and that room could
  // take the rest of the table and the stop line. So output is stopped and started once, which
  // wakes the writer, and then it waits for room that only a read would make.
  bool stall_after(const std::string& text, pid_t program) {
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
    const auto waits = [&] {
      int unread = 0;
      return ::ioctl(master_, FIONREAD, &unread) == 0 && unread >= kFullLineBuffer &&
             waits_in_a_write(program);
    };
    if (!came || !eventually(waits, 10s)) return false;
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    const bool woken = ::tcflow(terminal, TCOOFF) == 0 && ::tcflow(terminal, TCOON) == 0;
    ::close(terminal);
    return woken && eventually(waits, 10s);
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
  ASSERT_TRUE(term.stall_after(" alerts (", term.pid()));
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
  ASSERT_TRUE(term.stall_after(" alerts (", pid));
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
