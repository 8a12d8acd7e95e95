// A signal whose default action ends the process (other than the interrupt and the termination
// signals, which shut down in order) gives the terminal back first and then ends the program as
// the signal itself: the shell that started it finds line mode, echo and signal keys on again and
// reports 128 + the signal. The program runs in the foreground of the pane's shell, which records
// the terminal's settings after it, and repairs nothing before.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "background_run.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNowhere = "[connection]\nwebsocket_url = \"ws://127.0.0.1:9/alerts\"\n";

TEST(EndingSignal, GivesTheTerminalBackAndEndsAsTheSignal) {
  // Crashes stand in for a fault of the program's own. Under AddressSanitizer the program leaves
  // the sanitizer's SIGSEGV handler in place: the sanitizer reports the crash and ends the program
  // its own way, the terminal as it stands.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kSanitizersCrash = true;
#else
  constexpr bool kSanitizersCrash = false;
#endif
  for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(testing::Message() << "signal " << signal);
    ScratchDir dir;
    const std::string config = write_run_config(dir, kNowhere);
    // No core files; an inner shell writes its pid and becomes the program, in the foreground.
    Terminal term("ulimit -c 0; sh -c " +
                  shell_quote("echo $$ > " + dir.file("pid") + ".part && mv " + dir.file("pid") +
                              ".part " + dir.file("pid") + " && exec " + program() + " -c " +
                              shell_quote(config)) +
                  "; s=$?; stty -a > " + dir.file("stty") + "; (exit $s)");
    int pid = 0;
    ASSERT_TRUE(
        eventually([&] { return (pid = std::atoi(read_file(dir.file("pid")).c_str())) > 0; }, 10s));
    ASSERT_TRUE(term.wait_for(" alerts (", 10s)) << term.screen();
    ASSERT_EQ(::kill(pid, signal), 0);
    if (kSanitizersCrash && signal == SIGSEGV) {
      EXPECT_TRUE(term.wait_exit(10s)) << term.screen();
      EXPECT_NE(term.history().find("ERROR: AddressSanitizer: SEGV"), std::string::npos)
          << term.history();
      continue;
    }
    EXPECT_EQ(term.wait_exit(10s), std::optional<int>(128 + signal)) << term.screen();
    const std::string stty = read_file(dir.file("stty"));
    EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
    EXPECT_TRUE(flag_on(stty, "echo")) << stty;
    EXPECT_TRUE(flag_on(stty, "isig")) << stty;
    EXPECT_TRUE(flag_on(stty, "icrnl")) << stty;
  }
}

// A file-size limit (ulimit -f, set by batch systems and some login shells) that the log is
// already past: the lines that cannot be logged are dropped, and the run goes on as always.
TEST(FileSizeLimit, ALogPastTheLimitEndsNothing) {
  if (!binds_allowed()) GTEST_SKIP() << "needs a log file of the run's own (a mount namespace)";
  ScratchDir dir;
  const std::string config = write_run_config(dir, kNowhere);
  // Inside the run's own namespace, where /tmp/tallyglass.log is its own file: 16 KiB, past a
  // limit of 8 blocks of 512 bytes.
  Terminal term("sh -c " + shell_quote("yes | head -c 16384 >> /tmp/tallyglass.log; ulimit -f 8; "
                                       "exec " +
                                       program() + " -c " + shell_quote(config)));
  ASSERT_TRUE(term.wait_for(" alerts (", 10s)) << term.screen();
  term.send_keys("q");
  EXPECT_EQ(term.wait_exit(10s), std::optional<int>(0)) << term.screen();
  EXPECT_NE(term.screen().find("Tallyglass stopped"), std::string::npos) << term.screen();
}

}  // namespace
}  // namespace tallyglass_e2e
