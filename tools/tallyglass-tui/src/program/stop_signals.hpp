// Suspend and resume. SIGTSTP, SIGTTIN and SIGTTOU give the console back (its saved settings, the
// colours reset) and then stop the process by the signal's own default action, so the kernel's
// rules hold: a process group that no job-control shell could continue (orphaned, as a program
// started directly in a terminal window is) is not stopped, and its console is taken again at
// once. SIGCONT, after any stop (SIGSTOP included), wakes the console-input thread, which takes
// raw mode again and has the table redrawn once the program is in the foreground, and until then
// leaves the terminal to the shell. A stop signal that was ignored when the program started stays
// ignored.
#pragma once

namespace tallyglass_tui {

// Installs the handlers, once per process. When it cannot (the wake-up pipe cannot be made), logs
// so with the system's text, and the signals keep their default actions.
void listen_for_stop_signals();

}  // namespace tallyglass_tui
