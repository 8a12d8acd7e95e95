// Termination signals: SIGTERM and SIGHUP end the run the way a quit key does. The first one sets
// the shutdown signal, and the program's ordinary end follows (consumer stopped, console given
// back, table erased, then the stop line and exit status 0, or the report and status 1 of a queue
// set-up that the broker refused). A second one, while that shutdown still runs, ends the process
// at once: its handler gives the console its settings back and the signal then ends the process,
// as a shell reports it (128 + the signal); a console interrupt (SIGINT) during the shutdown does
// the same. A signal that was ignored when the program started (nohup) stays ignored.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "tallyglass_core/consumer_event.hpp"

namespace tallyglass_tui {

// Installs the handlers, once per process (later calls change nothing), and gives the descriptor
// on which the first signal's number arrives as one byte. Fails with the system's text.
std::expected<int, std::string> install_termination_handlers();

// Called once the console interrupt's listener has taken its signal and gone: from then on a
// further interrupt, like a second termination signal, ends the process at once with the console
// given back, and a termination signal counts as a second one.
void interrupt_started_the_shutdown();

// Waits on `signals_fd` (from install_termination_handlers) for the first termination signal;
// logs it and sets the shutdown signal.
boost::asio::awaitable<void> termination_signal_task(int signals_fd,
                                                     tallyglass_core::ShutdownSender shutdown_tx);

}  // namespace tallyglass_tui
