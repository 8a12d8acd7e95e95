// The content of one message on a channel, assembled as its frames come in: basic.deliver opens
// it (basic.return opens one that is read and dropped), the content header gives the body's size
// and body frames fill it; the finished delivery goes to its consumer's stream, which never waits.
// Frames out of order are ignored. Plain state: the connection's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "quillmore_common/async/channel.hpp"
#include "quillmore_common/rabbitmq/amqp.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// The sending end of one consumer's delivery stream.
using StreamSender = async::Sender<DeliveryStream::Item>;

class ContentAssembly {
 public:
  // A delivery for `stream`; with none, its content is read and dropped.
  void begin(std::shared_ptr<StreamSender> stream, Delivery delivery);
  void header(std::uint64_t body_size);
  void body(std::string_view bytes);

 private:
  void finish_if_complete();

  struct Partial {
    std::shared_ptr<StreamSender> stream;
    Delivery delivery;
    std::uint64_t body_size = 0;
    bool have_header = false;
  };
  std::optional<Partial> partial_;
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
