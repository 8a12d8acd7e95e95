// The channels of a connection and their operations: opening, RPCs in request order, sends
// without reply, consumers and their deliveries, the broker's close and our own. Everything here
// runs under the connection's lock. See amqp_core.hpp.

#include "rabbitmq/amqp_bytes.hpp"
#include "rabbitmq/amqp_core.hpp"
#include "rabbitmq/amqp_errors.hpp"
#include "rabbitmq/amqp_frames.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// Ends consumers' streams: the error first, then the end (the last sender is dropped).
void Core::end_streams(std::map<std::string, std::shared_ptr<StreamSender>>& consumers,
                       const AmqpError& error) {
  for (auto& [tag, stream] : consumers) stream->send(std::unexpected(error));
  consumers.clear();
}

// Header and body frames go to the channel's content assembly, which hands the finished message to
// whatever stream the preceding deliver or return chose; frames of other types are ignored.
void Core::on_channel_frame(ChannelEntry& entry, const Frame& frame) {
  switch (frame.type) {
    case AMQP_FRAME_METHOD:
      on_channel_method(entry, frame.method);
      return;
    case AMQP_FRAME_HEADER:
      entry.content.header(frame.body_size);
      return;
    case AMQP_FRAME_BODY:
      entry.content.body(frame.body);
      return;
    default:
      return;
  }
}

void Core::on_channel_method(ChannelEntry& entry, const amqp_method_t& method) {
  const std::uint16_t id = entry.shared->id;
  switch (method.id) {
    case AMQP_CHANNEL_CLOSE_METHOD: {
      // The close-ok is encoded before the entry goes, yet close_entry runs whatever the status,
      // so the channel's RPCs and consumers fail with the broker's error even when the reply could
      // not be encoded; only then is the connection failed or the reply flushed.
      AmqpError error = broker_closed(*static_cast<amqp_channel_close_t*>(method.decoded));
      amqp_channel_close_ok_t ok{};
      const int status = encode_method(id, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      close_entry(id, error);
      if (status != AMQP_STATUS_OK)
        fail_status(status);
      else
        flush();
      return;
    }
    case AMQP_CHANNEL_CLOSE_OK_METHOD:
      // A close-ok only matters for a close this side started (release_channel sets closing); a
      // stray one is ignored.
      if (entry.closing) close_entry(id, AmqpError{"the channel was closed"});
      return;
    case AMQP_BASIC_DELIVER_METHOD:
      on_deliver(entry, *static_cast<amqp_basic_deliver_t*>(method.decoded));
      return;
    case AMQP_BASIC_RETURN_METHOD:
      // The null stream makes the returned message's header and body frames be read without
      // reaching any consumer.
      entry.content.begin(nullptr, Delivery{});  // its content is read and dropped
      return;
    case AMQP_BASIC_CANCEL_METHOD: {
      // The broker cancelled the consumer (its queue was deleted, for example): the stream ends.
      auto* m = static_cast<amqp_basic_cancel_t*>(method.decoded);
      entry.consumers.erase(text_of(m->consumer_tag));
      // With nowait set the broker expects no cancel-ok, so none is sent.
      if (m->nowait) return;
      amqp_basic_cancel_ok_t ok{};
      ok.consumer_tag = m->consumer_tag;
      answer(id, AMQP_BASIC_CANCEL_OK_METHOD, &ok);
      return;
    }
    case AMQP_CHANNEL_FLOW_METHOD: {
      amqp_channel_flow_ok_t ok{};
      ok.active = static_cast<amqp_channel_flow_t*>(method.decoded)->active;
      answer(id, AMQP_CHANNEL_FLOW_OK_METHOD, &ok);
      return;
    }
    default:
      break;
  }
  // Any other method counts as a reply only if an RPC is on the wire and its number matches what
  // the front request expects; anything else is dropped. Requests on a channel go out one at a
  // time in request order.
  if (!entry.in_flight || entry.rpcs.empty() || entry.rpcs.front().reply != method.id) return;
  // The call leaves the queue and in_flight is cleared before ok runs, so ok may call back into
  // the core (basic_consume's registers its consumer) with the queue already consistent; the next
  // request goes out only afterwards.
  Rpc call = std::move(entry.rpcs.front());
  entry.rpcs.pop_front();
  entry.in_flight = false;
  call.ok(this, method);
  send_next(entry);
}

void Core::on_deliver(ChannelEntry& entry, const amqp_basic_deliver_t& deliver) {
  std::shared_ptr<StreamSender> stream;
  // On a closing channel, or for an unknown consumer tag, the stream stays null: the content is
  // still read, then dropped.
  if (!entry.closing) {
    auto consumer = entry.consumers.find(text_of(deliver.consumer_tag));
    if (consumer != entry.consumers.end()) stream = consumer->second;
  }
  Delivery delivery;
  delivery.delivery_tag = deliver.delivery_tag;
  delivery.redelivered = deliver.redelivered != 0;
  delivery.exchange = text_of(deliver.exchange);
  delivery.routing_key = text_of(deliver.routing_key);
  // The acker gets the handle stored when open-ok arrived, so acks go back on the channel the
  // message came from.
  delivery.acker.channel_ = entry.handle;
  delivery.acker.delivery_tag_ = deliver.delivery_tag;
  entry.content.begin(std::move(stream), std::move(delivery));
}

void Core::answer(std::uint16_t channel, amqp_method_number_t id, void* decoded) {
  if (int status = encode_method(channel, id, decoded); status != AMQP_STATUS_OK) {
    fail_status(status);
    return;
  }
  flush();
}

void Core::send_next(ChannelEntry& entry) {
  // Only one request per channel is on the wire at a time, and nothing is sent once the connection
  // is down.
  if (entry.in_flight || entry.rpcs.empty() || phase_ == Phase::Down) return;
  int status = entry.rpcs.front().send(this, entry.shared->id);
  if (status != AMQP_STATUS_OK) {
    fail_status(status);
    return;
  }
  entry.in_flight = true;
  flush();  // may fail the connection; `entry` stays valid until the lock is released
}

void Core::close_entry(std::uint16_t id, const AmqpError& error) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  // The entry is moved out and erased at once, so its number is free again and find misses it;
  // failing its RPCs and ending its streams is deferred rather than done inside this call.
  auto entry = std::make_shared<ChannelEntry>(std::move(it->second));
  channels_.erase(it);
  entry->shared->open = false;
  defer([entry, error] {
    for (auto& call : entry->rpcs) call.fail(error);
    end_streams(entry->consumers, error);
  });
}

Core::ChannelEntry* Core::find(const std::shared_ptr<ChannelShared>& channel) {
  auto it = channels_.find(channel->id);
  // Comparing the shared state, not just the number, keeps a stale handle from reaching a newer
  // channel that reused the number after close_entry freed it.
  if (it == channels_.end() || it->second.shared != channel) return nullptr;
  return &it->second;
}

std::uint16_t Core::free_channel_id() const {
  // Takes the lowest unused number from 1 to channel_max_: with channels 1, 2 and 4 open it
  // returns 3. Number 0 is never handed out, so it means every number is taken.
  for (int id = 1; id <= channel_max_; ++id) {
    if (!channels_.contains(static_cast<std::uint16_t>(id))) return static_cast<std::uint16_t>(id);
  }
  return 0;
}

void Core::open_channel(std::shared_ptr<ConnectionHandle> connection, Completion<Channel> done) {
  Guard guard(*this);
  if (phase_ != Phase::Open) {
    done(std::unexpected(not_connected(down_error())));
    return;
  }
  const std::uint16_t id = free_channel_id();
  if (id == 0) {
    done(std::unexpected(AmqpError{"no free channel number on the connection"}));
    return;
  }
  auto shared = std::make_shared<ChannelShared>();
  shared->id = id;
  // The entry exists from here on, so its number counts as taken while the open request waits for
  // its reply.
  ChannelEntry& entry = channels_[id];
  entry.shared = shared;
  ++channels_opened_;
  auto d = std::make_shared<Completion<Channel>>(std::move(done));
  Rpc call;
  call.send = [](Core* core, std::uint16_t ch) {
    amqp_channel_open_t m{};
    m.out_of_band = amqp_empty_bytes;
    return core->encode_method(ch, AMQP_CHANNEL_OPEN_METHOD, &m);
  };
  call.reply = AMQP_CHANNEL_OPEN_OK_METHOD;
  call.ok = [d, shared, connection = std::move(connection)](Core* core,
                                                            const amqp_method_t&) mutable {
    ChannelEntry* e = core->find(shared);
    if (!e) {
      (*d)(std::unexpected(AmqpError{"the channel was closed while opening"}));
      return;
    }
    // open turns true only on open-ok, so rpc and send refuse this channel until then.
    shared->open = true;
    auto handle = std::make_shared<ChannelHandle>(std::move(connection), shared);
    e->handle = handle;
    Channel channel;
    channel.handle_ = std::move(handle);
    (*d)(std::move(channel));
  };
  call.fail = [d](AmqpError error) { (*d)(std::unexpected(std::move(error))); };
  entry.rpcs.push_back(std::move(call));
  send_next(entry);
}

void Core::rpc(const std::shared_ptr<ChannelShared>& channel, Rpc call) {
  Guard guard(*this);
  if (phase_ != Phase::Open) {
    call.fail(not_connected(down_error()));
    return;
  }
  ChannelEntry* entry = find(channel);
  if (!entry || entry->closing || !channel->open) {
    call.fail(channel_not_open());
    return;
  }
  entry->rpcs.push_back(std::move(call));
  send_next(*entry);
}

Core::Sent Core::send(const std::shared_ptr<ChannelShared>& channel, Encode encode) {
  Guard guard(*this);
  if (phase_ != Phase::Open) return {std::unexpected(not_connected(down_error())), 0};
  ChannelEntry* entry = find(channel);
  if (!entry || entry->closing || !channel->open) return {std::unexpected(channel_not_open()), 0};
  if (int status = encode(this, channel->id); status != AMQP_STATUS_OK) {
    fail_status(status);
    return {std::unexpected(down_error()), 0};
  }
  if (!flush()) return {std::unexpected(down_error()), 0};
  // mark is the count of bytes queued once this send is in. If the socket has written that many,
  // the send is done; otherwise the caller waits for mark through when_written. For example, with
  // 1000 bytes queued and 800 written it returns mark 1000.
  const std::uint64_t mark = wire_.queued();
  if (wire_.written() >= mark) return {Result<void>{}, 0};
  return {std::nullopt, mark};
}

void Core::when_written(std::uint64_t mark, Completion<void> done) {
  Guard guard(*this);
  if (wire_.written() >= mark) {
    // Completions run deferred, never inside this call, even when the bytes are already out.
    defer([done = std::move(done)]() mutable { done({}); });
  } else if (phase_ == Phase::Down) {
    defer([done = std::move(done), error = down_error()]() mutable {
      done(std::unexpected(std::move(error)));
    });
  } else {
    wire_.add_waiter(mark, std::move(done));
  }
}

void Core::add_consumer(const std::shared_ptr<ChannelShared>& channel, const std::string& tag,
                        std::shared_ptr<StreamSender> stream) {
  ChannelEntry* entry = find(channel);
  if (!entry) {
    stream->send(std::unexpected(channel_not_open()));
    return;
  }
  entry->consumers[tag] = std::move(stream);
}

void Core::release_channel(const std::shared_ptr<ChannelShared>& channel) {
  // closing makes a second release a no-op and stops further requests and deliveries on this
  // channel.
  if (phase_ != Phase::Open) return;
  ChannelEntry* entry = find(channel);
  if (!entry || entry->closing) return;
  entry->closing = true;
  channel->open = false;
  // Requests not yet sent are dropped; one in flight gets its reply before close-ok.
  const bool in_flight = entry->in_flight;
  // For example, with three requests queued and the first in flight, the last two fail and the
  // first stays to receive its reply.
  while (entry->rpcs.size() > (in_flight ? 1u : 0u)) {
    auto call = std::make_shared<Rpc>(std::move(entry->rpcs.back()));
    entry->rpcs.pop_back();
    defer([call] { call->fail(AmqpError{"the channel is closing"}); });
  }
  amqp_channel_close_t m{};
  m.reply_code = AMQP_REPLY_SUCCESS;
  m.reply_text = amqp_cstring_bytes("OK");
  if (int status = encode_method(channel->id, AMQP_CHANNEL_CLOSE_METHOD, &m);
      status != AMQP_STATUS_OK) {
    fail_status(status);
    return;
  }
  flush();
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
