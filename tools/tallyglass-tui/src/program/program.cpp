#include "program/program.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "command_line/args.hpp"
#include "command_line/config_overrides.hpp"
#include "command_line/websocket_url.hpp"
#include "config/config.hpp"
#include "console/key_event_stream.hpp"
#include "console/raw_mode.hpp"
#include "log/logging.hpp"
#include "program/banner.hpp"
#include "program/consumer_start.hpp"
#include "program/display_loop.hpp"
#include "program/fatal_report.hpp"
#include "program/fatal_signals.hpp"
#include "program/held_table_sink.hpp"
#include "program/resize_signal.hpp"
#include "program/stop_signals.hpp"
#include "program/termination_signals.hpp"
#include "quillmore_common/log.hpp"

namespace tallyglass_tui {

namespace asio = boost::asio;
using tallyglass_core::Error;

namespace {

auto log() {
  return quillmore_common::log::logger("tallyglass_tui");
}

void write_stderr(std::string_view text) {
  std::fflush(stdout);  // what went to the table first stays first
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The last of every ordinary end: the table erased, then the stop line. A console that was given
// back (the program continued in the background, or stopped) holds the shell's lines where the
// table was: nothing is erased there, and the stop line goes only where writing it does not stop
// the program.
void end_the_run(const AlertDisplay& display, bool console_held) {
  if (console_held) display.clear();
  if (console_held || !in_background_with_tostop(STDERR_FILENO))
    write_stderr("\nTallyglass stopped\n");
}

// The largest period the steady clock can add to its current time without overflowing, with room.
constexpr std::uint64_t kMaxUpdateIntervalMs = 1'000'000'000'000;  // about 31 years

}  // namespace

std::expected<std::chrono::milliseconds, Error> redraw_period(std::uint64_t update_interval_ms) {
  if (update_interval_ms == 0 || update_interval_ms > kMaxUpdateIntervalMs) {
    return std::unexpected(
        Error(fmt::format("Invalid update_interval_ms: {} (must be between 1 and {})",
                          update_interval_ms, kMaxUpdateIntervalMs)));
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(update_interval_ms));
}

asio::awaitable<void> ctrl_c_task(tallyglass_core::ShutdownSender shutdown_tx) {
  {
    asio::signal_set interrupt(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    interrupt.add(SIGINT, ec);
    if (!ec)
      std::tie(ec, std::ignore) =
          co_await interrupt.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      log()->error("Failed to listen for Ctrl+C: {}", ec.message());
      co_return;
    }
  }  // the listener goes before the signal is set
  interrupt_started_the_shutdown();
  log()->info("Shutdown signal received");
  shutdown_tx.send(true);
}

asio::awaitable<std::expected<void, Error>> async_main(Runtime& runtime, int argc,
                                                       const char* const* argv) {
  // Everything below is released in the reverse of its making, as the shutdown wants it: the
  // redraw timer, the key-event stream, the shutdown sender, the event receiver, the display, the
  // API key, the configuration, the command line.

  // Command line: help, the version and a wrong command line end the process here.
  const Args args = Args::parse(argc, argv);

  // Configuration.
  auto loaded = Config::load(args.config);
  if (!loaded) {
    co_return std::unexpected(
        std::move(loaded.error())
            .context(fmt::format("Failed to load config from {}", args.config)));
  }
  Config config = std::move(*loaded);

  // Overrides, logging, WebSocket URL and API key. The mode is fixed here for the whole run.
  apply_overrides(args, config);
  init_logging();
  report_stop_signal_failure();
  auto composed = compose_websocket_url(args, config);
  if (!composed) co_return std::unexpected(std::move(composed.error()));
  WebSocketTarget target = std::move(*composed);
  const std::optional<std::string> api_key = std::move(target.api_key);

  // Start banner.
  {
    WebSocketTarget shown{target.url, api_key};
    const StartBanner banner = start_banner(args.config, shown, config.rabbitmq.url);
    write_stderr(banner.starting);
    write_stderr(banner.config);
    write_stderr(banner.connection);
    write_stderr(banner.blank);
  }

  // Display state and legend. A configuration the display cannot work with fails here, before
  // the console is touched.
  auto period = redraw_period(config.display.update_interval_ms);
  if (!period) co_return std::unexpected(std::move(period.error()));
  DisplayIo io = DisplayIo::standard();
  io.out = std::make_shared<HeldTableSink>(std::move(io.out));
  listen_for_resizes();
  io.terminal_rows = TerminalRows(STDOUT_FILENO);
  auto created = AlertDisplay::create(config.display, std::move(io));
  if (!created) co_return std::unexpected(std::move(created.error()));
  AlertDisplay display = std::move(*created);
  hold_log_write_failure_reports();  // the terminal is the table's from its area on
  display.print_legend();

  // Event channel and shutdown signal.
  auto [event_tx, event_rx] = tallyglass_core::make_event_channel();
  auto [shutdown_tx, shutdown_rx] = tallyglass_core::make_shutdown_signal();

  // Interrupt and termination signals: each one sets the shutdown signal. These handlers and
  // those of the signals that end the process otherwise go in before raw mode, so that no signal
  // can end the process with the console left raw; the stop signals are taken from the start.
  spawn_detached(runtime.workers(), ctrl_c_task(shutdown_tx));
  listen_for_termination_signals(runtime.workers(), shutdown_tx);
  install_fatal_signal_handlers();

  // Consumer.
  auto started = co_await start_consumer(runtime, target.url, config.rabbitmq, std::move(event_tx),
                                         std::move(shutdown_rx));
  if (!started) co_return std::unexpected(std::move(started.error()));
  if (!*started) {
    // Interrupted while the broker kept the start waiting: the ordinary shutdown's end, with no
    // consumer to wait for and the console never raw. The terminal may have echoed the interrupt
    // ("^C") on the line below the table area, where the cursor stands: erased too, so that the
    // stop line is the last text.
    const bool console_held = !in_background(STDOUT_FILENO);
    if (console_held) std::fputs("\r\033[K", stdout);
    end_the_run(display, console_held);
    co_return std::expected<void, Error>{};
  }
  StartedConsumer consumer = std::move(**started);

  // Raw mode. On failure the consumer task is left to the runtime's shutdown.
  if (auto raw = enable_raw_mode(); !raw) {
    co_return std::unexpected(Error("Failed to enable raw mode", {std::move(raw.error())}));
  }

  // Key events.
  auto opened = KeyEventStream::open();
  if (!opened) {
    (void)disable_raw_mode();
    co_return std::unexpected(
        Error("Failed to open the console input", {std::move(opened.error())}));
  }
  KeyEventStream keys = std::move(*opened);

  // Redraw timer: first tick at once; missed ticks come one after the other until caught up.
  RedrawTimer redraw(co_await asio::this_coro::executor, *period);

  // Display loop, then the shutdown.
  co_await run_display_loop(display, event_rx, shutdown_tx, keys.events(), redraw);
  co_await await_consumer_task(std::move(consumer.task));
  // A failure to leave raw mode is ignored; the table is then taken as the program's. Raw still,
  // but in the background (stopped by SIGSTOP, continued there), it is the shell's all the same.
  const bool console_held = disable_raw_mode().value_or(true) && !in_background(STDOUT_FILENO);
  // A queue set-up that the broker refused fails the run: the table goes, the report follows
  // from main, and there is no stop line.
  if (auto failed = consumer.failure.try_take(); failed && *failed) {
    if (console_held) display.clear();
    co_return std::unexpected(std::move(**failed));
  }
  end_the_run(display, console_held);
  co_return std::expected<void, Error>{};
}

int run_program(int argc, const char* const* argv) {
  // Before the runtime's threads, which are to hold the stop signals off as this one does.
  hold_stop_signals();
  auto runtime = Runtime::create();
  if (!runtime) {
    write_stderr(fmt::format("Failed building the Runtime: {}\n", runtime.error()));
    return 101;
  }
  listen_for_stop_signals();
  std::expected<void, Error> outcome;
  try {
    outcome = (*runtime)->block_on(async_main(**runtime, argc, argv));
  } catch (const std::exception& e) {
    outcome = std::unexpected(Error(e.what()));
  }
  (*runtime)->shutdown();
  runtime->reset();
  if (!outcome) write_stderr(format_fatal_report(outcome.error()));
  // The log lines dropped while the table was up, told once it is gone, below the last text.
  if (auto dropped = held_log_write_failure_report()) write_stderr(*dropped);
  return outcome ? 0 : 1;
}

}  // namespace tallyglass_tui
