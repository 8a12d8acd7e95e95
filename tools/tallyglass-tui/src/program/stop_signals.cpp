#include "program/stop_signals.hpp"

#include <signal.h>

#include <cerrno>

#include "console/console_wake.hpp"
#include "console/raw_mode.hpp"
#include "quillmore_common/log.hpp"
#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void on_stop(int signo) {
  const int saved_errno = errno;
  // SIGTTOU may come from a change of the terminal's settings that this very thread was making
  // in the background: the handler must not wait for that change to end.
  hand_console_back_in_signal_handler(/*may_wait=*/signo != SIGTTOU);
  // The default action, by the kernel's rules: raised unblocked with no handler, the signal stops
  // the process here until it is continued, or is discarded in an orphaned process group.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  struct sigaction ours {};
  ::sigaction(signo, &by_default, &ours);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signo);
  ::pthread_sigmask(SIG_BLOCK, &just_this, nullptr);
  ::sigaction(signo, &ours, nullptr);
  // Continued, or never stopped: the console-input thread looks whose the terminal is.
  wake_console_thread_in_signal_handler();
  errno = saved_errno;
}

void on_continue(int) {
  wake_console_thread_in_signal_handler();
}

}  // namespace

void listen_for_stop_signals() {
  static const bool installed = [] {
    if (console_wake_fd() < 0) {
      quillmore_common::log::logger("tallyglass_tui")
          ->error("Failed to listen for stop and continue signals: {}",
                  quillmore_common::os_error_text(errno));
      return false;
    }
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    for (int s : kStopSignals) sigaddset(&stop.sa_mask, s);  // never one inside the other
    stop.sa_flags = SA_RESTART;
    for (int s : kStopSignals) {
      struct sigaction before {};
      if (::sigaction(s, nullptr, &before) != 0) continue;
      if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &stop, nullptr);
    }
    struct sigaction resume {};
    resume.sa_handler = on_continue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &resume, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace tallyglass_tui
