// The AMQP 0-9-1 client: our own non-blocking socket I/O around rabbitmq-c's method codec.
//
// A connection has no thread of its own: its I/O runs on the executor of the coroutine that
// connected it (which must keep running while the connection lives), and its state is touched by
// one thread at a time. A send without reply (ack, nack, publish) is written at once by the
// sending thread and completes without suspending when the socket takes it; when the socket is
// full (a frozen broker), it waits, without holding a thread, until the socket is writable again
// or the heartbeat's limit ends the connection. Other operations complete on the executor of the
// awaiting coroutine. The connection sends heartbeats and counts the peer as dead after two
// heartbeat intervals without a byte from it.
//
// Connections and channels are shared handles: releasing the last handle to an open channel sends
// channel.close (200); a channel keeps its connection alive; releasing the last handle to an open
// connection (including every channel on it) sends connection.close (200). Nothing is sent for a
// connection or a channel that is already dead. A channel refused by the broker is closed by the
// broker and counts as not connected from then on.
//
// Errors are values. A refusal by the broker keeps its reply code and the class and method it
// refused; its text contains the reply-code name and the reply text ("NOT_FOUND - no queue 'x' in
// vhost '/'"). Callers decide on the code, never on the text. A lost connection fails with the
// close that the broker sent before its socket went away, whether the client met the close or the
// socket's end first; without one, with the system's text for the failed read or write
// ("connection lost: Connection reset by peer"). A name that AMQP cannot carry (over 255 bytes) is
// refused before anything is sent, with a text that gives its length; the channel stays open.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quillmore_common/async/channel.hpp"

namespace quillmore_common::rabbitmq::amqp {

// A failure of the client or a refusal by the broker.
struct AmqpError {
  std::string message;
  // The broker's channel.close or connection.close; all zero for a failure of our own side.
  std::uint16_t reply_code = 0;
  std::uint16_t class_id = 0;
  std::uint16_t method_id = 0;

  const std::string& text() const { return message; }
  bool is_not_found() const { return reply_code == 404; }
  bool is_precondition_failed() const { return reply_code == 406; }
};

template <class T>
using Result = std::expected<T, AmqpError>;

// Field tables with the two value kinds the broker module uses; kept ordered by key.
using FieldValue = std::variant<std::string, std::int64_t>;  // long-string, long-long-int
using FieldTable = std::map<std::string, FieldValue>;

struct ExchangeDeclareOptions {
  bool passive = false;
  bool durable = false;
  bool auto_delete = false;
  bool internal = false;
};

struct QueueDeclareOptions {
  bool passive = false;
  bool durable = false;
  bool exclusive = false;
  bool auto_delete = false;
};

struct QueueDeclareOk {
  std::string queue;
  std::uint32_t message_count = 0;
  std::uint32_t consumer_count = 0;
};

struct QueueDeleteOptions {
  bool if_unused = false;
  bool if_empty = false;
};

struct ConsumeOptions {
  bool no_local = false;
  bool no_ack = false;
  bool exclusive = false;
};

namespace detail {
class Core;
struct ChannelHandle;
struct ConnectionHandle;
}  // namespace detail

// Acknowledges or rejects one delivery on the channel it came from (multiple false).
class Acker {
 public:
  boost::asio::awaitable<Result<void>> ack() const;
  boost::asio::awaitable<Result<void>> nack(bool requeue) const;

 private:
  friend class detail::Core;
  std::weak_ptr<detail::ChannelHandle> channel_;
  std::uint64_t delivery_tag_ = 0;
};

struct Delivery {
  std::uint64_t delivery_tag = 0;
  bool redelivered = false;
  std::string exchange;
  std::string routing_key;
  std::string body;  // the message bytes
  Acker acker;
};

class Channel;

// The deliveries of one consumer. next() yields a delivery, an error of the stream (then the end
// follows), or std::nullopt for the end. The stream keeps its channel open until it is released;
// deliveries wait in the client until taken. It is also a select source (async/select.hpp) whose
// value is what next() would give, so a consumer can wait on it and other sources at once without
// losing a delivery. One reader at a time.
class DeliveryStream {
 public:
  using Item = Result<Delivery>;
  using value_type = std::optional<Item>;

  DeliveryStream() = default;
  boost::asio::awaitable<std::optional<Item>> next();
  const std::string& consumer_tag() const { return consumer_tag_; }

  // Source interface.
  std::optional<value_type> try_take();
  void add_waker(std::shared_ptr<async::Waker> waker);
  void remove_waker(const async::Waker& waker);

 private:
  friend class detail::Core;
  friend class Channel;
  std::shared_ptr<detail::ChannelHandle> channel_;
  std::optional<async::Receiver<Item>> items_;
  std::string consumer_tag_;
};

class Channel {
 public:
  Channel() = default;

  // Open from channel.open-ok until it starts closing, is closed or has failed.
  bool connected() const;
  std::uint16_t id() const;
  explicit operator bool() const { return handle_ != nullptr; }

  boost::asio::awaitable<Result<void>> exchange_declare(std::string exchange, std::string type,
                                                        ExchangeDeclareOptions options,
                                                        FieldTable arguments);
  boost::asio::awaitable<Result<void>> exchange_delete(std::string exchange, bool if_unused);
  boost::asio::awaitable<Result<QueueDeclareOk>> queue_declare(std::string queue,
                                                               QueueDeclareOptions options,
                                                               FieldTable arguments);
  // The number of messages deleted with the queue.
  boost::asio::awaitable<Result<std::uint32_t>> queue_delete(std::string queue,
                                                             QueueDeleteOptions options);
  boost::asio::awaitable<Result<void>> queue_bind(std::string queue, std::string exchange,
                                                  std::string routing_key, FieldTable arguments);
  boost::asio::awaitable<Result<void>> basic_qos(std::uint16_t prefetch_count, bool global);
  boost::asio::awaitable<Result<DeliveryStream>> basic_consume(std::string queue,
                                                               std::string consumer_tag,
                                                               ConsumeOptions options,
                                                               FieldTable arguments);
  // Completes once the frame is written.
  boost::asio::awaitable<Result<void>> basic_ack(std::uint64_t delivery_tag, bool multiple);
  boost::asio::awaitable<Result<void>> basic_nack(std::uint64_t delivery_tag, bool multiple,
                                                  bool requeue);
  // Publishes a message without properties; completes once the frames are written.
  boost::asio::awaitable<Result<void>> basic_publish(std::string exchange, std::string routing_key,
                                                     std::string body);

 private:
  friend class detail::Core;
  friend class Acker;
  std::shared_ptr<detail::ChannelHandle> handle_;
};

class Connection {
 public:
  Connection() = default;

  // amqp://user:password@host:port/vhost or amqps://...; TLS, 1.2 at least, verifies the peer and
  // its host name against the system's roots, or SSL_CERT_FILE / SSL_CERT_DIR when set. A terminal
  // cancellation of the awaiting coroutine gives the attempt up: the caller resumes at once with an
  // error, and the attempt closes its socket and ends on its own.
  static boost::asio::awaitable<Result<Connection>> connect(std::string uri);

  // Open from the end of the handshake until it starts closing, is closed or has failed.
  bool connected() const;
  explicit operator bool() const { return handle_ != nullptr; }

  // Fails at once when the connection is not connected.
  boost::asio::awaitable<Result<Channel>> open_channel();

  // How many channel.open requests this connection has sent; for diagnostics and tests.
  std::uint64_t channels_opened() const;

 private:
  friend class detail::Core;
  std::shared_ptr<detail::ConnectionHandle> handle_;
};

}  // namespace quillmore_common::rabbitmq::amqp
