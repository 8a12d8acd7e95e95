// Suspend and resume. SIGTSTP, SIGTTIN and SIGTTOU give the console back (its saved settings, the
// colours reset) and then stop the process by the signal's own default action. SIGCONT, after any
// stop (SIGSTOP included), wakes the console-input thread, which takes raw mode again and has the
// table redrawn once the program is in the foreground, and until then leaves the terminal to the
// shell. A stop signal that was ignored when the program started stays ignored.
//
// A process group that no job-control shell could continue (orphaned, as a program started
// directly in a terminal window is) is not stopped, by the kernel's rule, and there the console
// stays as it is, raw. The handler checks that rule first: a group is orphaned when none of its
// members has its parent in the same session but in another group. The members it looks at are
// the program and its ancestors within its group (a shell that ran it as one of several commands,
// a wrapper script), the parents found through /proc; that covers the groups a shell or a terminal
// window makes for it. Where the chain cannot be read, the console is given back and the kernel
// decides; a stop it discards then has the console taken again at once.
#pragma once

namespace tallyglass_tui {

// Installs the handlers, once per process. When it cannot (the wake-up pipe cannot be made), logs
// so with the system's text, and the signals keep their default actions.
void listen_for_stop_signals();

}  // namespace tallyglass_tui
