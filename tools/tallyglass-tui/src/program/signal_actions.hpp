// What every handler of the program's signals shares: how it is put in place without taking a
// signal from whoever had it first, and how a handler hands its signal on to the default action.
// The hand-over is async-signal-safe, for the handler of `signo` itself, where the signal is
// blocked.
#pragma once

#include <signal.h>

namespace tallyglass_tui {

// Which disposition found in place install_handler leaves as it is.
enum class Keep {
  Ignored,    // only an ignored signal (nohup's): any other one gets the program's handler
  Installed,  // also a handler set up before the program's (a sanitizer's, which reports a crash)
};

// Installs `action` for `signo` unless `keep` keeps what is there. True when installed or kept;
// false, with errno set, when the signal's disposition could not be read or set.
bool install_handler(int signo, const struct sigaction& action, Keep keep) noexcept;

// For an end: the signal's default action from now on, and the signal raised again, so that it
// takes that action as the handler returns, where the signal came: a crash is not run again, and
// the exit status, a core dump and a debugger see the signal itself.
void end_by_default_action(int signo) noexcept;

}  // namespace tallyglass_tui
