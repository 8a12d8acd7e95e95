// The connection: its lock and phases, the readiness of its socket, the frames that come in, and
// its failure. See amqp_core.hpp.
//
// There is no thread of its own, and a delivery, its ack and the ack's completion take no hop
// between threads while the consumer keeps up: the consumer looking for its next delivery reads
// and decodes the socket's input itself, and its ack is written to the socket by its own thread,
// complete when the socket took it. Only a consumer that had to wait is woken, by the readiness
// handler that found its delivery. Readiness comes from Asio's descriptor waits on a strand over
// the executor the connection was made on: the read wait is armed while the connection is open,
// a write wait only once the socket said EAGAIN. A frozen broker fills the socket buffer: then
// our bytes wait in the wire, their senders with them, until the socket is writable again or the
// heartbeat's limit ends the connection. No thread ever blocks on the socket.

#include "rabbitmq/amqp_core.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstring>

#include "rabbitmq/amqp_errors.hpp"
#include "rabbitmq/amqp_frames.hpp"
#include "rabbitmq/amqp_handshake.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a closing connection waits for connection.close-ok before it drops the socket.
constexpr std::chrono::seconds kCloseTimeout{5};
// Input taken per turn at most, so that one busy connection does not keep a thread to itself.
constexpr std::size_t kReadBudget = 1 << 20;

// The core whose lock this thread holds, if any: a handle released under the lock queues its
// request instead of taking the lock again.
thread_local const Core* t_holding = nullptr;

}  // namespace

// The Asio side of a connection: used under the core's lock once the connection is open. Every
// handler runs on the strand, which the opening needs: its deadline's handler and the handshake's
// coroutine share the socket without the lock. Once open, every handler takes the lock too.
struct Io {
  explicit Io(const asio::any_io_executor& ex)
      : strand(asio::make_strand(ex)),
        resolver(strand),
        socket(strand),
        heartbeat(strand),
        closing(strand) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer heartbeat;
  asio::steady_timer closing;  // the connect deadline, then the close deadline
  Cut cut;                     // of the opening, on the strand
};

Core::Guard::Guard(Core& core) : core_(core), previous_(t_holding) {
  core_.mutex_.lock();
  t_holding = &core_;
}

Core::Guard::Guard(Core& core, std::adopt_lock_t) : core_(core), previous_(t_holding) {
  t_holding = &core_;
}

Core::Guard::~Guard() {
  core_.unlock();
  t_holding = previous_;
}

void Core::unlock() {
  while (!requests_.empty()) {
    auto batch = std::move(requests_);
    requests_.clear();
    for (auto& request : batch) request(this);
  }
  auto deferred = std::move(deferred_);
  deferred_.clear();
  t_holding = nullptr;
  mutex_.unlock();
  for (auto& action : deferred) action();
}

void Core::defer(std::move_only_function<void()> action) {
  deferred_.push_back(std::move(action));
}

ConnectionHandle::~ConnectionHandle() {
  core->submit([](Core* c) { c->release_connection(); });
}

ChannelHandle::~ChannelHandle() {
  connection->core->submit([shared = shared](Core* c) { c->release_channel(shared); });
}

namespace {

// Every live core, listed so that one abandoned with its executor stays reachable, as the runtime
// keeps its abandoned contexts: a coroutine still waiting on a reply when its io_context is
// destroyed holds the core (through its pool) while the core holds its completion.
struct LiveCores {
  std::mutex mutex;
  std::vector<const Core*> cores;
};

LiveCores& live_cores() {
  static auto* live = new LiveCores;  // never destroyed: cores may outlive static state at exit
  return *live;
}

}  // namespace

Core::Core() {
  init_amqp_pool(&decode_pool_, 4096);
  LiveCores& live = live_cores();
  std::lock_guard lock(live.mutex);
  live.cores.push_back(this);
}

Core::~Core() {
  empty_amqp_pool(&decode_pool_);
  LiveCores& live = live_cores();
  std::lock_guard lock(live.mutex);
  std::erase(live.cores, this);
}

void Core::submit(Request request) {
  if (t_holding == this) {
    requests_.push_back(std::move(request));
    return;
  }
  Guard guard(*this);
  request(this);
}

AmqpError Core::down_error() const {
  // down_error_ is written once, before the phase turns Down.
  if (phase_.load(std::memory_order_acquire) == Phase::Down && down_error_) return *down_error_;
  return AmqpError{"the connection is closing"};
}

// ---- Connecting ----

asio::awaitable<Result<Connection>> Core::connect(std::string uri,
                                                  std::chrono::steady_clock::duration deadline) {
  auto core = std::make_shared<Core>();
  core->io_ = std::make_unique<Io>(co_await asio::this_coro::executor);
  auto start = [core, uri = std::move(uri), deadline](Completion<Connection> completion,
                                                      asio::cancellation_slot slot) mutable {
    auto strand = core->io_->strand;
    // Fired on the strand only: by the handshake's end, or earlier by an abandonment, which lets
    // the caller go at once whatever the handshake still waits for (a host name's lookup ends
    // only when the resolver's thread returns).
    auto done = std::make_shared<Completion<Connection>>(std::move(completion));
    auto abandoned = std::make_shared<bool>(false);
    if (slot.is_connected()) {
      slot.assign([core, done, abandoned](asio::cancellation_type type) {
        if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
        asio::post(core->io_->strand, [core, done, abandoned] {
          if (*abandoned || core->phase_.load() != Phase::Connecting) return;
          *abandoned = true;
          core->cut_handshake();
          (*done)(std::unexpected(AmqpError{"the connection attempt was abandoned"}));
        });
      });
    }
    asio::co_spawn(strand, core->handshake(std::move(uri), deadline),
                   [core, done, abandoned](std::exception_ptr e, std::optional<AmqpError> error) {
                     if (e && !error) error = AmqpError{"the AMQP handshake failed unexpectedly"};
                     if (!error && *abandoned)
                       error = AmqpError{"the connection attempt was abandoned"};
                     if (error) {
                       {
                         Guard guard(*core);
                         core->fail_connection(*error);
                       }
                       (*done)(std::unexpected(std::move(*error)));
                       return;
                     }
                     {
                       Guard guard(*core);
                       core->phase_.store(Phase::Open, std::memory_order_release);
                       core->start_io();
                     }
                     Connection connection;
                     connection.handle_ = std::make_shared<ConnectionHandle>(core);
                     (*done)(std::move(connection));
                   });
  };
  co_return co_await async_op<Connection>(std::move(start));
}

void Core::cut_handshake() {
  io_->cut.done = true;
  io_->resolver.cancel();
  error_code ignored;
  io_->socket.close(ignored);
}

asio::awaitable<std::optional<AmqpError>> Core::handshake(
    std::string uri, std::chrono::steady_clock::duration deadline) {
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  // The URI itself is not repeated in the error: it may carry a password.
  if (amqp_parse_url(uri.data(), &info) != AMQP_STATUS_OK) {
    co_return AmqpError{
        "invalid AMQP URI (expected amqp://user:password@host:port/vhost or amqps://...)"};
  }
  // One deadline for the whole opening: it closes the socket, which ends the wait under way.
  auto finished = std::make_shared<bool>(false);
  io_->closing.expires_after(deadline);
  io_->closing.async_wait([self = shared_from_this(), finished](error_code ec) {
    if (ec || *finished) return;
    self->io_->cut.by_deadline = true;
    self->cut_handshake();
  });
  struct Finish {
    std::shared_ptr<bool> finished;
    Io& io;
    ~Finish() {
      *finished = true;
      io.closing.cancel();
    }
  } finish{finished, *io_};

  Handshake opening(io_->socket, io_->resolver, wire_, decode_pool_, io_->cut);
  auto tuning = co_await opening.run(info);
  if (!tuning) co_return std::move(tuning.error());
  channel_max_ = tuning->channel_max;
  frame_max_ = tuning->frame_max;
  heartbeat_.start(tuning->heartbeat, wire_.written());
  co_return std::nullopt;
}

void Core::start_io() {
  arm_read();
  arm_heartbeat();
  // Frames that came in behind open-ok.
  decode_frames();
  if (write_failure_) end_after_write_failure();
}

// ---- Bytes in and out ----

int Core::encode_method(std::uint16_t channel, amqp_method_number_t id, void* decoded) {
  return append_method(wire_.sink(), channel, id, decoded);
}

int Core::encode_content(std::uint16_t channel, std::string_view body) {
  append_content(wire_.sink(), channel, body, frame_max_);
  return AMQP_STATUS_OK;
}

bool Core::flush() {
  if (phase_ == Phase::Down || write_failure_) return false;
  // While a write wait is armed the socket is known to be full: no point in asking it again.
  bool blocked = write_armed_;
  const int status =
      write_armed_ ? (wire_.seal() ? AMQP_STATUS_OK : AMQP_STATUS_SSL_ERROR) : wire_.flush(blocked);
  if (status != AMQP_STATUS_OK) {
    write_failed(status);
    return false;
  }
  if (blocked) arm_write();
  for (auto& done : wire_.take_written()) defer([done = std::move(done)]() mutable { done({}); });
  return true;
}

void Core::arm_write() {
  if (write_armed_ || phase_ == Phase::Down) return;
  write_armed_ = true;
  io_->socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
    Guard guard(*self);
    self->write_armed_ = false;
    if (ec || self->phase_ == Phase::Down) return;
    self->flush();
  });
}

void Core::arm_read() {
  if (read_armed_ || phase_ == Phase::Down) return;
  read_armed_ = true;
  io_->socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    Guard guard(*self);
    self->read_armed_ = false;
    if (ec || self->phase_ == Phase::Down) return;
    self->read_input();
    self->arm_read();
  });
}

void Core::read_input() {
  std::size_t budget = kReadBudget;
  while (budget > 0 && phase_ != Phase::Down) {
    const Wire::Read read = wire_.read();
    if (read.bytes > 0) {
      heartbeat_.heard();
      budget -= std::min(budget, read.bytes);
      // The frames that came before an end first: one may be the broker's connection.close.
      decode_frames();
      if (write_failure_) {
        end_after_write_failure();
        return;
      }
    }
    if (read.status != AMQP_STATUS_OK) {
      fail_status(read.status);
      return;
    }
    if (read.drained) break;
  }
  // What TLS must answer, and what the frames made us send.
  if (phase_ != Phase::Down && wire_.has_output()) flush();
}

void Core::poll_input() {
  if (t_holding == this || !mutex_.try_lock()) return;  // another thread is at it right now
  Guard guard(*this, std::adopt_lock);
  if (phase_ == Phase::Open || phase_ == Phase::Closing) read_input();
}

void Core::arm_heartbeat() {
  if (!heartbeat_.enabled() || phase_ == Phase::Down) return;
  io_->heartbeat.expires_after(heartbeat_.period());
  io_->heartbeat.async_wait([self = shared_from_this()](error_code ec) {
    Guard guard(*self);
    if (ec || self->phase_ == Phase::Down) return;
    self->on_heartbeat_tick();
    self->arm_heartbeat();
  });
}

void Core::on_heartbeat_tick() {
  switch (heartbeat_.tick(wire_.written(), wire_.pending())) {
    case Heartbeat::Tick::Dead:
      fail_status(AMQP_STATUS_HEARTBEAT_TIMEOUT);
      return;
    case Heartbeat::Tick::Beat:
      append_heartbeat(wire_.sink());
      flush();
      return;
    case Heartbeat::Tick::Quiet:
      return;
  }
}

// ---- Frames in ----

void Core::decode_frames() {
  ByteBuffer& input = wire_.input();
  decoding_ = true;
  while (phase_ != Phase::Down && input.size() > 0) {
    Frame frame;
    const long n = parse_frame({input.data(), input.size()}, frame_max_, &decode_pool_, frame);
    if (n == 0) break;
    if (n < 0) {
      fail_status(static_cast<int>(n));
      break;
    }
    on_frame(frame);
    input.consume(static_cast<std::size_t>(n));
    recycle_amqp_pool(&decode_pool_);
  }
  decoding_ = false;
}

void Core::on_frame(const Frame& frame) {
  if (frame.channel == 0) {
    if (frame.type == AMQP_FRAME_METHOD) on_connection_method(frame.method);
    return;
  }
  auto it = channels_.find(frame.channel);
  if (it != channels_.end()) on_channel_frame(it->second, frame);
}

void Core::on_connection_method(const amqp_method_t& method) {
  if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
    AmqpError error = broker_closed(*static_cast<amqp_connection_close_t*>(method.decoded));
    amqp_connection_close_ok_t ok{};
    // A broker that has already gone makes this write fail: its reason stands all the same.
    if (encode_method(0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok) == AMQP_STATUS_OK) flush();
    fail_connection(std::move(error));
  } else if (method.id == AMQP_CONNECTION_CLOSE_OK_METHOD) {
    fail_connection(AmqpError{"the connection was closed"});
  }
}

// ---- The end ----

void Core::fail_status(int status) {
  fail_connection(lost(status));
}

AmqpError Core::lost(int status) const {
  return AmqpError{fmt::format("connection lost: {}", wire_.status_text(status))};
}

void Core::write_failed(int status) {
  if (!write_failure_) write_failure_ = lost(status);
  if (!decoding_) end_after_write_failure();
}

void Core::end_after_write_failure() {
  std::size_t budget = kReadBudget;
  while (budget > 0 && phase_ != Phase::Down) {
    const Wire::Read read = wire_.read();
    budget -= std::min(budget, read.bytes);
    if (read.bytes > 0) decode_frames();
    if (read.status != AMQP_STATUS_OK || read.drained) break;
  }
  fail_connection(*write_failure_);
}

void Core::fail_connection(AmqpError error) {
  if (phase_ == Phase::Down) return;
  down_error_ = error;
  phase_.store(Phase::Down, std::memory_order_release);
  // The entries go out of the map only once the lock is released, so that a caller still holding
  // one of them keeps a valid reference.
  auto channels = std::make_shared<std::map<std::uint16_t, ChannelEntry>>(std::move(channels_));
  channels_.clear();
  for (auto& [id, entry] : *channels) entry.shared->open = false;
  auto waiters = std::make_shared<std::vector<Completion<void>>>(wire_.take_waiters());
  defer([channels, waiters, error] {
    for (auto& [id, entry] : *channels) {
      for (auto& call : entry.rpcs) call.fail(error);
      end_streams(entry.consumers, error);
    }
    for (auto& done : *waiters) done(std::unexpected(error));
  });
  if (io_) {
    error_code ignored;
    io_->heartbeat.cancel();
    io_->closing.cancel();
    io_->socket.close(ignored);
  }
}

void Core::release_connection() {
  if (phase_ != Phase::Open) return;
  phase_.store(Phase::Closing, std::memory_order_release);
  for (auto& [id, entry] : channels_) entry.shared->open = false;
  amqp_connection_close_t m{};
  m.reply_code = AMQP_REPLY_SUCCESS;
  m.reply_text = amqp_cstring_bytes("OK");
  if (int status = encode_method(0, AMQP_CONNECTION_CLOSE_METHOD, &m); status != AMQP_STATUS_OK) {
    fail_status(status);
    return;
  }
  if (!flush()) return;
  io_->closing.expires_after(kCloseTimeout);
  io_->closing.async_wait([self = shared_from_this()](error_code ec) {
    if (ec) return;
    Guard guard(*self);
    self->fail_connection(AmqpError{"the connection was closed"});
  });
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
