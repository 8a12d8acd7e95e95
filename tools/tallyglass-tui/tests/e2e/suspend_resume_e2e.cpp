// Suspend and resume, staged as a job-control shell does them, by the suite's own runner
// (job_runner.cpp), which repairs nothing: a stopped program has given the terminal back (line
// mode, echo, signal keys), and continued in the foreground it takes raw mode again, so that a
// lone q quits. Continued in the background it leaves the terminal to the shell, neither reading
// nor drawing, so that nothing stops it again, until it is the foreground once more. Started
// directly in a terminal, where no shell could continue it, a SIGTSTP does not stop it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_run.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNowhere = "[connection]\nwebsocket_url = \"ws://127.0.0.1:9/alerts\"\n";

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The settings of the terminal named in `dir`/tty, read from outside it.
std::string stty_of(const ScratchDir& dir) {
  return run_command("stty -a -F " + shell_quote(trimmed(read_file(dir.file("tty")))));
}

bool raw(const std::string& stty) {
  return !flag_on(stty, "icanon") && !flag_on(stty, "echo") && !flag_on(stty, "isig");
}
bool given_back(const std::string& stty) {
  return flag_on(stty, "icanon") && flag_on(stty, "echo") && flag_on(stty, "isig");
}

// The program as the foreground job of the suite's runner, in tmux.
struct Job {
  ScratchDir dir;
  std::unique_ptr<Terminal> term;
  int pid = 0;

  // `wrapped`: run by a shell that stays its parent, in the job's group, as a wrapper script is.
  explicit Job(const std::string& source = kNowhere, bool wrapped = false) {
    const std::string config = write_run_config(dir, source);
    const std::string run = program() + " -c " + shell_quote(config);
    term = std::make_unique<Terminal>(
        std::string(TALLYGLASS_JOB_RUNNER) + " " + shell_quote(dir.file("")) + " " +
        (wrapped ? "/bin/sh -c " + shell_quote(run + "; exit $?") : run));
    EXPECT_TRUE(
        eventually([&] { return (pid = std::atoi(read_file(dir.file("pid")).c_str())) > 0; }, 10s));
  }
  std::string events() const { return read_file(dir.file("events")); }
  void command(const std::string& what) const { dir.write("command", what + "\n"); }

  // `fg`, raw mode again, and a lone q ends the run.
  void foreground_and_quit() const {
    command("fg");
    EXPECT_TRUE(eventually([&] { return raw(stty_of(dir)); }, 10s)) << stty_of(dir);
    term->send_keys("q");
    EXPECT_EQ(term->wait_exit(10s), std::optional<int>(0)) << term->screen();
  }
  // The same after one stop.
  void continue_in_the_foreground_and_quit() const {
    foreground_and_quit();
    EXPECT_EQ(events(), "stopped 20\nexited 0\n");
  }
  // Whether the job is stopped now, as the kernel shows it.
  bool stopped() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'T';
  }
};

// The same job on a pseudo-terminal of the test's own, the runner its session leader: much quicker
// to start than a terminal in tmux, for a test that runs the program many times. The test keeps a
// descriptor of the terminal, so that its settings can still be read after the runner has ended.
class PtyJob {
 public:
  explicit PtyJob(const std::string& source) : log_(dir.file("tallyglass.log")) {
    const std::string config = write_run_config(dir, source);
    const std::string command =
        "ulimit -c 0; exec " +
        log_.run(std::string(TALLYGLASS_JOB_RUNNER) + " " + shell_quote(dir.file("")) + " " +
                 program() + " -c " + shell_quote(config));
    winsize size{};
    size.ws_row = 60;
    size.ws_col = 110;
    runner_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (runner_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (master_ < 0) return;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_TRUE(
        eventually([&] { return (pid = std::atoi(read_file(dir.file("pid")).c_str())) > 0; }, 10s));
  }
  ~PtyJob() {
    if (pid > 0 && !status_) ::kill(pid, SIGKILL);  // once the runner has ended, its job has too
    if (runner_ > 0 && !status_) {
      ::kill(runner_, SIGKILL);
      ::waitpid(runner_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  PtyJob(const PtyJob&) = delete;
  PtyJob& operator=(const PtyJob&) = delete;

  // The terminal's settings; what the program wrote is read away meanwhile, so it never waits.
  termios settings() {
    char block[4096];
    while (::read(master_, block, sizeof block) > 0) {
    }
    termios t{};
    EXPECT_EQ(::tcgetattr(terminal_, &t), 0);
    return t;
  }
  bool raw() { return !(settings().c_lflag & (ICANON | ECHO | ISIG)); }
  bool given_back() {
    const tcflag_t local = settings().c_lflag;
    return (local & ICANON) && (local & ECHO) && (local & ISIG);
  }
  // What a shell at its prompt sets while the program waits in the background (readline's own
  // line editing), and whether the terminal still has it.
  void as_a_shell_sets_its_own() {
    termios t = settings();
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    EXPECT_EQ(::tcsetattr(terminal_, TCSANOW, &t), 0);
  }
  bool shells_own() {
    const tcflag_t local = settings().c_lflag;
    return !(local & ICANON) && !(local & ECHO) && (local & ISIG);
  }
  std::string events() const { return read_file(dir.file("events")); }
  void command(const std::string& what) const { dir.write("command", what + "\n"); }
  // The runner's exit status, or none while it runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    eventually(
        [&] {
          settings();
          int status = 0;
          if (::waitpid(runner_, &status, WNOHANG) == runner_ && WIFEXITED(status))
            status_ = WEXITSTATUS(status);
          return status_.has_value();
        },
        limit);
    return status_;
  }

  ScratchDir dir;
  int pid = 0;

 private:
  ProgramLog log_;
  int master_ = -1;
  int terminal_ = -1;
  pid_t runner_ = -1;
  std::optional<int> status_;
};

// `eventually` looking every 2 ms, for a test whose every run would otherwise wait on its looks.
template <class F>
bool soon(F condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void spin_for(std::chrono::microseconds gap) {
  const auto until = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(SuspendResume, StoppedItGivesTheTerminalBackAndContinuedItTakesItAgain) {
  // One redraw at the start, the next a minute later: a table seen again is the continue's.
  Job job(std::string("update_interval_ms = 60000\n") + kNowhere);
  ASSERT_GT(job.pid, 0);
  ASSERT_TRUE(job.term->wait_for(" alerts (", 10s)) << job.term->screen();
  ASSERT_TRUE(raw(stty_of(job.dir)));

  ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] { return job.events() == "stopped 20\n"; }, 10s)) << job.events();
  const std::string stopped = stty_of(job.dir);
  EXPECT_TRUE(given_back(stopped)) << stopped;
  // Meanwhile the shell's user clears the screen.
  run_command("printf '\\033[H\\033[2J' > " + shell_quote(trimmed(read_file(job.dir.file("tty")))));
  ASSERT_TRUE(
      eventually([&] { return job.term->screen().find(" alerts (") == std::string::npos; }, 5s));

  job.command("fg");
  EXPECT_TRUE(eventually([&] { return raw(stty_of(job.dir)); }, 10s)) << stty_of(job.dir);
  EXPECT_TRUE(job.term->wait_for(" alerts (", 5s)) << job.term->screen();
  job.term->send_keys("q");
  EXPECT_EQ(job.term->wait_exit(10s), std::optional<int>(0)) << job.term->screen();
  EXPECT_EQ(job.events(), "stopped 20\nexited 0\n");
  EXPECT_EQ(last_text_line(job.term->screen()), "Tallyglass stopped") << job.term->screen();
}

// A terminal made shorter while the program is stopped sends it no resize signal (the shell has
// the foreground then): the table drawn on the continue fits the terminal all the same.
TEST(SuspendResume, ResizedWhileStoppedTheContinueFitsTheTable) {
  Job job(std::string("update_interval_ms = 60000\n") + kNowhere);  // a table of 10 lines
  ASSERT_GT(job.pid, 0);
  ASSERT_TRUE(job.term->wait_for(" alerts (", 10s)) << job.term->screen();
  ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] { return job.events() == "stopped 20\n"; }, 10s)) << job.events();
  job.term->tmux().resize(110, 8);
  const long scrolled = job.term->tmux().history_size();

  job.command("fg");
  EXPECT_TRUE(eventually([&] { return raw(stty_of(job.dir)); }, 10s)) << stty_of(job.dir);
  EXPECT_TRUE(eventually([&] { return job.term->screen().starts_with("┌─ ALERTS"); }, 5s))
      << job.term->screen();
  EXPECT_EQ(job.term->tmux().history_size(), scrolled) << job.term->history();
  job.term->send_keys("q");
  EXPECT_EQ(job.term->wait_exit(10s), std::optional<int>(0)) << job.term->screen();
}

TEST(SuspendResume, ContinuedInTheBackgroundItWaitsForTheForeground) {
  Job job;
  ASSERT_GT(job.pid, 0);
  ASSERT_TRUE(job.term->wait_for(" alerts (", 10s)) << job.term->screen();
  ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] { return job.events() == "stopped 20\n"; }, 10s)) << job.events();

  // In the background, with background writes stopping their writer and a key waiting for
  // whoever reads the terminal: a program that drew or read would be stopped again.
  run_command("stty tostop -F " + shell_quote(trimmed(read_file(job.dir.file("tty")))));
  job.command("bg");
  job.term->send_keys("x");
  std::this_thread::sleep_for(2s);  // four redraw periods
  EXPECT_EQ(job.events(), "stopped 20\n");
  const std::string background = stty_of(job.dir);
  EXPECT_TRUE(given_back(background)) << background;

  job.continue_in_the_foreground_and_quit();
}

// A continue that comes right after a stop, before the stop could take effect or a moment
// after, leaves the program running, as the kernel's own stop would: never stopped for good.
TEST(SuspendResume, AContinueRightAfterAStopIsNeverLost) {
  Job job;
  ASSERT_GT(job.pid, 0);
  ASSERT_TRUE(job.term->wait_for(" alerts (", 10s)) << job.term->screen();
  // Fine steps where the stop is still being given effect, then a few longer gaps.
  std::vector<int> gaps_us;
  for (int gap = 0; gap < 120; gap += 3) gaps_us.push_back(gap);
  gaps_us.insert(gaps_us.end(), {160, 300, 1000});
  for (int round = 0; round < 2; ++round) {
    for (const int gap : gaps_us) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << gap << " us");
      ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
      spin_for(std::chrono::microseconds(gap));
      ASSERT_EQ(::kill(job.pid, SIGCONT), 0);
      std::this_thread::sleep_for(20ms);  // a stop still to come has come by now
      ASSERT_TRUE(eventually([&] { return !job.stopped(); }, 1s)) << "left stopped";
    }
  }
  // Wherever the runner saw a stop it took the terminal: in the foreground again, raw again.
  job.foreground_and_quit();
}

// However many stops and continues come, one after the other, the next stop still gives the
// terminal back first.
TEST(SuspendResume, AfterAStormOfStopsAndContinuesAStopStillGivesTheTerminalBack) {
  Job job(std::string("update_interval_ms = 60000\n") + kNowhere);
  ASSERT_GT(job.pid, 0);
  ASSERT_TRUE(job.term->wait_for(" alerts (", 10s)) << job.term->screen();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
    ASSERT_EQ(::kill(job.pid, SIGCONT), 0);
  }
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(eventually([&] { return !job.stopped(); }, 1s)) << "left stopped";
  job.command("fg");
  ASSERT_TRUE(eventually([&] { return raw(stty_of(job.dir)); }, 10s)) << stty_of(job.dir);

  const std::size_t seen = job.events().size();
  ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] { return job.events().substr(seen) == "stopped 20\n"; }, 10s))
      << job.events();
  const std::string stopped = stty_of(job.dir);
  EXPECT_TRUE(given_back(stopped)) << stopped;
  job.foreground_and_quit();
}

// A wrapper shell in the job's group is the program's parent: the group is still one its shell
// continues, through the wrapper's own parent, so a stop gives the terminal back all the same.
TEST(SuspendResume, RunByAWrapperShellItStillGivesTheTerminalBack) {
  Job job(std::string("update_interval_ms = 60000\n") + kNowhere, /*wrapped=*/true);
  ASSERT_GT(job.pid, 0);
  ASSERT_TRUE(job.term->wait_for(" alerts (", 10s)) << job.term->screen();
  ASSERT_TRUE(raw(stty_of(job.dir)));

  ASSERT_EQ(::kill(-job.pid, SIGTSTP), 0);  // the whole job, as a shell stops it
  ASSERT_TRUE(eventually([&] { return job.events() == "stopped 20\n"; }, 10s)) << job.events();
  EXPECT_TRUE(eventually([&] { return given_back(stty_of(job.dir)); }, 5s)) << stty_of(job.dir);

  job.continue_in_the_foreground_and_quit();
}

TEST(SuspendResume, WithNoShellToContinueItAStopChangesNothing) {
  ScratchDir dir;
  // One redraw at the start, the next a minute later: what the terminal gets after the stop is the
  // stop's doing.
  const std::string config =
      write_run_config(dir, std::string("update_interval_ms = 60000\n") + kNowhere);
  // Straight in the pane, whose process group no job-control shell watches.
  Terminal term("sh -c " +
                shell_quote("tty > " + dir.file("tty") + "; echo $$ > " + dir.file("pid") +
                            ".part && mv " + dir.file("pid") + ".part " + dir.file("pid") +
                            " && exec " + program() + " -c " + shell_quote(config)));
  int pid = 0;
  ASSERT_TRUE(
      eventually([&] { return (pid = std::atoi(read_file(dir.file("pid")).c_str())) > 0; }, 10s));
  ASSERT_TRUE(term.wait_for(" alerts (", 10s)) << term.screen();
  term.tmux().pipe_output(dir.file("output"));
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  std::this_thread::sleep_for(500ms);
  const std::string after = stty_of(dir);
  EXPECT_TRUE(raw(after)) << after;
  // Not given back even for a moment, when a typed key would echo: nothing reached the terminal,
  // neither the colour reset of a console given back nor the redraw of one taken again.
  const std::string written = read_file(dir.file("output"));
  EXPECT_TRUE(written.empty()) << written.size() << " bytes, starting "
                               << testing::PrintToString(written.substr(0, 16));
  term.send_keys("q");
  EXPECT_EQ(term.wait_exit(10s), std::optional<int>(0)) << term.screen();
}

// Stopped, then a signal that ends the process comes with the continue (the signal right after
// it): the signal ends the program. Continued in the foreground, the terminal has its saved
// settings back every time, whether the end or the console taken again comes first; continued in
// the background, the terminal keeps the settings the shell gave it meanwhile.
TEST(SuspendResume, AnEndingSignalWithTheContinueLeavesTheTerminalRestored) {
  for (int gap = 0; gap < 216; gap += 4) {
    const int signal = gap % 8 == 0 ? SIGUSR1 : SIGQUIT;
    const bool foreground = gap % 16 < 12;
    SCOPED_TRACE(testing::Message() << "signal " << signal << ", " << gap << " us, "
                                    << (foreground ? "foreground" : "background"));
    PtyJob job(kNowhere);
    ASSERT_GT(job.pid, 0);
    ASSERT_TRUE(soon([&] { return job.raw(); }, 10s));
    ASSERT_EQ(::kill(job.pid, SIGTSTP), 0);
    ASSERT_TRUE(soon([&] { return job.events() == "stopped 20\n"; }, 10s)) << job.events();
    ASSERT_TRUE(job.given_back());
    if (foreground) {
      job.command("front");
      ASSERT_TRUE(soon([&] { return std::filesystem::exists(job.dir.file("front")); }, 10s));
    } else {
      job.as_a_shell_sets_its_own();
    }
    ASSERT_EQ(::kill(job.pid, SIGCONT), 0);
    spin_for(std::chrono::microseconds(gap));
    ASSERT_EQ(::kill(job.pid, signal), 0);
    ASSERT_EQ(job.wait_exit(10s), std::optional<int>(128 + signal));
    if (foreground) {
      ASSERT_TRUE(job.given_back());
    } else {
      ASSERT_TRUE(job.shells_own());
    }
  }
}

// Started in the background with SIGTTOU ignored, where the kernel lets it change the terminal's
// settings, the program runs as it always has, without spinning on the foreground it never gets.
TEST(SuspendResume, StartedInTheBackgroundWithSigttouIgnoredItRunsWithoutSpinning) {
  ScratchDir dir;
  const std::string config = write_run_config(dir, kNowhere);
  Terminal term("env -i PATH=/usr/bin:/bin TERM=screen HOME=" + shell_quote(dir.file("")) +
                " PS1='$ ' bash --norc --noprofile -i");
  ASSERT_TRUE(term.wait_for("$", 10s)) << term.screen();
  const std::string pid_file = dir.file("pid");
  term.send_keys("(trap '' TTOU; echo $BASHPID > " + pid_file + ".part && mv " + pid_file +
                     ".part " + pid_file + " && exec " + program() + " -c " + config + ") &",
                 /*literal=*/true);
  term.send_keys("Enter");
  int pid = 0;
  ASSERT_TRUE(eventually([&] { return (pid = std::atoi(read_file(pid_file).c_str())) > 0; }, 10s));
  ASSERT_TRUE(term.wait_for(" alerts (", 10s)) << term.screen();
  const auto cpu_ticks = [&] {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
      if (n >= 14) ticks += std::atol(field.c_str());  // utime and stime
    return ticks;
  };
  const long before = cpu_ticks();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_ticks() - before, 30) << "busy for a second in the background";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 10s)) << term.screen();
}

// In an interactive bash, as a trader runs it: stopped, then ended with `kill %1` (bash sends
// SIGTERM, then SIGCONT), the program shuts down in the background. The terminal is the shell's by
// then: every line the shell wrote since the stop stays on the screen.
TEST(SuspendResume, EndedFromTheShellWhileStoppedItLeavesTheShellsLinesAlone) {
  ScratchDir dir;
  const std::string config =
      write_run_config(dir, std::string("update_interval_ms = 60000\n") + kNowhere);
  Terminal term("env -i PATH=/usr/bin:/bin TERM=screen HOME=" + shell_quote(dir.file("")) +
                " PS1='$ ' bash --norc --noprofile -i");
  ASSERT_TRUE(term.wait_for("$", 10s)) << term.screen();
  const std::string pid_file = dir.file("pid");
  term.send_keys("sh -c 'echo $$ > " + pid_file + ".part && mv " + pid_file + ".part " + pid_file +
                     " && exec " + program() + " -c " + config + "'",
                 /*literal=*/true);
  term.send_keys("Enter");
  int pid = 0;
  ASSERT_TRUE(eventually([&] { return (pid = std::atoi(read_file(pid_file).c_str())) > 0; }, 10s));
  ASSERT_TRUE(term.wait_for(" alerts (", 10s)) << term.screen();

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(term.wait_for("Stopped", 10s)) << term.screen();
  term.send_keys("echo typed-$((40 + 2))", /*literal=*/true);
  term.send_keys("Enter");
  ASSERT_TRUE(term.wait_for("typed-42", 10s)) << term.screen();
  term.send_keys("kill %1", /*literal=*/true);
  term.send_keys("Enter");
  ASSERT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 10s)) << term.screen();
  term.send_keys("echo after-$((40 + 3))", /*literal=*/true);
  term.send_keys("Enter");
  ASSERT_TRUE(term.wait_for("after-43", 10s)) << term.screen();

  const std::string screen = term.screen();
  for (const char* line : {"Stopped", "echo typed-$((40 + 2))", "typed-42", "kill %1"})
    EXPECT_NE(screen.find(line), std::string::npos) << line << " gone:\n" << screen;
}

}  // namespace
}  // namespace tallyglass_e2e
