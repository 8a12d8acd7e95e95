// The process: `run_program` builds the runtime, runs `async_main` on the main thread and turns
// its outcome into the exit status (0 a normal stop, 1 a start-up failure or a queue set-up that
// the broker refused, reported on standard error, 101 no runtime; the command line exits with its
// own statuses), and below the last text one report of the log lines that could not be written
// while the table was up. `async_main` runs the start-up steps in their fixed order, each finished
// before the next, then the display loop and the shutdown. Nothing at start-up is retried: the
// first failure ends the run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>

#include "program/runtime.hpp"
#include "tallyglass_core/consumer_event.hpp"
#include "tallyglass_core/error.hpp"

namespace tallyglass_tui {

// main's body; the exit status.
int run_program(int argc, const char* const* argv);

boost::asio::awaitable<std::expected<void, tallyglass_core::Error>> async_main(
    Runtime& runtime, int argc, const char* const* argv);

// Turns one console interrupt into the shutdown signal; logs when it cannot listen.
boost::asio::awaitable<void> ctrl_c_task(tallyglass_core::ShutdownSender shutdown_tx);

// The redraw period: `update_interval_ms` milliseconds, which must be at least 1 (and small
// enough for the clock to count).
std::expected<std::chrono::milliseconds, tallyglass_core::Error> redraw_period(
    std::uint64_t update_interval_ms);

}  // namespace tallyglass_tui
