// Termination signals: SIGTERM and SIGHUP end the run the way a quit key does. The first one sets
// the shutdown signal, and the program's ordinary end follows (consumer stopped, console given
// back, table erased, then the stop line and exit status 0, or the report and status 1 of a queue
// set-up that the broker refused). A second one, while that shutdown still runs, ends the process
// at once: its handler gives the console its settings back and the signal then ends the process,
// as a shell reports it (128 + the signal); a console interrupt (SIGINT) during the shutdown does
// the same. A signal that was ignored when the program started (nohup) stays ignored.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "tallyglass_core/consumer_event.hpp"

namespace tallyglass_tui {

// Installs the handlers, once per process (later calls change nothing), and starts on `workers`
// the task that waits for the first signal, logs it and sets the shutdown signal. When it cannot
// listen it logs so, with the system's text, and the run goes on without.
void listen_for_termination_signals(const boost::asio::any_io_executor& workers,
                                    tallyglass_core::ShutdownSender shutdown_tx);

// Called once the console interrupt's listener has taken its signal and gone: from then on a
// further interrupt, like a second termination signal, ends the process at once with the console
// given back, and a termination signal counts as a second one.
void interrupt_started_the_shutdown();

}  // namespace tallyglass_tui
