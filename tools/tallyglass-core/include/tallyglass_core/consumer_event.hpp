// What travels from the running alert consumer to the display loop, and the two conduits between
// them: the event channel (unbounded, one sender held by the consumer task, one receiver held by
// the display loop; a send never waits and is dropped once the receiver is gone) and the shutdown
// signal (a watched boolean, false at creation; the display loop and the Ctrl+C task set it, the
// consumer watches it).
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "quillmore_common/async/channel.hpp"
#include "quillmore_common/async/watch.hpp"
#include "quillmore_common/evaluated_alert.hpp"
#include "tallyglass_core/alert_row.hpp"
#include "tallyglass_core/news_context.hpp"

namespace tallyglass_core {

namespace event {
struct Evaluated {  // from the broker consumer
  quillmore_common::EvaluatedAlert alert;
  bool operator==(const Evaluated&) const = default;
};
struct Row {  // from the WebSocket consumer
  AlertRow row;
  bool operator==(const Row&) const = default;
};
struct NewsContext {  // from the WebSocket consumer
  tallyglass_core::NewsContext context;
  bool operator==(const NewsContext&) const = default;
};
struct Connected {
  bool operator==(const Connected&) const = default;
};
struct Disconnected {
  bool operator==(const Disconnected&) const = default;
};
struct ErrorMessage {  // the display text of an error, from the broker consumer
  std::string text;
  bool operator==(const ErrorMessage&) const = default;
};
}  // namespace event

// Variants in this order: Evaluated, Row, NewsContext, Connected, Disconnected, ErrorMessage.
using ConsumerEvent = std::variant<event::Evaluated, event::Row, event::NewsContext,
                                   event::Connected, event::Disconnected, event::ErrorMessage>;

using EventSender = quillmore_common::async::Sender<ConsumerEvent>;
using EventReceiver = quillmore_common::async::Receiver<ConsumerEvent>;
using ShutdownSender = quillmore_common::async::WatchSender<bool>;
using ShutdownReceiver = quillmore_common::async::WatchReceiver<bool>;

inline std::pair<EventSender, EventReceiver> make_event_channel() {
  return quillmore_common::async::make_channel<ConsumerEvent>();
}

inline std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_signal() {
  return quillmore_common::async::make_watch<bool>(false);
}

}  // namespace tallyglass_core
