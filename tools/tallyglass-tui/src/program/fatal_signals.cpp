#include "program/fatal_signals.hpp"

#include <signal.h>

#include <cerrno>

#include "console/raw_mode.hpp"
#include "program/signal_actions.hpp"

namespace tallyglass_tui {
namespace {

constexpr int kFatalSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                 SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGSYS,  SIGTRAP};

// Room for the handler when the main thread's own stack is used up.
alignas(16) char alternate_stack[64 * 1024];

void on_fatal(int signo) {
  leave_raw_mode_in_signal_handler();
  end_by_default_action(signo);
}

}  // namespace

void install_fatal_signal_handlers() noexcept {
  static const bool installed = [] {
    // One set up already (a sanitizer's) stays.
    stack_t stack{};
    if (::sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE)) {
      stack = stack_t{};
      stack.ss_sp = alternate_stack;
      stack.ss_size = sizeof alternate_stack;
      ::sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = on_fatal;
    sigemptyset(&action.sa_mask);
    for (int s : kFatalSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    // A handler there already (a sanitizer's, which reports the crash) stays.
    for (int s : kFatalSignals) install_handler(s, action, Keep::Installed);
    return true;
  }();
  (void)installed;
}

}  // namespace tallyglass_tui
