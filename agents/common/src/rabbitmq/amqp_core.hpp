// The core of one AMQP connection and the handles that reach it.
//
// The core's state is touched only under its lock, by whichever thread needs it: the thread that
// sends (an ack, a publish) encodes and writes at once without waiting, and the thread that finds
// input (the socket's readiness handler, or a consumer looking for its next delivery) reads and
// decodes it. Nothing done under the lock ever waits: bytes the socket does not take wait in the
// wire until it is writable again, and the senders whose bytes those are wait with them. What must
// run outside the lock (completions, a stream's end) is deferred until it is released; a handle
// released under the lock queues its request, run before the lock is let go.
//
// Its parts: the opening runs in amqp_handshake before the connection is open, the bytes in
// amqp_wire, content in amqp_content; amqp_core.cpp keeps the connection (lock, phases, socket
// readiness, frames in, failure), amqp_channels.cpp the channels and their operations. AMQP
// replies on one channel come in request order, so each channel keeps a queue of RPCs with at
// most one in flight.
//
// The public functions may be called on any thread; they take the lock themselves, except where
// they say they run under it.
#pragma once

#include <amqp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmore_common/rabbitmq/amqp.hpp"
#include "rabbitmq/amqp_completion.hpp"
#include "rabbitmq/amqp_content.hpp"
#include "rabbitmq/amqp_heartbeat.hpp"
#include "rabbitmq/amqp_wire.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// What the core and the handles share about a channel.
struct ChannelShared {
  std::atomic<bool> open{false};
  std::uint16_t id = 0;
};

struct ConnectionHandle {
  explicit ConnectionHandle(std::shared_ptr<Core> c) : core(std::move(c)) {}
  ~ConnectionHandle();
  std::shared_ptr<Core> core;
};

struct ChannelHandle {
  ChannelHandle(std::shared_ptr<ConnectionHandle> c, std::shared_ptr<ChannelShared> s)
      : connection(std::move(c)), shared(std::move(s)) {}
  ~ChannelHandle();
  std::shared_ptr<ConnectionHandle> connection;
  std::shared_ptr<ChannelShared> shared;
};

struct Io;
struct Frame;

class Core : public std::enable_shared_from_this<Core> {
 public:
  // Runs under the lock: the release of a handle, which may happen anywhere, even under the lock.
  using Request = std::move_only_function<void(Core*)>;
  // Encodes one method or message for a channel; AMQP_STATUS_OK or an amqp_status_enum value.
  using Encode = std::move_only_function<int(Core*, std::uint16_t channel)>;

  // How long the connect and the handshake may take together.
  static constexpr std::chrono::seconds kConnectTimeout{30};

  // Connects on the caller's executor, which then also runs the connection's I/O. A terminal
  // cancellation of the caller abandons the attempt: the caller resumes at once with an error, and
  // the attempt ends on its own, touching nothing of the caller's.
  static boost::asio::awaitable<Result<Connection>> connect(
      std::string uri, std::chrono::steady_clock::duration deadline = kConnectTimeout);

  Core();
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  bool connected() const { return phase_.load(std::memory_order_acquire) == Phase::Open; }
  std::uint64_t channels_opened() const { return channels_opened_.load(); }
  // Why the connection is not connected.
  AmqpError down_error() const;

  void submit(Request request);

  // Reads and decodes what the socket has, without waiting; skipped when another thread is at it.
  void poll_input();

  // Encoders for Encode functions, under the lock.
  int encode_method(std::uint16_t channel, amqp_method_number_t id, void* decoded);
  int encode_content(std::uint16_t channel, std::string_view body);

  // Requests of the handles' release: they run under the lock (through submit).
  void release_channel(const std::shared_ptr<ChannelShared>& channel);
  void release_connection();

  // ---- Channels and their operations (amqp_channels.cpp) ----

  void open_channel(std::shared_ptr<ConnectionHandle> connection, Completion<Channel> done);

  struct Rpc {
    Encode send;
    amqp_method_number_t reply = 0;
    // Run under the lock.
    std::move_only_function<void(Core*, const amqp_method_t&)> ok;
    std::move_only_function<void(AmqpError)> fail;
  };
  // Queues an RPC on an open channel; fails it when the channel is not open.
  void rpc(const std::shared_ptr<ChannelShared>& channel, Rpc call);

  // Sends a method without reply (ack, nack, publish) on an open channel. Done at once when the
  // socket took the bytes (or on failure); otherwise `mark` is what when_written waits for.
  struct Sent {
    std::optional<Result<void>> done;
    std::uint64_t mark = 0;
  };
  Sent send(const std::shared_ptr<ChannelShared>& channel, Encode encode);
  void when_written(std::uint64_t mark, Completion<void> done);

  // Under the lock, from an RPC's ok: registers a consumer's stream.
  void add_consumer(const std::shared_ptr<ChannelShared>& channel, const std::string& tag,
                    std::shared_ptr<StreamSender> stream);

 private:
  enum class Phase { Connecting, Open, Closing, Down };

  // The lock. Releasing it first runs what handles released meanwhile on this thread, then the
  // deferred completions, outside the lock.
  class Guard {
   public:
    explicit Guard(Core& core);
    Guard(Core& core, std::adopt_lock_t);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Core& core_;
    const Core* previous_;
  };

  struct ChannelEntry {
    std::shared_ptr<ChannelShared> shared;
    bool closing = false;
    std::deque<Rpc> rpcs;
    bool in_flight = false;
    std::map<std::string, std::shared_ptr<StreamSender>> consumers;
    ContentAssembly content;
    std::weak_ptr<ChannelHandle> handle;
  };

  // The opening, on the connection's strand; gives the failure, if any.
  boost::asio::awaitable<std::optional<AmqpError>> handshake(
      std::string uri, std::chrono::steady_clock::duration deadline);
  void start_io();
  // On the strand: ends an opening under way, as its deadline does.
  void cut_handshake();

  // Everything below runs under the lock.
  void defer(std::move_only_function<void()> action);
  void unlock();
  bool flush();
  void arm_read();
  void arm_write();
  void arm_heartbeat();
  void on_heartbeat_tick();
  void read_input();
  void decode_frames();
  void on_frame(const Frame& frame);
  void on_connection_method(const amqp_method_t& method);
  void fail_connection(AmqpError error);
  void fail_status(int status);
  // "connection lost: " and what the status means.
  AmqpError lost(int status) const;
  // A write failed. The broker may have sent its reason before its socket went away, unread yet:
  // the socket's input is read to its end first (at once, or once the frames being decoded are
  // done), and a connection.close or channel.close among it is what the failure reports.
  void write_failed(int status);
  void end_after_write_failure();

  // Channels (amqp_channels.cpp), under the lock.
  void on_channel_frame(ChannelEntry& entry, const Frame& frame);
  void on_channel_method(ChannelEntry& entry, const amqp_method_t& method);
  void on_deliver(ChannelEntry& entry, const amqp_basic_deliver_t& deliver);
  // Sends a method that answers the broker's.
  void answer(std::uint16_t channel, amqp_method_number_t id, void* decoded);
  static void end_streams(std::map<std::string, std::shared_ptr<StreamSender>>& consumers,
                          const AmqpError& error);
  void send_next(ChannelEntry& entry);
  void close_entry(std::uint16_t id, const AmqpError& error);
  ChannelEntry* find(const std::shared_ptr<ChannelShared>& channel);
  std::uint16_t free_channel_id() const;

  std::unique_ptr<Io> io_;
  Wire wire_;
  Heartbeat heartbeat_;
  std::size_t frame_max_ = 131072;
  int channel_max_ = 0;

  std::mutex mutex_;
  std::vector<Request> requests_;  // queued by the thread that holds the lock
  std::vector<std::move_only_function<void()>> deferred_;

  std::atomic<Phase> phase_{Phase::Connecting};
  std::atomic<std::uint64_t> channels_opened_{0};
  std::optional<AmqpError> down_error_;  // set once, before the phase turns Down

  std::map<std::uint16_t, ChannelEntry> channels_;
  amqp_pool_t decode_pool_;
  bool read_armed_ = false;
  bool write_armed_ = false;
  bool decoding_ = false;  // in decode_frames: a failed write is only noted until it is done
  // The first failed write; nothing more is written once it is set.
  std::optional<AmqpError> write_failure_;
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
