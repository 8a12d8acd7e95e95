// The wake-up of the console-input thread from a signal handler: a byte into a pipe that the
// thread watches beside the console. After a stop and a continue, it tells the thread to look
// whether the console can be taken again (raw_mode.hpp).
#pragma once

namespace tallyglass_tui {

// The pipe's reading end, made on the first call (before any handler that wakes is installed);
// -1 when it cannot be made, with errno set.
int console_wake_fd() noexcept;

// Async-signal-safe: one byte into the pipe, never blocking; nothing before the pipe exists.
void wake_console_thread_in_signal_handler() noexcept;

// Empties the pipe, for the thread that was woken.
void drain_console_wake() noexcept;

}  // namespace tallyglass_tui
