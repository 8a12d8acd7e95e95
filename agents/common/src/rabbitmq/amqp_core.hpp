// Internals of the AMQP client shared by its translation units: the I/O thread's core, the handles
// and the completion of an operation on the caller's executor.
#pragma once

#include <amqp.h>

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillmore_common/rabbitmq/amqp.hpp"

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
// resumed on its own executor, whichever thread fires it.
//
// Once resumed, the caller may tear its executor down at any moment, so the firing thread must be
// done with that executor by then: the resumption passes `gate`, which the firing thread holds
// until post() has returned (post wakes a worker after queueing, so the resumption could otherwise
// run first), and the work guard travels with the resumption and ends on the caller's executor.
template <class T, class Start>
boost::asio::awaitable<Result<T>> async_op(Start start) {
  namespace asio = boost::asio;
  // A named initiation, not a temporary: g++ 12 destroys lambda temporaries of a co_await
  // expression twice.
  auto initiation = [start = std::move(start)](auto handler) mutable {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    start(Completion<T>(
        [handler = std::move(handler), work = std::move(work)](Result<T> result) mutable {
          auto gate = std::make_shared<std::mutex>();
          std::lock_guard firing(*gate);
          auto ex = work.get_executor();
          asio::post(ex, [gate, handler = std::move(handler), work = std::move(work),
                          result = std::move(result)]() mutable {
            { std::lock_guard resuming(*gate); }
            std::move(handler)(std::move(result));
          });
        }));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
      std::move(initiation), asio::use_awaitable);
}

// What the I/O thread and the handles share about a channel.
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

// The sending end of one consumer's delivery stream, kept by the I/O thread.
using StreamSender = async::Sender<DeliveryStream::Item>;

class Core : public std::enable_shared_from_this<Core> {
 public:
  // (Core* rather than Core&: libstdc++ 12's move_only_function rejects references to incomplete
  // types.) A request runs on the I/O thread with alive true, or, once the thread has ended, at
  // once on the submitting thread with alive false (and must then fail its operation).
  using Request = std::move_only_function<void(Core*, bool alive)>;

  static void connect(std::string uri, Completion<Connection> done);

  Core();
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void submit(Request request);
  bool connected() const { return phase_.load() == Phase::Open; }
  std::uint64_t channels_opened() const { return channels_opened_.load(); }
  // Why the connection is not connected; stable once the I/O thread has ended.
  Error down_error() const;

  // Operations, called on the I/O thread from requests.
  void open_channel(std::shared_ptr<ConnectionHandle> connection, Completion<Channel> done);
  void release_channel(const std::shared_ptr<ChannelShared>& channel);
  void release_connection();

  struct Rpc {
    // Sends the request; returns an amqp_status_enum value.
    std::move_only_function<int(amqp_connection_state_t, amqp_channel_t)> send;
    amqp_method_number_t reply = 0;
    std::move_only_function<void(Core*, const amqp_method_t&)> ok;
    std::move_only_function<void(Error)> fail;
  };
  // Queues an RPC on an open channel; fails it at once when the channel is not open.
  void rpc(const std::shared_ptr<ChannelShared>& channel, Rpc call);
  // Sends a method without reply (ack, nack, publish) on an open channel.
  void send_now(const std::shared_ptr<ChannelShared>& channel,
                std::move_only_function<int(amqp_connection_state_t, amqp_channel_t)> send,
                Completion<void> done);
  // Registers a consumer's stream; its end is sent when the consumer ends.
  void add_consumer(const std::shared_ptr<ChannelShared>& channel, const std::string& tag,
                    std::shared_ptr<StreamSender> stream);

 private:
  enum class Phase { Connecting, Open, Closing, Down };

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

  void run(std::string uri, Completion<Connection> done);
  std::optional<Error> handshake(const std::string& uri);
  void loop();
  void run_requests();
  enum class Drained { Idle, More, Failed };
  // Reads the frames that can be had without waiting, up to a batch: Idle when nothing is left
  // buffered, More when the batch was full, Failed once the connection failed.
  Drained drain();
  void on_frame(const amqp_frame_t& frame);
  void on_channel_method(ChannelEntry& entry, const amqp_method_t& method);
  void send_next(ChannelEntry& entry);
  void close_entry(std::uint16_t id, const Error& error);
  void fail_connection(Error error);
  ChannelEntry* find(const std::shared_ptr<ChannelShared>& channel);
  std::uint16_t free_channel_id() const;

  amqp_connection_state_t conn_ = nullptr;
  int wake_fd_ = -1;
  int channel_max_ = 0;
  int heartbeat_ = 0;
  std::map<std::uint16_t, ChannelEntry> channels_;
  bool release_asked_ = false;
  std::optional<std::chrono::steady_clock::time_point> close_deadline_;

  std::atomic<Phase> phase_{Phase::Connecting};
  std::atomic<std::uint64_t> channels_opened_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  bool stopped_ = false;
  std::optional<Error> down_error_;
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
