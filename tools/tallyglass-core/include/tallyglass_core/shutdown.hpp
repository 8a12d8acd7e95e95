// The shutdown signal, by which the display loop, the interrupt task and the termination-signal
// task ask the running consumer to stop: a watched boolean, false at creation, that the program
// only ever sets true. This is the one home of the rule every consumer reads it by, and of the
// one race of a wait against it:
//   - a stop is asked when the signal reads true, or when no sender is left that could ever set
//     it (the value can then never change again, and the program is ending);
//   - race_stop waits for sources (a delivery stream, a timer, an operation's result) and for the
//     signal at once, and applies that rule whenever the signal wins.
// An operation that is not a source races the signal through race_stop too, in one of two ways
// that differ in what becomes of the operation after a stop: leave_on_stop.hpp leaves it behind
// (a broker operation, which may not end for a minute or more and owns what it uses), the
// WebSocket consumer cancels it and waits for its end (its open and its frame loop borrow the
// connection's stream, which must be idle again before the Close frame is written on it).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <expected>
#include <utility>
#include <variant>

#include "quillmore_common/async/select.hpp"
#include "quillmore_common/async/watch.hpp"

namespace tallyglass_core {

using ShutdownSender = quillmore_common::async::WatchSender<bool>;
using ShutdownReceiver = quillmore_common::async::WatchReceiver<bool>;

inline std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_signal() {
  return quillmore_common::async::make_watch<bool>(false);
}

// The stop rule. A read: it counts no change as seen, so a wait that follows still sees it.
inline bool stop_asked(const ShutdownReceiver& shutdown_rx) {
  return shutdown_rx.get() || shutdown_rx.closed();
}

// What the signal said when it won a race: a stop is asked, or it changed and stays false (the
// caller waits on, or, in the reconnect pause, tries again at once).
enum class Signalled { Stop, Resume };

// The winner of race_stop: index 0 the signal, index i the i-th source's value.
template <class... S>
using Raced = std::variant<Signalled, typename S::value_type...>;

namespace detail {

// The source's value that won a select, moved to its place in the race's result.
template <class Result, std::size_t I = 1, class Won>
Result source_value(Won& won) {
  if constexpr (I + 1 < std::variant_size_v<Won>) {
    if (won.index() != I) return source_value<Result, I + 1>(won);
  }
  return Result(std::in_place_index<I>, std::move(std::get<I>(won)));
}

}  // namespace detail

// Waits until a stop is asked, the signal changes, or a source yields. A stop already asked ends
// it at once. On every look the signal comes first (Fixed: a stop wins over a value that is
// ready too) or a random pick decides (Random). A source that loses keeps its value; nothing is
// taken from any source when the wait is cancelled (operation_aborted).
template <quillmore_common::async::Source... S>
boost::asio::awaitable<std::expected<Raced<S...>, boost::system::error_code>> race_stop(
    quillmore_common::async::SelectOrder order, ShutdownReceiver& shutdown_rx, S&... sources) {
  using Result = Raced<S...>;
  if (stop_asked(shutdown_rx)) co_return Result(Signalled::Stop);
  auto next = co_await quillmore_common::async::select(order, shutdown_rx, sources...);
  if (!next) co_return std::unexpected(next.error());
  if constexpr (sizeof...(S) > 0) {
    if (next->index() != 0) co_return detail::source_value<Result>(*next);
  }
  co_return Result(stop_asked(shutdown_rx) ? Signalled::Stop : Signalled::Resume);
}

}  // namespace tallyglass_core
