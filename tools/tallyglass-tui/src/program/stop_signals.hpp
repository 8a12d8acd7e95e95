// Suspend and resume. SIGTSTP, SIGTTIN and SIGTTOU give the console back (its saved settings, the
// colours reset) and then stop the process by the signal's own default action. SIGCONT, after any
// stop (SIGSTOP included), wakes the console-input thread, which takes raw mode again and has the
// table redrawn once the program is in the foreground, and until then leaves the terminal to the
// shell. A stop signal that was ignored when the program started stays ignored.
//
// One thread alone takes these signals; every other one holds them off. A stop is left pending
// while the console is given back and only then let in, so that the kernel's own rule holds: a
// continue that comes at any moment after the stop withdraws it, and none is ever used up before
// the stop has taken effect. Nothing here changes a signal's disposition, so nothing can undo it.
// Until the console is raw, the main thread also lets SIGTTOU in itself, so that a write to the
// terminal from the background stops the program as it stops any other (stty tostop); after it,
// a write from the background goes through, and the program leaves out those it can. A stop or a
// continue sent to one thread of the program other than that one (tgkill) waits there unseen: a
// stop sent so does not stop the program, and a continue sent so wakes the console-input thread
// only at its next look.
//
// A process group that no job-control shell could continue (orphaned, as a program started
// directly in a terminal window is) is not stopped, by the kernel's rule, and there the console
// stays as it is, raw. The thread checks that rule first: a group is orphaned when none of its
// members has its parent in the same session but in another group. The members it looks at are
// the program and its ancestors within its group (a shell that ran it as one of several commands,
// a wrapper script), the parents found through /proc; that covers the groups a shell or a terminal
// window makes for it. Where the chain cannot be read, the console is given back and the kernel
// decides; a stop it discards then has the console taken again at once.
#pragma once

namespace tallyglass_tui {

// First thing on the main thread, before any other thread is made: holds the stop and continue
// signals off there, so that every thread made after it holds them off too.
void hold_stop_signals() noexcept;

// Once the runtime's threads are made: starts the thread that takes the signals, and lets SIGTTOU
// in on the calling (main) thread until raw mode holds it off again. When it cannot (the
// descriptors or the thread cannot be made), the signals keep their default actions.
void listen_for_stop_signals();

// Once logging is up: logs why listen_for_stop_signals could not listen, with the system's text.
void report_stop_signal_failure();

}  // namespace tallyglass_tui
