// The handles of the AMQP client: each operation encodes its method on its connection's core
// (see amqp_core.cpp). Sends without a reply complete at once when the socket takes the bytes.
#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <string_view>

#include "quillmore_common/rabbitmq/amqp.hpp"
#include "rabbitmq/amqp_bytes.hpp"
#include "rabbitmq/amqp_core.hpp"
#include "rabbitmq/amqp_errors.hpp"

namespace quillmore_common::rabbitmq::amqp {
namespace asio = boost::asio;
using detail::Completion;
using detail::Core;

using detail::bytes_of;
using detail::text_of;

namespace {

// An amqp_table_t view of a FieldTable; valid while both live.
class TableView {
 public:
  // Each entry's key and string value point into the FieldTable's own strings; integers are
  // carried as signed 64-bit values.
  explicit TableView(const FieldTable& table) {
    entries_.reserve(table.size());
    for (const auto& [key, value] : table) {
      amqp_table_entry_t entry{};
      entry.key = bytes_of(key);
      if (const auto* text = std::get_if<std::string>(&value)) {
        entry.value.kind = AMQP_FIELD_KIND_UTF8;
        entry.value.value.bytes = bytes_of(*text);
      } else {
        entry.value.kind = AMQP_FIELD_KIND_I64;
        entry.value.value.i64 = std::get<std::int64_t>(value);
      }
      entries_.push_back(entry);
    }
  }
  amqp_table_t table() {
    // An empty table is passed as a count of 0 with no entries pointer.
    return amqp_table_t{static_cast<int>(entries_.size()),
                        entries_.empty() ? nullptr : entries_.data()};
  }

 private:
  // The entries hold views, so the FieldTable must outlive every amqp_table_t that table() hands
  // out.
  std::vector<amqp_table_entry_t> entries_;
};

// AMQP carries names as short strings, of at most 255 bytes: a longer one cannot be encoded, and
// is refused before anything is sent, the connection and the channel untouched.
struct Name {
  std::string_view what;
  // A reference, not a copy: a Name is valid only while the string it names lives, which is why
  // the checks below run before the strings are moved into the encode lambdas.
  const std::string& value;
};

// 255 is the largest length a short string's one-byte length prefix can hold.
constexpr std::size_t kShortStringMax = 255;

// Checks the names in the order given, then the argument keys, and returns the first refusal, or
// nullopt when everything fits. For example, a 300-byte queue name gives "the queue name is 300
// bytes long; AMQP allows at most 255".
std::optional<AmqpError> unencodable(std::initializer_list<Name> names,
                                     const FieldTable* arguments = nullptr) {
  auto refusal = [](std::string_view what, std::size_t size) {
    return AmqpError{fmt::format("the {} is {} bytes long; AMQP allows at most {}", what, size,
                                 kShortStringMax)};
  };
  for (const Name& name : names) {
    if (name.value.size() > kShortStringMax) return refusal(name.what, name.value.size());
  }
  if (arguments) {
    for (const auto& [key, value] : *arguments) {
      // Only the argument keys are checked here; values are not.
      if (key.size() > kShortStringMax) return refusal("argument name", key.size());
    }
  }
  return std::nullopt;
}

template <class T>
asio::awaitable<Result<T>> refused(AmqpError error) {
  co_return std::unexpected(std::move(error));
}

// Queues one RPC on the channel and waits for its reply; `ok` turns the reply into the result.
template <class T, class Send, class Ok>
asio::awaitable<Result<T>> channel_rpc(std::shared_ptr<detail::ChannelHandle> handle,
                                       amqp_method_number_t reply, Send send, Ok ok) {
  // A channel with no handle fails without reaching any core.
  if (!handle) co_return std::unexpected(detail::channel_not_open());
  // start receives the completion that ends the await; it builds the RPC and queues it on the
  // connection's core.
  auto start = [handle, reply, send = std::move(send),
                ok = std::move(ok)](Completion<T> done) mutable {
    auto d = std::make_shared<Completion<T>>(std::move(done));
    Core::Rpc call;
    call.send = std::move(send);
    call.reply = reply;
    // ok holds the handle too, keeping the channel's handle alive until the reply arrives; it is
    // called from the core as the reply is handled, which is why it is given the Core.
    call.ok = [d, handle, ok = std::move(ok)](Core* c, const amqp_method_t& method) mutable {
      (*d)(ok(*c, method));
    };
    call.fail = [d](AmqpError error) { (*d)(std::unexpected(std::move(error))); };
    // The core queues the call behind earlier requests on the channel, or fails it at once when
    // the connection or the channel is not open.
    handle->connection->core->rpc(handle->shared, std::move(call));
  };
  // The await ends with whatever ok or fail passed to the completion.
  co_return co_await detail::async_op<T>(std::move(start));
}

// Sends a method without reply. The common case, a socket that takes the bytes at once, completes
// without suspending; otherwise the caller waits until the socket has taken them.
template <class Send>
asio::awaitable<Result<void>> channel_send(std::shared_ptr<detail::ChannelHandle> handle,
                                           Send send) {
  if (!handle) co_return std::unexpected(detail::channel_not_open());
  auto core = handle->connection->core;
  auto sent = core->send(handle->shared, std::move(send));
  // done is set when the send has already finished or failed; only otherwise is there a mark to
  // wait for.
  if (sent.done) co_return std::move(*sent.done);
  auto start = [core, mark = sent.mark](Completion<void> done) mutable {
    core->when_written(mark, std::move(done));
  };
  // The coroutine suspends only here, when the socket has not yet taken everything up to mark.
  co_return co_await detail::async_op<void>(std::move(start));
}

}  // namespace

asio::awaitable<Result<Connection>> Connection::connect(std::string uri) {
  co_return co_await Core::connect(std::move(uri));
}

bool Connection::connected() const {
  return handle_ && handle_->core->connected();
}

std::uint64_t Connection::channels_opened() const {
  return handle_ ? handle_->core->channels_opened() : 0;
}

asio::awaitable<Result<Channel>> Connection::open_channel() {
  auto handle = handle_;
  // Without a handle there is no core to open a channel on.
  if (!handle) co_return std::unexpected(AmqpError{"no connection"});
  auto start = [handle](Completion<Channel> done) mutable {
    handle->core->open_channel(handle, std::move(done));
  };
  co_return co_await detail::async_op<Channel>(std::move(start));
}

bool Channel::connected() const {
  // A channel is down with its connection, also in the moment after the core has marked a
  // failed connection down and before it has marked that connection's channels.
  return handle_ && handle_->connection->core->connected() && handle_->shared->open.load();
}

std::uint16_t Channel::id() const {
  // 0 stands for no channel, since the core numbers channels from 1.
  return handle_ ? handle_->shared->id : 0;
}

asio::awaitable<Result<void>> Channel::exchange_declare(std::string exchange, std::string type,
                                                        ExchangeDeclareOptions options,
                                                        FieldTable arguments) {
  // These methods are not coroutines: the check runs at the call, and the strings are then moved
  // into the encode lambda, which owns them for as long as the RPC may be sent.
  if (auto error = unencodable({{"exchange name", exchange}, {"exchange type", type}}, &arguments))
    return refused<void>(std::move(*error));
  return channel_rpc<void>(
      handle_, AMQP_EXCHANGE_DECLARE_OK_METHOD,
      [exchange = std::move(exchange), type = std::move(type), options,
       arguments = std::move(arguments)](Core* core, std::uint16_t ch) {
        // The table is built inside the encode, so its views point into the lambda's own copies
        // and live through encode_method.
        TableView table(arguments);
        amqp_exchange_declare_t m{};
        m.exchange = bytes_of(exchange);
        m.type = bytes_of(type);
        m.passive = options.passive;
        m.durable = options.durable;
        m.auto_delete = options.auto_delete;
        m.internal = options.internal;
        // nowait stays 0 so the broker answers with declare-ok, which is the reply the RPC waits
        // for.
        m.nowait = 0;
        m.arguments = table.table();
        return core->encode_method(ch, AMQP_EXCHANGE_DECLARE_METHOD, &m);
      },
      [](Core&, const amqp_method_t&) -> Result<void> { return {}; });
}

asio::awaitable<Result<void>> Channel::exchange_delete(std::string exchange, bool if_unused) {
  if (auto error = unencodable({{"exchange name", exchange}}))
    return refused<void>(std::move(*error));
  return channel_rpc<void>(
      handle_, AMQP_EXCHANGE_DELETE_OK_METHOD,
      [exchange = std::move(exchange), if_unused](Core* core, std::uint16_t ch) {
        amqp_exchange_delete_t m{};
        m.exchange = bytes_of(exchange);
        // if_unused asks the broker to refuse the delete while the exchange still has bindings;
        // such a refusal arrives as a channel close, which fails this RPC.
        m.if_unused = if_unused;
        m.nowait = 0;
        return core->encode_method(ch, AMQP_EXCHANGE_DELETE_METHOD, &m);
      },
      [](Core&, const amqp_method_t&) -> Result<void> { return {}; });
}

asio::awaitable<Result<QueueDeclareOk>> Channel::queue_declare(std::string queue,
                                                               QueueDeclareOptions options,
                                                               FieldTable arguments) {
  if (auto error = unencodable({{"queue name", queue}}, &arguments))
    return refused<QueueDeclareOk>(std::move(*error));
  return channel_rpc<QueueDeclareOk>(
      handle_, AMQP_QUEUE_DECLARE_OK_METHOD,
      [queue = std::move(queue), options, arguments = std::move(arguments)](Core* core,
                                                                            std::uint16_t ch) {
        TableView table(arguments);
        amqp_queue_declare_t m{};
        m.queue = bytes_of(queue);
        m.passive = options.passive;
        m.durable = options.durable;
        m.exclusive = options.exclusive;
        m.auto_delete = options.auto_delete;
        m.nowait = 0;
        m.arguments = table.table();
        return core->encode_method(ch, AMQP_QUEUE_DECLARE_METHOD, &m);
      },
      [](Core&, const amqp_method_t& method) -> Result<QueueDeclareOk> {
        auto* ok = static_cast<amqp_queue_declare_ok_t*>(method.decoded);
        // The queue name is taken from the reply, as the broker reports it, together with its
        // message and consumer counts.
        return QueueDeclareOk{text_of(ok->queue), ok->message_count, ok->consumer_count};
      });
}

asio::awaitable<Result<std::uint32_t>> Channel::queue_delete(std::string queue,
                                                             QueueDeleteOptions options) {
  if (auto error = unencodable({{"queue name", queue}}))
    return refused<std::uint32_t>(std::move(*error));
  return channel_rpc<std::uint32_t>(
      handle_, AMQP_QUEUE_DELETE_OK_METHOD,
      [queue = std::move(queue), options](Core* core, std::uint16_t ch) {
        amqp_queue_delete_t m{};
        m.queue = bytes_of(queue);
        m.if_unused = options.if_unused;
        // if_unused and if_empty ask the broker to refuse the delete while the queue has consumers
        // or messages respectively.
        m.if_empty = options.if_empty;
        m.nowait = 0;
        return core->encode_method(ch, AMQP_QUEUE_DELETE_METHOD, &m);
      },
      [](Core&, const amqp_method_t& method) -> Result<std::uint32_t> {
        return static_cast<amqp_queue_delete_ok_t*>(method.decoded)->message_count;
      });
}

asio::awaitable<Result<void>> Channel::queue_bind(std::string queue, std::string exchange,
                                                  std::string routing_key, FieldTable arguments) {
  if (auto error = unencodable(
          {{"queue name", queue}, {"exchange name", exchange}, {"routing key", routing_key}},
          &arguments))
    return refused<void>(std::move(*error));
  return channel_rpc<void>(
      handle_, AMQP_QUEUE_BIND_OK_METHOD,
      [queue = std::move(queue), exchange = std::move(exchange),
       routing_key = std::move(routing_key),
       arguments = std::move(arguments)](Core* core, std::uint16_t ch) {
        TableView table(arguments);
        amqp_queue_bind_t m{};
        m.queue = bytes_of(queue);
        m.exchange = bytes_of(exchange);
        m.routing_key = bytes_of(routing_key);
        m.nowait = 0;
        m.arguments = table.table();
        return core->encode_method(ch, AMQP_QUEUE_BIND_METHOD, &m);
      },
      [](Core&, const amqp_method_t&) -> Result<void> { return {}; });
}

asio::awaitable<Result<void>> Channel::basic_qos(std::uint16_t prefetch_count, bool global) {
  // Nothing here is a name, so there is no length check.
  return channel_rpc<void>(
      handle_, AMQP_BASIC_QOS_OK_METHOD,
      [prefetch_count, global](Core* core, std::uint16_t ch) {
        amqp_basic_qos_t m{};
        // A prefetch_size of 0 leaves the total size of unacknowledged messages unlimited; only
        // their count is bounded.
        m.prefetch_size = 0;
        m.prefetch_count = prefetch_count;
        m.global = global;
        return core->encode_method(ch, AMQP_BASIC_QOS_METHOD, &m);
      },
      [](Core&, const amqp_method_t&) -> Result<void> { return {}; });
}

asio::awaitable<Result<DeliveryStream>> Channel::basic_consume(std::string queue,
                                                               std::string consumer_tag,
                                                               ConsumeOptions options,
                                                               FieldTable arguments) {
  if (auto error = unencodable({{"queue name", queue}, {"consumer tag", consumer_tag}}, &arguments))
    return refused<DeliveryStream>(std::move(*error));
  // The handle is copied before the call so the ok step can register the consumer on this same
  // channel.
  auto handle = handle_;
  return channel_rpc<DeliveryStream>(
      handle, AMQP_BASIC_CONSUME_OK_METHOD,
      [queue = std::move(queue), consumer_tag = std::move(consumer_tag), options,
       arguments = std::move(arguments)](Core* core, std::uint16_t ch) {
        TableView table(arguments);
        amqp_basic_consume_t m{};
        m.queue = bytes_of(queue);
        m.consumer_tag = bytes_of(consumer_tag);
        m.no_local = options.no_local;
        // With no_ack the broker counts messages as acknowledged once they are sent, so deliveries
        // from this consumer need no ack.
        m.no_ack = options.no_ack;
        m.exclusive = options.exclusive;
        m.nowait = 0;
        m.arguments = table.table();
        return core->encode_method(ch, AMQP_BASIC_CONSUME_METHOD, &m);
      },
      [handle](Core& core, const amqp_method_t& method) -> Result<DeliveryStream> {
        auto* ok = static_cast<amqp_basic_consume_ok_t*>(method.decoded);
        // The tag is read from consume-ok, so the consumer is registered under the tag the broker
        // confirmed, whatever was requested.
        std::string tag = text_of(ok->consumer_tag);
        // The sender goes to the core and the receiver to the returned stream; each delivery for
        // this tag travels from one to the other.
        auto [sender, receiver] = async::make_channel<DeliveryStream::Item>();
        // Registered before the next frame is read, so no delivery can slip past.
        core.add_consumer(handle->shared, tag,
                          std::make_shared<detail::StreamSender>(std::move(sender)));
        DeliveryStream stream;
        // The stream keeps the channel handle, which try_take uses to poll the connection's input.
        stream.channel_ = handle;
        stream.items_.emplace(std::move(receiver));
        stream.consumer_tag_ = std::move(tag);
        return stream;
      });
}

asio::awaitable<Result<void>> Channel::basic_ack(std::uint64_t delivery_tag, bool multiple) {
  // An ack has no reply, so it goes through channel_send and completes as soon as the socket takes
  // it.
  return channel_send(handle_, [delivery_tag, multiple](Core* core, std::uint16_t ch) {
    amqp_basic_ack_t m{};
    // With multiple set, every unacknowledged delivery on the channel up to and including this tag
    // is acknowledged.
    m.delivery_tag = delivery_tag;
    m.multiple = multiple;
    return core->encode_method(ch, AMQP_BASIC_ACK_METHOD, &m);
  });
}

asio::awaitable<Result<void>> Channel::basic_nack(std::uint64_t delivery_tag, bool multiple,
                                                  bool requeue) {
  return channel_send(handle_, [delivery_tag, multiple, requeue](Core* core, std::uint16_t ch) {
    amqp_basic_nack_t m{};
    m.delivery_tag = delivery_tag;
    m.multiple = multiple;
    // With requeue the broker queues the message again; without it, the message is dropped or
    // dead-lettered, as the queue is set up.
    m.requeue = requeue;
    return core->encode_method(ch, AMQP_BASIC_NACK_METHOD, &m);
  });
}

asio::awaitable<Result<void>> Channel::basic_publish(std::string exchange, std::string routing_key,
                                                     std::string body) {
  if (auto error = unencodable({{"exchange name", exchange}, {"routing key", routing_key}}))
    return refused<void>(std::move(*error));
  // Publishing has no reply either; the lambda owns its string copies while it encodes.
  return channel_send(handle_,
                      [exchange = std::move(exchange), routing_key = std::move(routing_key),
                       body = std::move(body)](Core* core, std::uint16_t ch) {
                        amqp_basic_publish_t m{};
                        m.exchange = bytes_of(exchange);
                        m.routing_key = bytes_of(routing_key);
                        // The publish method goes first and the body's content frames follow; if
                        // the method fails to encode, no content is encoded.
                        if (int status = core->encode_method(ch, AMQP_BASIC_PUBLISH_METHOD, &m);
                            status != AMQP_STATUS_OK)
                          return status;
                        return core->encode_content(ch, body);
                      });
}

asio::awaitable<Result<void>> Acker::ack() const {
  Channel channel;
  // The acker holds the channel only weakly; once the channel's handle is gone, lock yields null
  // and the ack fails as channel not open.
  channel.handle_ = channel_.lock();
  if (!channel.handle_) co_return std::unexpected(detail::channel_not_open());
  // multiple is false, so only this one delivery is acknowledged.
  co_return co_await channel.basic_ack(delivery_tag_, false);
}

asio::awaitable<Result<void>> Acker::nack(bool requeue) const {
  Channel channel;
  channel.handle_ = channel_.lock();
  if (!channel.handle_) co_return std::unexpected(detail::channel_not_open());
  // Works the same as ack, but requeue decides whether the broker puts the message back.
  co_return co_await channel.basic_nack(delivery_tag_, false, requeue);
}

asio::awaitable<std::optional<DeliveryStream::Item>> DeliveryStream::next() {
  // A stream without items ends at once.
  if (!items_) co_return std::nullopt;
  // A failed wait becomes an error item carrying the wait's message after a fixed prefix, instead
  // of ending the stream.
  auto item = co_await async::select(async::SelectOrder::Fixed, *this);
  if (!item)
    co_return Item(std::unexpected(AmqpError{"waiting for a delivery: " + item.error().message()}));
  co_return std::move(std::get<0>(*item));
}

std::optional<DeliveryStream::value_type> DeliveryStream::try_take() {
  // Without items a value is returned at once, so such a stream never waits.
  if (!items_) return value_type{};
  if (auto item = items_->try_take()) return item;
  // Nothing waiting: the consumer reads what the socket has itself rather than waiting for the
  // readiness handler to do it and wake it.
  if (!channel_) return std::nullopt;
  // poll_input reads and dispatches whatever the socket holds, which may put a delivery into this
  // stream's channel before the second try.
  channel_->connection->core->poll_input();
  return items_->try_take();
}

void DeliveryStream::add_waker(std::shared_ptr<async::Waker> waker) {
  // Wakers are only registered when the stream has items; otherwise nothing wakes it.
  if (items_) items_->add_waker(std::move(waker));
}

void DeliveryStream::remove_waker(const async::Waker& waker) {
  if (items_) items_->remove_waker(waker);
}

}  // namespace quillmore_common::rabbitmq::amqp
