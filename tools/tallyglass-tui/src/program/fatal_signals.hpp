// The signals whose default action ends the process, besides the interrupt and the termination
// signals (termination_signals.hpp): SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU and the crash signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS and
// SIGTRAP. Each one first gives the console its saved settings back (the colours reset), then ends
// the process by its own default action, so that the exit status, a core dump and a debugger see
// the signal itself. Handled on any thread; the main thread's crash handling runs on a stack of its
// own, so that an overflow of its stack still gives the console back. A signal that was ignored
// when the program started stays ignored, and one that already has a handler keeps it: a
// sanitizer's, which reports the crash itself (the console is then not given back). SIGXFSZ is
// not among them: it is ignored (main.cpp), so that a log write past a file-size limit fails and
// drops its line, as on a full disk.
#pragma once

namespace tallyglass_tui {

// Installs the handlers, once per process; call it on the main thread.
void install_fatal_signal_handlers() noexcept;

}  // namespace tallyglass_tui
