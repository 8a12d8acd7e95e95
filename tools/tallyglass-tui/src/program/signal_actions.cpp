/*
 * Puts handlers in place without displacing an ignored disposition, or with Keep::Installed any
 * non-default one. A handled signal goes back to its default action by resetting it and raising it
 * again.
 */
#include "program/signal_actions.hpp"

namespace tallyglass_tui {
namespace {

void set_default_action(int signo) noexcept {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ::sigaction(signo, &by_default, nullptr);
}

}  // namespace

bool install_handler(int signo, const struct sigaction& action, Keep keep) noexcept {
  struct sigaction before {};
  if (::sigaction(signo, nullptr, &before) != 0) return false;
  // A SA_SIGINFO handler sits in sa_sigaction, so sa_handler is compared only for plain
  // dispositions. Such a handler is neither ignored nor default.
  const bool plain = (before.sa_flags & SA_SIGINFO) == 0;
  const bool ignored = plain && before.sa_handler == SIG_IGN;
  const bool by_default = plain && before.sa_handler == SIG_DFL;
  if (ignored || (keep == Keep::Installed && !by_default)) return true;
  return ::sigaction(signo, &action, nullptr) == 0;
}

void end_by_default_action(int signo) noexcept {
  set_default_action(signo);
  ::raise(signo);
}

}  // namespace tallyglass_tui
