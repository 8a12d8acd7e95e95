// The core of one AMQP connection: our own non-blocking socket I/O (with TLS as a filter), the
// frames around rabbitmq-c's method codec, and the channel logic that matches replies to the
// waiting operation of their channel.
//
// There is no thread of its own, and a delivery, its ack and the ack's completion take no hop
// between threads while the consumer keeps up: the consumer looking for its next delivery reads
// and decodes the socket's input itself, and its ack is written to the socket by its own thread,
// complete when the socket took it. Only a consumer that had to wait is woken, by the readiness
// handler that found its delivery. Readiness comes from Asio's descriptor waits on a strand over
// the executor the connection was made on: the read wait is armed while the connection is open,
// a write wait only once the socket said EAGAIN. A frozen broker fills the socket buffer: then
// our bytes wait in our own buffer, their senders with them, until the socket is writable again
// or the heartbeat's limit ends the connection. No thread ever blocks on the socket.

#include "rabbitmq/amqp_core.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "rabbitmq/amqp_errors.hpp"
#include "rabbitmq/amqp_frames.hpp"
#include "rabbitmq/amqp_tls.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kHeartbeatSeconds = 60;
constexpr std::size_t kFrameMax = 131072;
constexpr std::chrono::seconds kConnectTimeout{30};
// How long a closing connection waits for connection.close-ok before it drops the socket.
constexpr std::chrono::seconds kCloseTimeout{5};
// Input taken per turn at most, so that one busy connection does not keep a thread to itself.
constexpr std::size_t kReadBudget = 1 << 20;
constexpr std::size_t kReadChunk = 65536;

// The core whose lock this thread holds, if any: a handle released under the lock queues its
// request instead of taking the lock again.
thread_local const Core* t_holding = nullptr;

const auto kAsTuple = asio::as_tuple(asio::use_awaitable);

std::string text_of(amqp_bytes_t bytes) {
  return std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

amqp_bytes_t bytes_of(const std::string& text) {
  return amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
}

Error lost(int status) {
  return Error{fmt::format("connection lost: {}", amqp_error_string2(status))};
}

// Ends a consumer's stream: its error first, if any, then the end (the last sender is dropped).
void finish(std::map<std::string, std::shared_ptr<StreamSender>>& consumers,
            const std::optional<Error>& error) {
  for (auto& [tag, stream] : consumers) {
    if (error) stream->send(std::unexpected(*error));
  }
  consumers.clear();
}

}  // namespace

// The Asio side of a connection: everything here is used under the core's lock, and every
// handler runs on the strand.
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
};

// The lock. Releasing it first runs what handles released meanwhile on this thread, then the
// deferred completions, outside the lock.
class Core::Guard {
 public:
  explicit Guard(Core& core) : core_(core), previous_(t_holding) {
    core_.mutex_.lock();
    t_holding = &core_;
  }
  Guard(Core& core, std::adopt_lock_t) : core_(core), previous_(t_holding) { t_holding = &core_; }
  ~Guard() {
    core_.unlock();
    t_holding = previous_;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  Core& core_;
  const Core* previous_;
};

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

Error Core::down_error() const {
  // down_error_ is written once, before the phase turns Down.
  if (phase_.load(std::memory_order_acquire) == Phase::Down && down_error_) return *down_error_;
  return Error{"the connection is closing"};
}

// ---- Connecting ----

asio::awaitable<Result<Connection>> Core::connect(std::string uri) {
  auto core = std::make_shared<Core>();
  core->io_ = std::make_unique<Io>(co_await asio::this_coro::executor);
  auto start = [core, uri = std::move(uri)](Completion<Connection> completion,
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
          (*done)(std::unexpected(Error{"the connection attempt was abandoned"}));
        });
      });
    }
    asio::co_spawn(strand, core->handshake(std::move(uri)),
                   [core, done, abandoned](std::exception_ptr e, std::optional<Error> error) {
                     if (e && !error) error = Error{"the AMQP handshake failed unexpectedly"};
                     if (!error && *abandoned)
                       error = Error{"the connection attempt was abandoned"};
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
  io_->resolver.cancel();
  error_code ignored;
  io_->socket.close(ignored);
}

asio::awaitable<int> Core::handshake_flush(const std::shared_ptr<bool>& expired) {
  while (out_at_ < out_.size()) {
    const ssize_t n =
        ::send(fd_, out_.data() + out_at_, out_.size() - out_at_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out_at_ += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [ec] = co_await io_->socket.async_wait(tcp::socket::wait_write, kAsTuple);
      if (ec) co_return *expired ? AMQP_STATUS_TIMEOUT : AMQP_STATUS_SOCKET_ERROR;
      continue;
    }
    co_return AMQP_STATUS_SOCKET_ERROR;
  }
  out_.clear();
  out_at_ = 0;
  co_return AMQP_STATUS_OK;
}

asio::awaitable<long> Core::handshake_recv(char* buffer, std::size_t size,
                                           const std::shared_ptr<bool>& expired) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0) co_return static_cast<long>(n);
    if (n == 0) co_return AMQP_STATUS_CONNECTION_CLOSED;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return AMQP_STATUS_SOCKET_ERROR;
    auto [ec] = co_await io_->socket.async_wait(tcp::socket::wait_read, kAsTuple);
    if (ec) co_return *expired ? AMQP_STATUS_TIMEOUT : AMQP_STATUS_SOCKET_ERROR;
  }
}

asio::awaitable<int> Core::handshake_frame(Frame& frame, const std::shared_ptr<bool>& expired) {
  char buffer[16384];
  // A TLS end or failure is reported only once the frames decrypted before it are taken: one of
  // them may be the broker's connection.close, the better reason.
  int ended = AMQP_STATUS_OK;
  for (;;) {
    recycle_amqp_pool(&decode_pool_);
    const long n = parse_frame({input_.data(), input_.size()}, frame_max_, &decode_pool_, frame);
    if (n < 0) co_return static_cast<int>(n);
    if (n > 0) {
      input_.consume(static_cast<std::size_t>(n));
      if (frame.type == AMQP_FRAME_HEARTBEAT) continue;
      co_return AMQP_STATUS_OK;
    }
    if (ended != AMQP_STATUS_OK) co_return ended;
    const long got = co_await handshake_recv(buffer, sizeof buffer, expired);
    if (got < 0) co_return static_cast<int>(got);
    if (int status = take_input(buffer, static_cast<std::size_t>(got)); status != AMQP_STATUS_OK) {
      ended = status;
      continue;
    }
    if (!out_.empty()) {
      if (int status = co_await handshake_flush(expired); status != AMQP_STATUS_OK)
        co_return status;
    }
  }
}

asio::awaitable<std::optional<Error>> Core::handshake(std::string uri) {
  std::string buffer = uri;
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  // The URI itself is not repeated in the error: it may carry a password.
  if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK) {
    co_return Error{
        "invalid AMQP URI (expected amqp://user:password@host:port/vhost or amqps://...)"};
  }
  const std::string host = info.host;
  const std::string where = fmt::format("{}:{}", info.host, info.port);
  auto cannot_connect = [&](std::string_view why) {
    return Error{fmt::format("cannot connect to {}: {}", where, why)};
  };

  // One deadline for the whole handshake: it closes the socket, which ends the wait under way.
  auto expired = std::make_shared<bool>(false);
  auto finished = std::make_shared<bool>(false);
  io_->closing.expires_after(kConnectTimeout);
  io_->closing.async_wait([self = shared_from_this(), expired, finished](error_code ec) {
    if (ec || *finished) return;
    *expired = true;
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

  auto [rec, endpoints] =
      co_await io_->resolver.async_resolve(host, std::to_string(info.port), kAsTuple);
  if (rec) {
    co_return cannot_connect(amqp_error_string2(*expired ? AMQP_STATUS_TIMEOUT
                                                         : AMQP_STATUS_HOSTNAME_RESOLUTION_FAILED));
  }
  auto [cec, endpoint] = co_await asio::async_connect(io_->socket, endpoints, kAsTuple);
  if (cec) {
    co_return cannot_connect(
        amqp_error_string2(*expired ? AMQP_STATUS_TIMEOUT : AMQP_STATUS_SOCKET_ERROR));
  }
  error_code ignored;
  io_->socket.set_option(tcp::no_delay(true), ignored);
  fd_ = io_->socket.native_handle();

  if (info.ssl) {
    std::string error;
    tls_ = TlsSession::create(host, error);
    if (!tls_) co_return Error{error};
    char raw[16384];
    for (;;) {
      const auto step = tls_->handshake(out_, error);
      if (step == TlsSession::Step::Failed) co_return cannot_connect(error);
      if (int status = co_await handshake_flush(expired); status != AMQP_STATUS_OK)
        co_return cannot_connect(amqp_error_string2(status));
      if (step == TlsSession::Step::Done) break;
      const long got = co_await handshake_recv(raw, sizeof raw, expired);
      if (got < 0) {
        co_return cannot_connect(amqp_error_string2(
            got == AMQP_STATUS_TIMEOUT ? AMQP_STATUS_TIMEOUT : AMQP_STATUS_SSL_CONNECTION_FAILED));
      }
      if (!tls_->feed(raw, static_cast<std::size_t>(got)))
        co_return cannot_connect(amqp_error_string2(AMQP_STATUS_SSL_CONNECTION_FAILED));
    }
  }

  auto failed = [&](std::string_view why) {
    return Error{fmt::format("AMQP handshake with {} failed: {}", where, why)};
  };
  auto failed_status = [&](int status) { return failed(amqp_error_string2(status)); };
  // The broker refused: it sends connection.close, which we answer before giving up.
  auto refused = [&](const amqp_method_t& method) {
    auto* m = static_cast<amqp_connection_close_t*>(method.decoded);
    std::string why = fmt::format("the broker closed the connection: {}",
                                  describe_reply(m->reply_code, text_of(m->reply_text)));
    amqp_connection_close_ok_t ok{};
    encode_method(0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
    seal();
    return failed(why);
  };
  auto expect = [&](const Frame& frame, amqp_method_number_t id) {
    return frame.type == AMQP_FRAME_METHOD && frame.channel == 0 && frame.method.id == id;
  };
  auto is_close = [&](const Frame& frame) { return expect(frame, AMQP_CONNECTION_CLOSE_METHOD); };

  sink().append(kProtocolHeader, sizeof kProtocolHeader);
  seal();
  if (int status = co_await handshake_flush(expired); status != AMQP_STATUS_OK)
    co_return failed_status(status);

  Frame frame;
  if (int status = co_await handshake_frame(frame, expired); status != AMQP_STATUS_OK)
    co_return failed_status(status);
  if (!expect(frame, AMQP_CONNECTION_START_METHOD))
    co_return failed_status(AMQP_STATUS_WRONG_METHOD);
  {
    auto* start = static_cast<amqp_connection_start_t*>(frame.method.decoded);
    if (start->version_major != 0 || start->version_minor != 9)
      co_return failed_status(AMQP_STATUS_INCOMPATIBLE_AMQP_VERSION);
    const std::string mechanisms = text_of(start->mechanisms);
    if (mechanisms.find("PLAIN") == std::string::npos)
      co_return failed_status(AMQP_STATUS_BROKER_UNSUPPORTED_SASL_METHOD);
  }

  // The client's own properties, with the capabilities that make the broker report a refused
  // login as connection.close and announce a consumer it cancels (its queue was deleted, say):
  // without the latter such a stream would wait forever.
  amqp_table_entry_t capability[2];
  capability[0].key = amqp_cstring_bytes("authentication_failure_close");
  capability[0].value.kind = AMQP_FIELD_KIND_BOOLEAN;
  capability[0].value.value.boolean = 1;
  capability[1].key = amqp_cstring_bytes("consumer_cancel_notify");
  capability[1].value.kind = AMQP_FIELD_KIND_BOOLEAN;
  capability[1].value.value.boolean = 1;
  const std::string product = fmt::format("quillmore_common (rabbitmq-c {})", amqp_version());
  amqp_table_entry_t property[2];
  property[0].key = amqp_cstring_bytes("product");
  property[0].value.kind = AMQP_FIELD_KIND_UTF8;
  property[0].value.value.bytes = bytes_of(product);
  property[1].key = amqp_cstring_bytes("capabilities");
  property[1].value.kind = AMQP_FIELD_KIND_TABLE;
  property[1].value.value.table = amqp_table_t{2, capability};
  std::string response;
  response.push_back('\0');
  response += info.user;
  response.push_back('\0');
  response += info.password;
  {
    amqp_connection_start_ok_t m{};
    m.client_properties = amqp_table_t{2, property};
    m.mechanism = amqp_cstring_bytes("PLAIN");
    m.response = bytes_of(response);
    m.locale = amqp_cstring_bytes("en_US");
    if (int status = encode_method(0, AMQP_CONNECTION_START_OK_METHOD, &m);
        status != AMQP_STATUS_OK)
      co_return failed_status(status);
  }
  seal();
  if (int status = co_await handshake_flush(expired); status != AMQP_STATUS_OK)
    co_return failed_status(status);

  if (int status = co_await handshake_frame(frame, expired); status != AMQP_STATUS_OK)
    co_return failed_status(status);
  if (is_close(frame)) {
    auto error = refused(frame.method);
    co_await handshake_flush(expired);
    co_return error;
  }
  if (!expect(frame, AMQP_CONNECTION_TUNE_METHOD))
    co_return failed_status(AMQP_STATUS_WRONG_METHOD);
  {
    auto* tune = static_cast<amqp_connection_tune_t*>(frame.method.decoded);
    channel_max_ = tune->channel_max != 0 ? tune->channel_max : 65535;
    frame_max_ = tune->frame_max != 0 && tune->frame_max < kFrameMax ? tune->frame_max : kFrameMax;
    heartbeat_ = tune->heartbeat != 0 && tune->heartbeat < kHeartbeatSeconds ? tune->heartbeat
                                                                             : kHeartbeatSeconds;
  }
  {
    amqp_connection_tune_ok_t m{};
    m.channel_max = static_cast<std::uint16_t>(channel_max_);
    m.frame_max = static_cast<std::uint32_t>(frame_max_);
    m.heartbeat = static_cast<std::uint16_t>(heartbeat_);
    encode_method(0, AMQP_CONNECTION_TUNE_OK_METHOD, &m);
  }
  const std::string vhost = (info.vhost && *info.vhost) ? info.vhost : "/";
  {
    amqp_connection_open_t m{};
    m.virtual_host = bytes_of(vhost);
    m.capabilities = amqp_empty_bytes;
    m.insist = 0;
    if (int status = encode_method(0, AMQP_CONNECTION_OPEN_METHOD, &m); status != AMQP_STATUS_OK)
      co_return failed_status(status);
  }
  seal();
  if (int status = co_await handshake_flush(expired); status != AMQP_STATUS_OK)
    co_return failed_status(status);

  if (int status = co_await handshake_frame(frame, expired); status != AMQP_STATUS_OK)
    co_return failed_status(status);
  if (is_close(frame)) {
    auto error = refused(frame.method);
    co_await handshake_flush(expired);
    co_return error;
  }
  if (!expect(frame, AMQP_CONNECTION_OPEN_OK_METHOD))
    co_return failed_status(AMQP_STATUS_WRONG_METHOD);
  recycle_amqp_pool(&decode_pool_);
  co_return std::nullopt;
}

void Core::start_io() {
  arm_read();
  arm_heartbeat();
  // Frames that came in behind open-ok.
  decode_frames();
}

// ---- Bytes in and out ----

bool Core::seal() {
  if (!tls_ || encoded_.empty()) return true;
  const bool ok = tls_->encrypt(encoded_.data(), encoded_.size(), out_);
  encoded_.clear();
  return ok;
}

int Core::encode_method(std::uint16_t channel, amqp_method_number_t id, void* decoded) {
  return append_method(sink(), channel, id, decoded);
}

int Core::encode_content(std::uint16_t channel, std::string_view body) {
  append_content(sink(), channel, body, frame_max_);
  return AMQP_STATUS_OK;
}

bool Core::flush() {
  if (phase_ == Phase::Down) return false;
  if (!seal()) {
    fail_status(AMQP_STATUS_SSL_ERROR);
    return false;
  }
  // While a write wait is armed the socket is known to be full: no point in asking it again.
  while (!write_armed_ && out_at_ < out_.size()) {
    const ssize_t n =
        ::send(fd_, out_.data() + out_at_, out_.size() - out_at_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out_at_ += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
      wrote_since_tick_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      arm_write();
      break;
    }
    fail_status(AMQP_STATUS_SOCKET_ERROR);
    return false;
  }
  if (out_at_ == out_.size()) {
    out_.clear();
    out_at_ = 0;
  } else if (out_at_ >= (1u << 20)) {
    out_.erase(0, out_at_);
    out_at_ = 0;
  }
  while (!write_waiters_.empty() && write_waiters_.front().first <= written_) {
    defer([done = std::move(write_waiters_.front().second)]() mutable { done({}); });
    write_waiters_.pop_front();
  }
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

int Core::take_input(const char* data, std::size_t size) {
  if (!tls_) {
    std::memcpy(input_.reserve(size), data, size);
    input_.commit(size);
    return AMQP_STATUS_OK;
  }
  switch (tls_->decrypt(data, size, input_, out_)) {
    case TlsSession::Input::Ok:
      return AMQP_STATUS_OK;
    case TlsSession::Input::Closed:
      return AMQP_STATUS_CONNECTION_CLOSED;
    case TlsSession::Input::Failed:
      break;
  }
  return AMQP_STATUS_SSL_ERROR;
}

void Core::read_input() {
  std::size_t budget = kReadBudget;
  while (budget > 0 && phase_ != Phase::Down) {
    char raw[16384];
    char* to = tls_ ? raw : input_.reserve(kReadChunk);
    const std::size_t room = tls_ ? sizeof raw : input_.room();
    const ssize_t n = ::recv(fd_, to, room, MSG_DONTWAIT);
    if (n > 0) {
      read_since_tick_ = true;
      const auto got = static_cast<std::size_t>(n);
      budget -= std::min(budget, got);
      if (tls_) {
        if (int status = take_input(raw, got); status != AMQP_STATUS_OK) {
          // The frames decrypted before the end first: one may be the broker's connection.close.
          decode_frames();
          fail_status(status);
          return;
        }
      } else {
        input_.commit(got);
      }
      decode_frames();
      // A short read drained the socket: asking again would only hear EAGAIN.
      if (got < room) break;
      continue;
    }
    if (n == 0) {
      fail_status(AMQP_STATUS_CONNECTION_CLOSED);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    fail_status(AMQP_STATUS_SOCKET_ERROR);
    return;
  }
  // What TLS must answer, and what the frames made us send.
  if (phase_ != Phase::Down && (out_at_ < out_.size() || !encoded_.empty())) flush();
}

void Core::poll_input() {
  if (t_holding == this || !mutex_.try_lock()) return;  // another thread is at it right now
  Guard guard(*this, std::adopt_lock);
  if (phase_ == Phase::Open || phase_ == Phase::Closing) read_input();
}

void Core::decode_frames() {
  while (phase_ != Phase::Down && input_.size() > 0) {
    Frame frame;
    const long n = parse_frame({input_.data(), input_.size()}, frame_max_, &decode_pool_, frame);
    if (n == 0) return;
    if (n < 0) {
      fail_status(static_cast<int>(n));
      return;
    }
    on_frame(frame);
    input_.consume(static_cast<std::size_t>(n));
    recycle_amqp_pool(&decode_pool_);
  }
}

void Core::arm_heartbeat() {
  if (heartbeat_ <= 0 || phase_ == Phase::Down) return;
  io_->heartbeat.expires_after(std::chrono::seconds(std::max(1, heartbeat_ / 2)));
  io_->heartbeat.async_wait([self = shared_from_this()](error_code ec) {
    Guard guard(*self);
    if (ec || self->phase_ == Phase::Down) return;
    self->on_heartbeat_tick();
    self->arm_heartbeat();
  });
}

void Core::on_heartbeat_tick() {
  // Ticks come every half interval; the peer counts as dead after two intervals without a byte
  // from it, or with our bytes stuck in a socket that never takes any.
  const int period = std::max(1, heartbeat_ / 2);
  const int limit = (2 * heartbeat_ + period - 1) / period;
  silent_ticks_ = read_since_tick_ ? 0 : silent_ticks_ + 1;
  read_since_tick_ = false;
  const bool pending = out_at_ < out_.size();
  stalled_ticks_ = pending && written_ == written_at_tick_ ? stalled_ticks_ + 1 : 0;
  written_at_tick_ = written_;
  if (silent_ticks_ >= limit || stalled_ticks_ >= limit) {
    fail_status(AMQP_STATUS_HEARTBEAT_TIMEOUT);
    return;
  }
  if (!wrote_since_tick_ && !pending) {
    append_heartbeat(sink());
    flush();
  }
  wrote_since_tick_ = false;
}

// ---- Frames ----

void Core::on_frame(const Frame& frame) {
  if (frame.channel == 0) {
    if (frame.type != AMQP_FRAME_METHOD) return;
    const amqp_method_t& method = frame.method;
    if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
      auto* m = static_cast<amqp_connection_close_t*>(method.decoded);
      Error error{fmt::format("the broker closed the connection: {}",
                              describe_reply(m->reply_code, text_of(m->reply_text))),
                  m->reply_code, m->class_id, m->method_id};
      amqp_connection_close_ok_t ok{};
      encode_method(0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      flush();
      fail_connection(std::move(error));
    } else if (method.id == AMQP_CONNECTION_CLOSE_OK_METHOD) {
      fail_connection(Error{"the connection was closed"});
    }
    return;
  }
  auto it = channels_.find(frame.channel);
  if (it == channels_.end()) return;
  ChannelEntry& entry = it->second;
  switch (frame.type) {
    case AMQP_FRAME_METHOD:
      on_channel_method(entry, frame.method);
      return;
    case AMQP_FRAME_HEADER:
      if (!entry.partial || entry.partial->have_header) return;
      entry.partial->have_header = true;
      entry.partial->body_size = frame.body_size;
      if (entry.partial->stream && frame.body_size <= (1u << 27))
        entry.partial->delivery.body.reserve(frame.body_size);
      break;
    case AMQP_FRAME_BODY:
      if (!entry.partial || !entry.partial->have_header) return;
      if (entry.partial->stream)
        entry.partial->delivery.body.append(frame.body);
      else
        entry.partial->body_size -=
            std::min<std::uint64_t>(entry.partial->body_size, frame.body.size());
      break;
    default:
      return;
  }
  if (entry.partial->delivery.body.size() >= entry.partial->body_size) {
    Partial done = std::move(*entry.partial);
    entry.partial.reset();
    if (done.stream) done.stream->send(std::move(done.delivery));
  }
}

void Core::on_channel_method(ChannelEntry& entry, const amqp_method_t& method) {
  const std::uint16_t id = entry.shared->id;
  switch (method.id) {
    case AMQP_CHANNEL_CLOSE_METHOD: {
      auto* m = static_cast<amqp_channel_close_t*>(method.decoded);
      Error error{fmt::format("the broker closed the channel: {}",
                              describe_reply(m->reply_code, text_of(m->reply_text))),
                  m->reply_code, m->class_id, m->method_id};
      amqp_channel_close_ok_t ok{};
      encode_method(id, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      close_entry(id, error);
      flush();
      return;
    }
    case AMQP_CHANNEL_CLOSE_OK_METHOD:
      if (entry.closing) close_entry(id, Error{"the channel was closed"});
      return;
    case AMQP_BASIC_DELIVER_METHOD: {
      auto* m = static_cast<amqp_basic_deliver_t*>(method.decoded);
      Partial partial;
      if (!entry.closing) {
        auto consumer = entry.consumers.find(text_of(m->consumer_tag));
        if (consumer != entry.consumers.end()) partial.stream = consumer->second;
      }
      partial.delivery.delivery_tag = m->delivery_tag;
      partial.delivery.redelivered = m->redelivered != 0;
      partial.delivery.exchange = text_of(m->exchange);
      partial.delivery.routing_key = text_of(m->routing_key);
      partial.delivery.acker.channel_ = entry.handle;
      partial.delivery.acker.delivery_tag_ = m->delivery_tag;
      entry.partial = std::move(partial);
      return;
    }
    case AMQP_BASIC_RETURN_METHOD:
      entry.partial = Partial{};  // its content is read and dropped
      return;
    case AMQP_BASIC_CANCEL_METHOD: {
      // The broker cancelled the consumer (its queue was deleted, for example): the stream ends.
      auto* m = static_cast<amqp_basic_cancel_t*>(method.decoded);
      std::string tag = text_of(m->consumer_tag);
      if (!m->nowait) {
        amqp_basic_cancel_ok_t ok{};
        ok.consumer_tag = m->consumer_tag;
        encode_method(id, AMQP_BASIC_CANCEL_OK_METHOD, &ok);
        flush();
      }
      entry.consumers.erase(tag);
      return;
    }
    case AMQP_CHANNEL_FLOW_METHOD: {
      auto* m = static_cast<amqp_channel_flow_t*>(method.decoded);
      amqp_channel_flow_ok_t ok{};
      ok.active = m->active;
      encode_method(id, AMQP_CHANNEL_FLOW_OK_METHOD, &ok);
      flush();
      return;
    }
    default:
      break;
  }
  if (!entry.in_flight || entry.rpcs.empty() || entry.rpcs.front().reply != method.id) return;
  Rpc call = std::move(entry.rpcs.front());
  entry.rpcs.pop_front();
  entry.in_flight = false;
  call.ok(this, method);
  send_next(entry);
}

void Core::send_next(ChannelEntry& entry) {
  if (entry.in_flight || entry.rpcs.empty() || phase_ == Phase::Down) return;
  int status = entry.rpcs.front().send(this, entry.shared->id);
  if (status != AMQP_STATUS_OK) {
    fail_status(status);
    return;
  }
  entry.in_flight = true;
  flush();  // may fail the connection; `entry` stays valid until the lock is released
}

void Core::close_entry(std::uint16_t id, const Error& error) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  auto entry = std::make_shared<ChannelEntry>(std::move(it->second));
  channels_.erase(it);
  entry->shared->open = false;
  defer([entry, error] {
    for (auto& call : entry->rpcs) call.fail(error);
    finish(entry->consumers, error);
  });
}

void Core::fail_status(int status) {
  fail_connection(lost(status));
}

void Core::fail_connection(Error error) {
  if (phase_ == Phase::Down) return;
  down_error_ = error;
  phase_.store(Phase::Down, std::memory_order_release);
  // The entries go out of the map only once the lock is released, so that a caller still holding
  // one of them keeps a valid reference.
  auto channels = std::make_shared<std::map<std::uint16_t, ChannelEntry>>(std::move(channels_));
  channels_.clear();
  for (auto& [id, entry] : *channels) entry.shared->open = false;
  auto waiters = std::make_shared<decltype(write_waiters_)>(std::move(write_waiters_));
  write_waiters_.clear();
  defer([channels, waiters, error] {
    for (auto& [id, entry] : *channels) {
      for (auto& call : entry.rpcs) call.fail(error);
      finish(entry.consumers, error);
    }
    for (auto& [mark, done] : *waiters) done(std::unexpected(error));
  });
  if (io_) {
    error_code ignored;
    io_->heartbeat.cancel();
    io_->closing.cancel();
    io_->socket.close(ignored);
  }
}

// ---- Operations ----

Core::ChannelEntry* Core::find(const std::shared_ptr<ChannelShared>& channel) {
  auto it = channels_.find(channel->id);
  if (it == channels_.end() || it->second.shared != channel) return nullptr;
  return &it->second;
}

std::uint16_t Core::free_channel_id() const {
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
    done(std::unexpected(Error{"no free channel number on the connection"}));
    return;
  }
  auto shared = std::make_shared<ChannelShared>();
  shared->id = id;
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
      (*d)(std::unexpected(Error{"the channel was closed while opening"}));
      return;
    }
    shared->open = true;
    auto handle = std::make_shared<ChannelHandle>(std::move(connection), shared);
    e->handle = handle;
    Channel channel;
    channel.handle_ = std::move(handle);
    (*d)(std::move(channel));
  };
  call.fail = [d](Error error) { (*d)(std::unexpected(std::move(error))); };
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
  if (!entry || entry->closing || !channel->open)
    return {std::unexpected(channel_not_open()), 0};
  if (int status = encode(this, channel->id); status != AMQP_STATUS_OK) {
    Error error = lost(status);
    fail_connection(error);
    return {std::unexpected(std::move(error)), 0};
  }
  if (!flush()) return {std::unexpected(down_error()), 0};
  const std::uint64_t mark = queued();
  if (written_ >= mark) return {Result<void>{}, 0};
  return {std::nullopt, mark};
}

void Core::when_written(std::uint64_t mark, Completion<void> done) {
  Guard guard(*this);
  if (written_ >= mark) {
    defer([done = std::move(done)]() mutable { done({}); });
  } else if (phase_ == Phase::Down) {
    defer([done = std::move(done), error = down_error()]() mutable {
      done(std::unexpected(std::move(error)));
    });
  } else {
    // Senders register after they have dropped the lock, so marks can come out of order; kept
    // sorted, the flush completes each waiter as soon as its bytes are out.
    auto at = std::upper_bound(write_waiters_.begin(), write_waiters_.end(), mark,
                               [](std::uint64_t m, const auto& waiter) { return m < waiter.first; });
    write_waiters_.emplace(at, mark, std::move(done));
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
  if (phase_ != Phase::Open) return;
  ChannelEntry* entry = find(channel);
  if (!entry || entry->closing) return;
  entry->closing = true;
  channel->open = false;
  // Requests not yet sent are dropped; one in flight gets its reply before close-ok.
  const bool in_flight = entry->in_flight;
  while (entry->rpcs.size() > (in_flight ? 1u : 0u)) {
    auto call = std::make_shared<Rpc>(std::move(entry->rpcs.back()));
    entry->rpcs.pop_back();
    defer([call] { call->fail(Error{"the channel is closing"}); });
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
    self->fail_connection(Error{"the connection was closed"});
  });
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
