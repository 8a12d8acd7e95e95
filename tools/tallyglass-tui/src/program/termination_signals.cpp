#include "program/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "console/raw_mode.hpp"
#include "program/runtime.hpp"
#include "program/signal_actions.hpp"
#include "quillmore_common/log.hpp"
#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {

using quillmore_common::os_error_text;

namespace asio = boost::asio;

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// What the handler touches: plain values and a lock-free counter, set before it is installed.
std::atomic<int> received{0};
int notify_write = -1;
static_assert(std::atomic<int>::is_always_lock_free);

void on_termination(int signo) {
  const int saved_errno = errno;
  if (received.fetch_add(1) == 0) {
    // The first one: the ordinary shutdown, told to the task. The pipe never blocks the handler.
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t ignored = ::write(notify_write, &byte, 1);
  } else {
    // Another one while that shutdown runs: no more waiting. The console first, since nothing
    // after this gives it back; then the signal again, with its default action, which ends the
    // process once this handler returns (the signal is blocked until then).
    leave_raw_mode_in_signal_handler();
    end_by_default_action(signo);
  }
  errno = saved_errno;
}

std::expected<int, std::string> install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  notify_write = fds[1];
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);  // never one inside the other
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) {
    if (!install_handler(s, action, Keep::Ignored)) return std::unexpected(os_error_text(errno));
  }
  return fds[0];
}

const char* signal_name(int signo) {
  switch (signo) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a termination signal";
  }
}

auto log() {
  return quillmore_common::log::logger("tallyglass_tui");
}

void report_listen_failure(std::string_view why) {
  log()->error("Failed to listen for termination signals: {}", why);
}

// Waits on `signals_fd` for the first termination signal; logs it and sets the shutdown signal.
asio::awaitable<void> termination_signal_task(int signals_fd,
                                              tallyglass_core::ShutdownSender shutdown_tx) {
  unsigned char signo = 0;
  {
    // A descriptor of its own, which the stream may close; the handler's pipe stays open.
    const int own = ::dup(signals_fd);
    if (own < 0) {
      report_listen_failure(os_error_text(errno));
      co_return;
    }
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, own);
    auto [ec, n] = co_await asio::async_read(pipe, asio::buffer(&signo, 1),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) {
      report_listen_failure(ec.message());
      co_return;
    }
  }
  log()->info("Shutdown signal received ({})", signal_name(signo));
  shutdown_tx.send(true);
}

}  // namespace

void interrupt_started_the_shutdown() {
  // The interrupt counts as the first signal, and a further one ends the process at once.
  received.fetch_add(1);
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, SIGINT);
  ::sigaction(SIGINT, &action, nullptr);
}

void listen_for_termination_signals(const asio::any_io_executor& workers,
                                    tallyglass_core::ShutdownSender shutdown_tx) {
  static const std::expected<int, std::string> installed = install();
  if (!installed) {
    report_listen_failure(installed.error());
    return;
  }
  spawn_detached(workers, termination_signal_task(*installed, std::move(shutdown_tx)));
}

}  // namespace tallyglass_tui
