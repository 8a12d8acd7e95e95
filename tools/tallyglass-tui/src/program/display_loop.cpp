/*
 * Runs the main task's loop. Each wait selects among the redraw timer, the consumer's event
 * channel and the console's key stream, and a handler per source decides whether to go on or
 * leave. Events reach the AlertDisplay through apply_event's visitor, while ticks and a resume
 * redraw it, and a quit key sets the shutdown signal. KeyInput wraps the key receiver so that the
 * stream's end is reported only once.
 */
#include "program/display_loop.hpp"

#include <string>
#include <string_view>

#include "console/quit_key.hpp"
#include "display/row_building.hpp"
#include "display/table_text.hpp"
#include "display/time_text.hpp"
#include "program/resize_signal.hpp"
#include "quillmore_common/async/select.hpp"

namespace tallyglass_tui {

namespace async = quillmore_common::async;
namespace event = tallyglass_core::event;
using tallyglass_core::ConsumerEvent;

boost::asio::awaitable<std::expected<LoopWake, boost::system::error_code>> main_loop_select(
    RedrawTimer& redraw, tallyglass_core::EventReceiver& event_rx, KeyInput& keys) {
  // A random order each time, so that no one source always wins when several are ready at once.
  co_return co_await async::select(async::SelectOrder::Random, redraw, event_rx, keys);
}

std::optional<KeyInput::value_type> KeyInput::try_take() {
  // Once the end has been taken, nothing more is reported, so a finished channel stops waking
  // every select.
  if (ended_) return std::nullopt;
  auto item = events_.try_take();
  // An item holding no value is the stream's end: it is still returned this one time.
  if (item && !item->has_value()) ended_ = true;
  return item;
}

namespace {

struct ApplyEvent {
  AlertDisplay& display;

  void operator()(event::Evaluated& e) const {
    display.add_alert(alert_row_from_evaluated(e.alert));
  }
  void operator()(event::Row& e) const { display.add_alert(std::move(e.row)); }
  void operator()(event::NewsContext& e) const {
    const auto& news = e.context;
    // News without the breaking flag changes nothing on the display.
    if (!news.has_breaking_news) return;
    std::string_view headline = kNoHeadline;
    std::optional<std::string> time;
    // With no articles the placeholder headline and no time are passed; otherwise the first
    // article supplies both.
    if (!news.articles.empty()) {
      headline = news.articles.front().headline;
      time = rfc3339_utc(news.articles.front().article_time);
    }
    // The time text lives in a local so that the string_view passed here stays valid for the call.
    display.apply_news(news.symbol, headline,
                       time ? std::optional<std::string_view>(*time) : std::nullopt, news.keywords,
                       news.news_sentiment);
  }
  // Connection changes and error messages are not shown on the table.
  void operator()(const event::Connected&) const {}
  void operator()(const event::Disconnected&) const {}
  void operator()(const event::ErrorMessage&) const {}
};

}  // namespace

void apply_event(AlertDisplay& display, ConsumerEvent event) {
  std::visit(ApplyEvent{display}, event);
}

namespace {

enum class LoopStep { Continue, Leave };

// What the loop does with what one wait gave, one handler per source.
struct WakeHandlers {
  AlertDisplay& display;
  tallyglass_core::ShutdownSender& shutdown_tx;

  LoopStep operator()(async::Tick) const {
    display.render();
    return LoopStep::Continue;
  }

  LoopStep operator()(std::optional<ConsumerEvent>& event) const {
    if (!event) return LoopStep::Leave;  // every sender gone, every event taken
    apply_event(display, std::move(*event));
    return LoopStep::Continue;
  }

  LoopStep operator()(const KeyInput::value_type& input) const {
    // Read errors and the end of the stream are ignored, like every other console event.
    if (!input || !input->has_value()) return LoopStep::Continue;
    if (std::holds_alternative<ResumedEvent>(**input)) {
      // Back after a stop: whatever the screen shows now, the table is drawn whole at once, for
      // the terminal's height now.
      note_possible_resize();
      display.render();
      return LoopStep::Continue;
    }
    // The shutdown is signalled before leaving, so the consumer task, which waits on the same
    // signal, ends too.
    if (is_quit_key(**input)) {
      shutdown_tx.send(true);
      return LoopStep::Leave;
    }
    return LoopStep::Continue;
  }
};

}  // namespace

boost::asio::awaitable<void> run_display_loop(AlertDisplay& display,
                                              tallyglass_core::EventReceiver& event_rx,
                                              tallyglass_core::ShutdownSender& shutdown_tx,
                                              async::Receiver<ConsoleInput>& key_events,
                                              RedrawTimer& redraw) {
  KeyInput keys(key_events);
  const WakeHandlers handle{display, shutdown_tx};
  for (;;) {
    auto wake = co_await main_loop_select(redraw, event_rx, keys);
    // A failed wait (cancellation) ends the loop just as a Leave does.
    if (!wake || std::visit(handle, *wake) == LoopStep::Leave) co_return;
  }
}

boost::asio::awaitable<void> await_consumer_task(JoinHandle consumer) {
  co_await consumer.join();
}

}  // namespace tallyglass_tui
