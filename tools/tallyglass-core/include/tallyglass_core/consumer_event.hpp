// What travels from the running alert consumer to the display loop, and the event channel that
// carries it: unbounded, one sender held by the consumer task, one receiver held by the display
// loop; a send never waits and is dropped once the receiver is gone. The other conduit between
// them, the shutdown signal, is in shutdown.hpp, included here since both go into every consumer.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "quillmore_common/async/channel.hpp"
#include "quillmore_common/evaluated_alert.hpp"
#include "tallyglass_core/alert_row.hpp"
#include "tallyglass_core/news_context.hpp"
#include "tallyglass_core/shutdown.hpp"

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

inline std::pair<EventSender, EventReceiver> make_event_channel() {
  return quillmore_common::async::make_channel<ConsumerEvent>();
}

}  // namespace tallyglass_core
