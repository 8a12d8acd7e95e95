// Internals of the AMQP client shared by its translation units: the connection's core, the
// handles and the completion of an operation on the caller's executor.
#pragma once

#include <amqp.h>

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillmore_common/rabbitmq/amqp.hpp"
#include "rabbitmq/amqp_buffer.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// Completes an operation exactly once. A completion dropped unfired reports an error, so that no
// awaiting coroutine can be left hanging.
template <class T>
class Completion {
 public:
  Completion() = default;
  explicit Completion(std::move_only_function<void(Result<T>)> fn) : fn_(std::move(fn)) {}
  Completion(Completion&&) noexcept = default;
  Completion& operator=(Completion&& other) noexcept {
    if (this != &other) {
      abandon();
      fn_ = std::move(other.fn_);
    }
    return *this;
  }
  ~Completion() { abandon(); }

  void operator()(Result<T> result) {
    if (!fn_) return;
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn(std::move(result));
  }

 private:
  void abandon() {
    if (fn_) (*this)(std::unexpected(Error{"the AMQP client dropped the operation"}));
  }
  std::move_only_function<void(Result<T>)> fn_;
};

// Starts `start(Completion<T>)` and suspends the caller until the completion fires; the caller is
// resumed on its own executor, whichever thread fires it, and never inside start(). A `start` that
// also takes a cancellation slot gets the caller's, and may connect it to end the operation early;
// the slot is cleared on the caller's executor before the caller resumes.
//
// Once resumed, the caller may tear its executor down at any moment, so the firing thread must be
// done with that executor by then: the resumption passes `gate`, which the firing thread holds
// until post() has returned (post wakes a worker after queueing, so the resumption could otherwise
// run first), and the work guard travels with the resumption and ends on the caller's executor.
template <class Start, class T>
inline constexpr bool kTakesSlot =
    std::is_invocable_v<Start&, Completion<T>, boost::asio::cancellation_slot>;

template <class T, class Start>
boost::asio::awaitable<Result<T>> async_op(Start start) {
  namespace asio = boost::asio;
  // A named initiation, not a temporary: g++ 12 destroys lambda temporaries of a co_await
  // expression twice.
  auto initiation = [start = std::move(start)](auto handler) mutable {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto slot = asio::get_associated_cancellation_slot(handler);
    Completion<T> done(
        [handler = std::move(handler), work = std::move(work), slot](Result<T> result) mutable {
          auto gate = std::make_shared<std::mutex>();
          std::lock_guard firing(*gate);
          auto ex = work.get_executor();
          asio::post(ex, [gate, handler = std::move(handler), work = std::move(work), slot,
                          result = std::move(result)]() mutable {
            { std::lock_guard resuming(*gate); }
            if (kTakesSlot<Start, T> && slot.is_connected()) slot.clear();
            std::move(handler)(std::move(result));
          });
        });
    if constexpr (kTakesSlot<Start, T>) {
      start(std::move(done), slot);
    } else {
      start(std::move(done));
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
      std::move(initiation), asio::use_awaitable);
}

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

// The sending end of one consumer's delivery stream, kept by the core.
using StreamSender = async::Sender<DeliveryStream::Item>;

class TlsSession;
struct Io;
struct Frame;

// One connection. Its state is touched only under its lock, by whichever thread needs it: the
// thread that sends (an ack, a publish) encodes and writes at once without waiting, and the
// thread that finds input (the socket's readiness handler, or a consumer looking for its next
// delivery) reads and decodes it. Nothing done under the lock ever waits: the socket is
// non-blocking, bytes the socket does not take wait in our buffer until it is writable again,
// and the senders whose bytes those are wait with them. AMQP replies on one channel come in
// request order, so each channel keeps a queue of RPCs with at most one in flight.
class Core : public std::enable_shared_from_this<Core> {
 public:
  // Runs under the lock: the release of a handle, which may happen anywhere, even under the lock.
  using Request = std::move_only_function<void(Core*)>;
  // Encodes one method or message for a channel; AMQP_STATUS_OK or an amqp_status_enum value.
  using Encode = std::move_only_function<int(Core*, std::uint16_t channel)>;

  // Connects on the caller's executor, which then also runs the connection's I/O. A terminal
  // cancellation of the caller abandons the attempt: the caller resumes at once with an error, and
  // the attempt ends on its own, touching nothing of the caller's.
  static boost::asio::awaitable<Result<Connection>> connect(std::string uri);

  Core();
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  bool connected() const { return phase_.load(std::memory_order_acquire) == Phase::Open; }
  std::uint64_t channels_opened() const { return channels_opened_.load(); }
  // Why the connection is not connected.
  Error down_error() const;

  void submit(Request request);

  void open_channel(std::shared_ptr<ConnectionHandle> connection, Completion<Channel> done);

  struct Rpc {
    Encode send;
    amqp_method_number_t reply = 0;
    // Run under the lock.
    std::move_only_function<void(Core*, const amqp_method_t&)> ok;
    std::move_only_function<void(Error)> fail;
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

  // Reads and decodes what the socket has, without waiting; skipped when another thread is at it.
  void poll_input();

  // Encoders for Encode functions.
  int encode_method(std::uint16_t channel, amqp_method_number_t id, void* decoded);
  int encode_content(std::uint16_t channel, std::string_view body);

  // Requests of the handles' release.
  void release_channel(const std::shared_ptr<ChannelShared>& channel);
  void release_connection();

  // Under the lock, from an RPC's ok: registers a consumer's stream.
  void add_consumer(const std::shared_ptr<ChannelShared>& channel, const std::string& tag,
                    std::shared_ptr<StreamSender> stream);

 private:
  enum class Phase { Connecting, Open, Closing, Down };
  class Guard;

  struct Partial {
    std::shared_ptr<StreamSender> stream;  // null: the content is dropped
    Delivery delivery;
    std::uint64_t body_size = 0;
    bool have_header = false;
  };

  struct ChannelEntry {
    std::shared_ptr<ChannelShared> shared;
    bool closing = false;
    std::deque<Rpc> rpcs;
    bool in_flight = false;
    std::map<std::string, std::shared_ptr<StreamSender>> consumers;
    std::optional<Partial> partial;
    std::weak_ptr<ChannelHandle> handle;
  };

  // The handshake, on the connection's strand; gives the failure, if any.
  boost::asio::awaitable<std::optional<Error>> handshake(std::string uri);
  boost::asio::awaitable<int> handshake_flush(const std::shared_ptr<bool>& expired);
  boost::asio::awaitable<long> handshake_recv(char* buffer, std::size_t size,
                                              const std::shared_ptr<bool>& expired);
  boost::asio::awaitable<int> handshake_frame(Frame& frame, const std::shared_ptr<bool>& expired);
  void start_io();
  // On the strand: ends a handshake under way, as its deadline does.
  void cut_handshake();

  // Everything below runs under the lock.
  void defer(std::move_only_function<void()> action);
  void unlock();
  std::string& sink() { return tls_ ? encoded_ : out_; }
  std::uint64_t queued() const { return written_ + (out_.size() - out_at_); }
  bool flush();
  void arm_read();
  void arm_write();
  void arm_heartbeat();
  void on_heartbeat_tick();
  void read_input();
  int take_input(const char* data, std::size_t size);
  void decode_frames();
  void on_frame(const Frame& frame);
  void on_channel_method(ChannelEntry& entry, const amqp_method_t& method);
  void send_next(ChannelEntry& entry);
  void close_entry(std::uint16_t id, const Error& error);
  void fail_connection(Error error);
  void fail_status(int status);
  ChannelEntry* find(const std::shared_ptr<ChannelShared>& channel);
  std::uint16_t free_channel_id() const;
  // Turns what was encoded into wire bytes (TLS encrypts them).
  bool seal();

  std::unique_ptr<Io> io_;
  std::unique_ptr<TlsSession> tls_;
  int fd_ = -1;
  std::size_t frame_max_ = 131072;
  int channel_max_ = 0;
  int heartbeat_ = 0;

  std::mutex mutex_;
  std::vector<Request> requests_;  // queued by the thread that holds the lock
  std::vector<std::move_only_function<void()>> deferred_;

  std::atomic<Phase> phase_{Phase::Connecting};
  std::atomic<std::uint64_t> channels_opened_{0};
  std::optional<Error> down_error_;  // set once, before the phase turns Down

  std::map<std::uint16_t, ChannelEntry> channels_;
  amqp_pool_t decode_pool_;

  ByteBuffer input_;     // decoded bytes waiting to form frames
  std::string encoded_;  // frames for TLS to encrypt
  std::string out_;      // wire bytes the socket has not taken yet, from out_at_
  std::size_t out_at_ = 0;
  std::uint64_t written_ = 0;  // wire bytes ever written
  std::deque<std::pair<std::uint64_t, Completion<void>>> write_waiters_;
  bool read_armed_ = false;
  bool write_armed_ = false;

  // Heartbeat bookkeeping, per tick of half the heartbeat interval.
  bool read_since_tick_ = false;
  bool wrote_since_tick_ = false;
  int silent_ticks_ = 0;
  int stalled_ticks_ = 0;
  std::uint64_t written_at_tick_ = 0;
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
