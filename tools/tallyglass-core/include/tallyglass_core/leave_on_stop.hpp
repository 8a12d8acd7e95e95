// leave_on_stop: an operation on a peer that may never answer, raced against the shutdown signal.
// The caller goes on at once when a stop is asked, whatever the operation waits for. The operation
// is left behind on a strand of its own, told so by a terminal cancellation (a broker connection
// attempt then ends at once), and finishes there on its own: it must own everything it uses, since
// it may outlive the caller's frame. Nothing waits for it; what it yields after the stop is
// released unseen.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "quillmore_common/async/channel.hpp"
#include "quillmore_common/async/select.hpp"
#include "tallyglass_core/consumer_event.hpp"

namespace tallyglass_core {

namespace detail {

template <class T>
using Outcome = std::expected<T, std::exception_ptr>;

template <class T>
boost::asio::awaitable<void> hand_over(boost::asio::awaitable<T> op,
                                       quillmore_common::async::Sender<Outcome<T>> tx) {
  try {
    tx.send(co_await std::move(op));
  } catch (...) {
    tx.send(std::unexpected(std::current_exception()));
  }
}

}  // namespace detail

// Runs `op` on a strand over `ex`. Gives its result, or none once a stop is asked: the signal
// reads true, or no sender is left that could ever set it. What `op` throws is thrown here.
template <class T>
boost::asio::awaitable<std::optional<T>> leave_on_stop(const boost::asio::any_io_executor& ex,
                                                       boost::asio::awaitable<T> op,
                                                       ShutdownReceiver& shutdown_rx) {
  namespace asio = boost::asio;
  namespace async = quillmore_common::async;
  auto strand = asio::make_strand(ex);
  // Shared with the operation's completion: the operation's cancellation state refers to it.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto [tx, rx] = async::make_channel<detail::Outcome<T>>();
  asio::co_spawn(strand, detail::hand_over(std::move(op), std::move(tx)),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  for (;;) {
    if (shutdown_rx.get()) break;
    // The signal first: a stop already asked wins over a result already there.
    auto next = co_await async::select(async::SelectOrder::Fixed, shutdown_rx, rx);
    if (!next) break;  // this wait was cancelled
    if (next->index() == 0) {
      if (std::get<0>(*next) == async::WatchChange::Closed) break;
      continue;
    }
    auto& got = std::get<1>(*next);
    if (!got) break;  // dropped unfinished: its executor is going away, as the caller's
    if (!*got) std::rethrow_exception(got->error());
    co_return std::move(**got);
  }
  asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  co_return std::nullopt;
}

}  // namespace tallyglass_core
