// leave_on_stop: a broker operation raced against the shutdown signal (race_stop, signal first),
// for a wait on a peer that may never answer. The caller goes on at once when a stop is asked,
// whatever the operation waits for. The operation is left behind, not awaited: past the connect,
// a broker operation does not end on cancellation (only its reply or the connection's heartbeat
// limit ends it), so awaiting it would hold the quit up to that limit. It runs on a strand of its
// own, is told of the stop by a terminal cancellation (a broker connection attempt then ends at
// once), and finishes there on its own: it must own everything it uses, since it may outlive the
// caller's frame. Nothing waits for it; what it yields after the stop is released unseen. (The
// WebSocket consumer's operations borrow its stream, so it cancels them and awaits their end.)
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
#include "tallyglass_core/shutdown.hpp"

namespace tallyglass_core {

namespace detail {

// What the operation finished with: its value, or what it threw.
template <class T>
using Finished = std::expected<T, std::exception_ptr>;

template <class T>
boost::asio::awaitable<void> hand_over(boost::asio::awaitable<T> op,
                                       quillmore_common::async::Sender<Finished<T>> tx) {
  try {
    tx.send(co_await std::move(op));
  } catch (...) {
    tx.send(std::unexpected(std::current_exception()));
  }
}

}  // namespace detail

// Runs `op` on a strand over `ex`. Gives its result, or none once a stop is asked. What `op`
// throws is thrown here.
template <class T>
boost::asio::awaitable<std::optional<T>> leave_on_stop(const boost::asio::any_io_executor& ex,
                                                       boost::asio::awaitable<T> op,
                                                       ShutdownReceiver& shutdown_rx) {
  namespace asio = boost::asio;
  namespace async = quillmore_common::async;
  auto strand = asio::make_strand(ex);
  // Shared with the operation's completion: the operation's cancellation state refers to it.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto [tx, rx] = async::make_channel<detail::Finished<T>>();
  asio::co_spawn(strand, detail::hand_over(std::move(op), std::move(tx)),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  for (;;) {
    auto raced = co_await race_stop(async::SelectOrder::Fixed, shutdown_rx, rx);
    if (!raced) break;  // this wait was cancelled
    if (raced->index() == 0) {
      if (std::get<0>(*raced) == Signalled::Stop) break;
      continue;
    }
    auto& got = std::get<1>(*raced);
    if (!got) break;  // dropped unfinished: its executor is going away, as the caller's
    if (!*got) std::rethrow_exception(got->error());
    co_return std::move(**got);
  }
  asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  co_return std::nullopt;
}

}  // namespace tallyglass_core
