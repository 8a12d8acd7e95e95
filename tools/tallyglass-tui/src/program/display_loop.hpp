// The display loop on the main task, and the wait for the consumer task after it. The loop waits
// on the redraw timer, the event channel and the console at once, a fresh random start for every
// look; it applies each event to the display at once, redraws the table when the console is the
// program's again after a stop, and ends on a quit key (setting the shutdown signal) or at the end
// of the event channel (not setting it). Giving the console back, erasing
// the table and the stop line or the failure report are the program's (program.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <optional>
#include <variant>

#include "console/key_event_stream.hpp"
#include "display/alert_display.hpp"
#include "program/runtime.hpp"
#include "quillmore_common/async/timer.hpp"
#include "tallyglass_core/consumer_event.hpp"

namespace tallyglass_tui {

using RedrawTimer = quillmore_common::async::Interval;

// The key-event stream as the loop looks at it: its events and read errors, then its end, once.
// A channel's end stays ready for ever; taken again and again it would keep every wait busy.
class KeyInput {
 public:
  using value_type = std::optional<ConsoleInput>;  // std::nullopt: the end of the stream

  explicit KeyInput(quillmore_common::async::Receiver<ConsoleInput>& events) : events_(events) {}

  std::optional<value_type> try_take();
  void add_waker(std::shared_ptr<quillmore_common::async::Waker> w) {
    events_.add_waker(std::move(w));
  }
  void remove_waker(const quillmore_common::async::Waker& w) { events_.remove_waker(w); }

 private:
  quillmore_common::async::Receiver<ConsoleInput>& events_;
  bool ended_ = false;
};

// What one wait gives, by source: a redraw tick; an event, or none at the end of the event
// channel; a console event or a read error, or none at the end of the key-event stream.
using LoopWake = std::variant<quillmore_common::async::Tick,
                              std::optional<tallyglass_core::ConsumerEvent>, KeyInput::value_type>;

// One wait on the three sources; a source that is not taken keeps its value. Fails only when
// the wait is cancelled.
boost::asio::awaitable<std::expected<LoopWake, boost::system::error_code>> main_loop_select(
    RedrawTimer& redraw, tallyglass_core::EventReceiver& event_rx, KeyInput& keys);

// Hands one event to the display: rows are added, breaking news marks its symbol, the rest is
// ignored.
void apply_event(AlertDisplay& display, tallyglass_core::ConsumerEvent event);

// Runs until a quit key (the signal is set) or the end of the event channel (it is not). `keys`
// is the key-event stream's channel (KeyEventStream::events()).
boost::asio::awaitable<void> run_display_loop(AlertDisplay& display,
                                              tallyglass_core::EventReceiver& event_rx,
                                              tallyglass_core::ShutdownSender& shutdown_tx,
                                              quillmore_common::async::Receiver<ConsoleInput>& keys,
                                              RedrawTimer& redraw);

// Waits for the consumer task to end, then releases its handle; its outcome is discarded.
boost::asio::awaitable<void> await_consumer_task(JoinHandle consumer);

}  // namespace tallyglass_tui
