#include "program/fatal_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace tallyglass_tui {
namespace {

void earlier_handler(int, siginfo_t*, void*) {}

struct sigaction disposition(int signo) {
  struct sigaction now {};
  EXPECT_EQ(::sigaction(signo, nullptr, &now), 0);
  return now;
}

// Only a signal left to its default action gets the program's handler: an ignored one stays
// ignored, and one that had a handler first (a sanitizer's, which reports a crash) keeps it.
TEST(FatalSignals, TakeOnlySignalsLeftToTheirDefaultAction) {
  struct sigaction earlier {};
  earlier.sa_sigaction = earlier_handler;
  earlier.sa_flags = SA_SIGINFO;
  sigemptyset(&earlier.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &earlier, nullptr), 0);
  ASSERT_NE(::signal(SIGPROF, SIG_IGN), SIG_ERR);
  ASSERT_NE(::signal(SIGVTALRM, SIG_DFL), SIG_ERR);
  const struct sigaction segv_before = disposition(SIGSEGV);  // the sanitizer's, if any

  install_fatal_signal_handlers();

  EXPECT_TRUE(disposition(SIGUSR2).sa_flags & SA_SIGINFO);
  EXPECT_EQ(disposition(SIGUSR2).sa_sigaction, &earlier_handler);
  EXPECT_EQ(disposition(SIGPROF).sa_handler, SIG_IGN);
  const struct sigaction ours = disposition(SIGVTALRM);
  EXPECT_FALSE(ours.sa_flags & SA_SIGINFO);
  EXPECT_NE(ours.sa_handler, SIG_DFL);
  EXPECT_NE(ours.sa_handler, SIG_IGN);
  if ((segv_before.sa_flags & SA_SIGINFO) || segv_before.sa_handler != SIG_DFL) {
    EXPECT_EQ(disposition(SIGSEGV).sa_sigaction, segv_before.sa_sigaction);
  } else {
    EXPECT_EQ(disposition(SIGSEGV).sa_handler, ours.sa_handler);
  }
}

}  // namespace
}  // namespace tallyglass_tui
