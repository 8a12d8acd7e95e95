// The I/O thread of one AMQP connection. It alone touches the rabbitmq-c state: it sends the
// requests queued by the handles, reads every frame, and matches replies to the waiting operation
// of their channel. AMQP replies on one channel come in request order, so each channel keeps a
// queue of RPCs with at most one in flight; different channels proceed independently.
#include "rabbitmq/amqp_core.hpp"

#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rabbitmq/amqp_errors.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {
namespace {

constexpr int kHeartbeatSeconds = 60;
constexpr int kFrameMax = 131072;
constexpr std::chrono::seconds kConnectTimeout{30};
// How long a closing connection waits for connection.close-ok before it drops the socket.
constexpr std::chrono::seconds kCloseTimeout{5};

std::string text_of(amqp_bytes_t bytes) {
  return std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

int send_close(amqp_connection_state_t conn, amqp_channel_t channel, amqp_method_number_t id) {
  if (id == AMQP_CHANNEL_CLOSE_METHOD) {
    amqp_channel_close_t m{};
    m.reply_code = AMQP_REPLY_SUCCESS;
    m.reply_text = amqp_cstring_bytes("OK");
    return amqp_send_method(conn, channel, id, &m);
  }
  amqp_connection_close_t m{};
  m.reply_code = AMQP_REPLY_SUCCESS;
  m.reply_text = amqp_cstring_bytes("OK");
  return amqp_send_method(conn, 0, id, &m);
}

// I/O threads are detached, so that releasing a connection's last handle never blocks its
// caller. Exiting the process while one still runs (typically still closing its connection) would
// tear OpenSSL and the rest of the static state down under it, so exit waits for them a little.
struct IoThreads {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

constexpr std::chrono::seconds kExitWait{10};

IoThreads& io_threads();

void wait_for_io_threads_at_exit() {
  IoThreads& threads = io_threads();
  std::unique_lock lock(threads.mutex);
  threads.idle.wait_for(lock, kExitWait, [&] { return threads.running == 0; });
}

IoThreads& io_threads() {
  static IoThreads* threads = [] {
    // OpenSSL's exit-time cleanup would free per-thread state that a thread still closing its
    // connection uses, and the thread's own end would free it again: it is left to the system.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    auto* t = new IoThreads;  // never destroyed: threads may still use it during exit
    std::atexit(wait_for_io_threads_at_exit);
    return t;
  }();
  return *threads;
}

}  // namespace

ConnectionHandle::~ConnectionHandle() {
  core->submit([](Core* c, bool alive) {
    if (alive) c->release_connection();
  });
}

ChannelHandle::~ChannelHandle() {
  connection->core->submit([shared = shared](Core* c, bool alive) {
    if (alive) c->release_channel(shared);
  });
}

namespace {

// Ends a consumer's stream: its error first, if any, then the end (the last sender is dropped).
void finish(std::map<std::string, std::shared_ptr<StreamSender>>& consumers,
            const std::optional<Error>& error) {
  for (auto& [tag, stream] : consumers) {
    if (error) stream->send(std::unexpected(*error));
  }
  consumers.clear();
}

}  // namespace

Core::Core() {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Core::~Core() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Core::connect(std::string uri, Completion<Connection> done) {
  auto core = std::make_shared<Core>();
  if (core->wake_fd_ < 0) {
    done(std::unexpected(
        Error{fmt::format("cannot create a wake-up descriptor: {}", std::strerror(errno))}));
    return;
  }
  auto shared_done = std::make_shared<Completion<Connection>>(std::move(done));
  IoThreads& threads = io_threads();
  {
    std::lock_guard lock(threads.mutex);
    ++threads.running;
  }
  auto thread_ended = [&threads] {
    std::lock_guard lock(threads.mutex);
    if (--threads.running == 0) threads.idle.notify_all();
  };
  try {
    std::thread([core, uri = std::move(uri), shared_done, thread_ended]() mutable {
      core->run(std::move(uri), std::move(*shared_done));
      // Everything this thread owns goes before it counts as ended.
      core.reset();
      shared_done.reset();
      thread_ended();
    }).detach();
  } catch (const std::system_error& e) {
    thread_ended();
    (*shared_done)(
        std::unexpected(Error{fmt::format("cannot start the I/O thread: {}", e.what())}));
  }
}

void Core::submit(Request request) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      requests_.push_back(std::move(request));
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
      return;
    }
  }
  request(this, false);
}

Error Core::down_error() const {
  std::lock_guard lock(mutex_);
  if (down_error_) return *down_error_;
  return Error{"the connection is closing"};
}

void Core::run(std::string uri, Completion<Connection> done) {
  // A write to a socket that the peer has closed must fail, not kill the process (TLS writes
  // cannot ask for MSG_NOSIGNAL).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (auto error = handshake(uri)) {
    fail_connection(*error);
    done(std::unexpected(std::move(*error)));
  } else {
    phase_ = Phase::Open;
    {
      Connection connection;
      connection.handle_ = std::make_shared<ConnectionHandle>(shared_from_this());
      done(std::move(connection));
    }
    loop();
  }

  std::vector<Request> left;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    left.swap(requests_);
  }
  for (auto& request : left) request(this, false);
  if (conn_) {
    amqp_destroy_connection(conn_);
    conn_ = nullptr;
  }
}

std::optional<Error> Core::handshake(const std::string& uri) {
  std::string buffer = uri;
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  // The URI itself is not repeated in the error: it may carry a password.
  if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK) {
    return Error{"invalid AMQP URI (expected amqp://user:password@host:port/vhost or amqps://...)"};
  }
  conn_ = amqp_new_connection();
  if (!conn_) return Error{"out of memory"};
  amqp_socket_t* socket = info.ssl ? amqp_ssl_socket_new(conn_) : amqp_tcp_socket_new(conn_);
  if (!socket) return Error{"cannot create a socket"};
  if (info.ssl) {
    // The system's roots, or SSL_CERT_FILE / SSL_CERT_DIR when set (OpenSSL reads both).
    auto* ctx = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
    if (!ctx || SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return Error{"cannot load the trusted root certificates"};
    }
    amqp_ssl_socket_set_verify_peer(socket, 1);
    amqp_ssl_socket_set_verify_hostname(socket, 1);
  }
  const std::string where = fmt::format("{}:{}", info.host, info.port);
  timeval timeout{static_cast<time_t>(kConnectTimeout.count()), 0};
  ERR_clear_error();
  int status = amqp_socket_open_noblock(socket, info.host, info.port, &timeout);
  if (status != AMQP_STATUS_OK) {
    std::string text = fmt::format("cannot connect to {}: {}", where, amqp_error_string2(status));
    if (unsigned long e = ERR_peek_last_error(); info.ssl && e != 0) {
      char detail[256];
      ERR_error_string_n(e, detail, sizeof detail);
      text += fmt::format(" ({})", detail);
    }
    return Error{std::move(text)};
  }
  amqp_set_handshake_timeout(conn_, &timeout);
  amqp_set_rpc_timeout(conn_, &timeout);
  const char* vhost = (info.vhost && *info.vhost) ? info.vhost : "/";
  // rabbitmq-c's own properties, with the capability that makes the broker announce a consumer
  // it cancels (its queue was deleted, say): without it such a stream would wait forever.
  amqp_table_entry_t capability[1];
  capability[0].key = amqp_cstring_bytes("consumer_cancel_notify");
  capability[0].value.kind = AMQP_FIELD_KIND_BOOLEAN;
  capability[0].value.value.boolean = 1;
  amqp_table_entry_t property[1];
  property[0].key = amqp_cstring_bytes("capabilities");
  property[0].value.kind = AMQP_FIELD_KIND_TABLE;
  property[0].value.value.table = amqp_table_t{1, capability};
  const amqp_table_t properties{1, property};
  amqp_rpc_reply_t reply =
      amqp_login_with_properties(conn_, vhost, 0, kFrameMax, kHeartbeatSeconds, &properties,
                                 AMQP_SASL_METHOD_PLAIN, info.user, info.password);
  if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return Error{fmt::format("AMQP handshake with {} failed: {}", where, reply_error(reply))};
  }
  channel_max_ = amqp_get_channel_max(conn_);
  if (channel_max_ <= 0 || channel_max_ > 65535) channel_max_ = 65535;
  heartbeat_ = amqp_get_heartbeat(conn_);
  return std::nullopt;
}

void Core::loop() {
  for (;;) {
    run_requests();
    if (phase_ == Phase::Down) return;
    // Read everything rabbitmq-c or TLS has buffered before polling: poll sees only the socket.
    // A busy socket is read in batches, so that queued requests (acks) are not held back.
    const Drained drained = drain();
    if (drained == Drained::Failed || phase_ == Phase::Down) return;
    if (drained == Drained::More) continue;

    int timeout_ms = -1;
    if (heartbeat_ > 0) timeout_ms = std::max(1, heartbeat_ / 4) * 1000;
    if (close_deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *close_deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        fail_connection(Error{"the connection was closed"});
        return;
      }
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left.count())
                                  : std::min<int>(timeout_ms, static_cast<int>(left.count()));
    }
    pollfd fds[2] = {{amqp_get_sockfd(conn_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno != EINTR) {
      fail_connection(Error{fmt::format("connection lost: poll failed: {}", std::strerror(errno))});
      return;
    }
    if (n > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t count;
      [[maybe_unused]] auto r = ::read(wake_fd_, &count, sizeof count);
    }
  }
}

void Core::run_requests() {
  std::vector<Request> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(requests_);
  }
  for (auto& request : batch) request(this, true);
}

Core::Drained Core::drain() {
  constexpr int kBatch = 256;
  for (int n = 0; n < kBatch; ++n) {
    amqp_frame_t frame;
    timeval zero{0, 0};
    // With a zero timeout this also sends a heartbeat when one is due.
    int status = amqp_simple_wait_frame_noblock(conn_, &frame, &zero);
    if (status == AMQP_STATUS_TIMEOUT) return Drained::Idle;
    if (status != AMQP_STATUS_OK) {
      fail_connection(Error{fmt::format("connection lost: {}", amqp_error_string2(status))});
      return Drained::Failed;
    }
    on_frame(frame);
    if (phase_ == Phase::Down) return Drained::Failed;
    amqp_maybe_release_buffers_on_channel(conn_, frame.channel);
  }
  return Drained::More;
}

void Core::on_frame(const amqp_frame_t& frame) {
  if (frame.channel == 0) {
    if (frame.frame_type != AMQP_FRAME_METHOD) return;
    const amqp_method_t& method = frame.payload.method;
    if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
      auto* m = static_cast<amqp_connection_close_t*>(method.decoded);
      amqp_connection_close_ok_t ok{};
      amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      fail_connection(Error{fmt::format("the broker closed the connection: {}",
                                        describe_reply(m->reply_code, text_of(m->reply_text))),
                            m->reply_code, m->class_id, m->method_id});
    } else if (method.id == AMQP_CONNECTION_CLOSE_OK_METHOD) {
      fail_connection(Error{"the connection was closed"});
    }
    return;
  }
  auto it = channels_.find(frame.channel);
  if (it == channels_.end()) return;
  ChannelEntry& entry = it->second;
  switch (frame.frame_type) {
    case AMQP_FRAME_METHOD:
      on_channel_method(entry, frame.payload.method);
      return;
    case AMQP_FRAME_HEADER:
      if (!entry.partial || entry.partial->have_header) return;
      entry.partial->have_header = true;
      entry.partial->body_size = frame.payload.properties.body_size;
      break;
    case AMQP_FRAME_BODY:
      if (!entry.partial || !entry.partial->have_header) return;
      entry.partial->delivery.body.append(
          static_cast<const char*>(frame.payload.body_fragment.bytes),
          frame.payload.body_fragment.len);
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
      int status = amqp_send_method(conn_, id, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      close_entry(id, error);
      if (status != AMQP_STATUS_OK) {
        fail_connection(Error{fmt::format("connection lost: {}", amqp_error_string2(status))});
      }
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
        amqp_send_method(conn_, id, AMQP_BASIC_CANCEL_OK_METHOD, &ok);
      }
      entry.consumers.erase(tag);
      return;
    }
    case AMQP_CHANNEL_FLOW_METHOD: {
      auto* m = static_cast<amqp_channel_flow_t*>(method.decoded);
      amqp_channel_flow_ok_t ok{};
      ok.active = m->active;
      amqp_send_method(conn_, id, AMQP_CHANNEL_FLOW_OK_METHOD, &ok);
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
  if (entry.in_flight || entry.rpcs.empty()) return;
  int status = entry.rpcs.front().send(conn_, entry.shared->id);
  if (status != AMQP_STATUS_OK) {
    fail_connection(Error{fmt::format("connection lost: {}", amqp_error_string2(status))});
    return;  // `entry` is gone now
  }
  entry.in_flight = true;
}

void Core::close_entry(std::uint16_t id, const Error& error) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  ChannelEntry entry = std::move(it->second);
  channels_.erase(it);
  entry.shared->open = false;
  for (auto& call : entry.rpcs) call.fail(error);
  finish(entry.consumers, error);
}

void Core::fail_connection(Error error) {
  if (phase_ == Phase::Down) return;
  phase_ = Phase::Down;
  {
    std::lock_guard lock(mutex_);
    down_error_ = error;
  }
  auto channels = std::move(channels_);
  channels_.clear();
  for (auto& [id, entry] : channels) {
    entry.shared->open = false;
    for (auto& call : entry.rpcs) call.fail(error);
    finish(entry.consumers, error);
  }
}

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
  call.send = [](amqp_connection_state_t conn, amqp_channel_t ch) {
    amqp_channel_open_t m{};
    m.out_of_band = amqp_empty_bytes;
    return amqp_send_method(conn, ch, AMQP_CHANNEL_OPEN_METHOD, &m);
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
  if (phase_ != Phase::Open) {
    call.fail(not_connected(down_error()));
    return;
  }
  ChannelEntry* entry = find(channel);
  if (!entry || entry->closing || !channel->open) {
    call.fail(Error{"the channel is not open"});
    return;
  }
  entry->rpcs.push_back(std::move(call));
  send_next(*entry);
}

void Core::send_now(const std::shared_ptr<ChannelShared>& channel,
                    std::move_only_function<int(amqp_connection_state_t, amqp_channel_t)> send,
                    Completion<void> done) {
  if (phase_ != Phase::Open) {
    done(std::unexpected(not_connected(down_error())));
    return;
  }
  ChannelEntry* entry = find(channel);
  if (!entry || entry->closing || !channel->open) {
    done(std::unexpected(Error{"the channel is not open"}));
    return;
  }
  int status = send(conn_, channel->id);
  if (status != AMQP_STATUS_OK) {
    Error error{fmt::format("connection lost: {}", amqp_error_string2(status))};
    done(std::unexpected(error));
    fail_connection(std::move(error));
    return;
  }
  done({});
}

void Core::add_consumer(const std::shared_ptr<ChannelShared>& channel, const std::string& tag,
                        std::shared_ptr<StreamSender> stream) {
  ChannelEntry* entry = find(channel);
  if (!entry) {
    stream->send(std::unexpected(Error{"the channel is not open"}));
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
    entry->rpcs.back().fail(Error{"the channel is closing"});
    entry->rpcs.pop_back();
  }
  int status = send_close(conn_, channel->id, AMQP_CHANNEL_CLOSE_METHOD);
  if (status != AMQP_STATUS_OK) {
    fail_connection(Error{fmt::format("connection lost: {}", amqp_error_string2(status))});
  }
}

void Core::release_connection() {
  if (phase_ != Phase::Open) return;
  phase_ = Phase::Closing;
  release_asked_ = true;
  for (auto& [id, entry] : channels_) entry.shared->open = false;
  close_deadline_ = std::chrono::steady_clock::now() + kCloseTimeout;
  int status = send_close(conn_, 0, AMQP_CONNECTION_CLOSE_METHOD);
  if (status != AMQP_STATUS_OK) {
    fail_connection(Error{fmt::format("connection lost: {}", amqp_error_string2(status))});
  }
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
