// Suspend and resume, staged as a job-control shell does them, by the suite's own runner
// (job_runner.cpp), which repairs nothing: a stopped program has given the terminal back (line
// mode, echo, signal keys), and continued in the foreground it takes raw mode again, so that a
// lone q quits. Continued in the background it leaves the terminal to the shell, neither reading
// nor drawing, so that nothing stops it again, until it is the foreground once more. Started
// directly in a terminal, where no shell could continue it, a SIGTSTP does not stop it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

  // After one stop: `fg`, raw mode again, and a lone q ends the run.
  void continue_in_the_foreground_and_quit() const {
    command("fg");
    EXPECT_TRUE(eventually([&] { return raw(stty_of(dir)); }, 10s)) << stty_of(dir);
    term->send_keys("q");
    EXPECT_EQ(term->wait_exit(10s), std::optional<int>(0)) << term->screen();
    EXPECT_EQ(events(), "stopped 20\nexited 0\n");
  }
};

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

}  // namespace
}  // namespace tallyglass_e2e
