/*
 * Runs the client side of opening an AMQP connection over a socket and resolver owned by the
 * caller, writing through the Wire's sink and reading from its input. run resolves and connects,
 * optionally starts TLS, queues the protocol header, then goes through start, start-ok, tune,
 * tune-ok and open. exchange fetches each reply: it flushes pending output and decodes the next
 * frame that is not a heartbeat into frame_, using pool_. The shared Cut lets another party end
 * the attempt. After each asynchronous wait the code checks cut_.done, and the error texts then
 * report the cut instead of the socket's own error. The result is the negotiated Tuning.
 */
#include "rabbitmq/amqp_handshake.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rabbitmq/amqp_bytes.hpp"
#include "rabbitmq/amqp_errors.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Awaited operations hand back their error code in a tuple instead of throwing, so each failure
// can become a Result.
const auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// What the client proposes at most; the broker may ask for less.
constexpr int kHeartbeatSeconds = 60;
// This is also the largest frame next_frame accepts during the handshake; the tuned frame_max
// never exceeds it.
constexpr std::size_t kFrameMax = 131072;

}  // namespace

Handshake::Handshake(tcp::socket& socket, tcp::resolver& resolver, Wire& wire, amqp_pool_t& pool,
                     const Cut& cut)
    : socket_(socket), resolver_(resolver), wire_(wire), pool_(pool), cut_(cut) {}

// Goes through status_text, so a cut or a recorded wait error replaces the generic status message.
AmqpError Handshake::failed(int status) const {
  return AmqpError{fmt::format("AMQP handshake with {} failed: {}", where_, status_text(status))};
}

// Keeps the cause's reply code, class and method, and only prefixes its message.
AmqpError Handshake::failed(AmqpError cause) const {
  cause.message = fmt::format("AMQP handshake with {} failed: {}", where_, cause.message);
  return cause;
}

AmqpError Handshake::cannot_connect(std::string_view why) const {
  return AmqpError{fmt::format("cannot connect to {}: {}", where_, why)};
}

std::string Handshake::why_not(const boost::system::error_code& ec) const {
  if (cut_.done) return cut_text();
  // The system's own reason ("Connection refused", the resolver's text for an unknown name): what
  // the user has to fix.
  return ec.message();
}

std::string Handshake::status_text(int status) const {
  if (cut_.done) return cut_text();
  // The error code saved by wait says more than the generic socket-error status.
  if (status == AMQP_STATUS_SOCKET_ERROR && wait_error_) return wait_error_.message();
  return wire_.status_text(status);
}

// by_deadline separates a timeout from an attempt the caller gave up.
std::string Handshake::cut_text() const {
  return cut_.by_deadline ? amqp_error_string2(AMQP_STATUS_TIMEOUT)
                          : "the connection attempt was abandoned";
}

asio::awaitable<Result<Tuning>> Handshake::run(const amqp_connection_info& info) {
  // Set first because every error text below names the host and port.
  where_ = fmt::format("{}:{}", info.host, info.port);
  if (auto connected = co_await connect_socket(info); !connected)
    co_return std::unexpected(std::move(connected.error()));
  if (info.ssl) {
    if (auto secured = co_await start_tls(info.host); !secured)
      co_return std::unexpected(std::move(secured.error()));
  }
  // Only queued here; the flush in the first exchange (inside await_start) sends it before
  // connection.start is read.
  wire_.sink().append(kProtocolHeader, sizeof kProtocolHeader);
  if (auto started = co_await await_start(); !started)
    co_return std::unexpected(std::move(started.error()));
  auto tuning = co_await start_ok(info);
  if (!tuning) co_return tuning;
  if (auto opened = co_await open(*tuning, info); !opened)
    co_return std::unexpected(std::move(opened.error()));
  // Drops the decoded replies. Tuning holds copied numbers, so nothing that is returned points
  // into the pool.
  recycle_amqp_pool(&pool_);
  co_return tuning;
}

asio::awaitable<Result<void>> Handshake::connect_socket(const amqp_connection_info& info) {
  auto [rec, endpoints] =
      co_await resolver_.async_resolve(info.host, std::to_string(info.port), kAsTuple);
  // A wait may complete just behind the cut: then the cut holds.
  if (rec || cut_.done) co_return std::unexpected(cannot_connect(why_not(rec)));
  // async_connect tries each resolved endpoint in turn until one accepts.
  auto [cec, endpoint] = co_await asio::async_connect(socket_, endpoints, kAsTuple);
  if (cec || cut_.done) co_return std::unexpected(cannot_connect(why_not(cec)));
  // An error while setting no_delay is discarded and does not end the handshake.
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  // From here on the Wire reads and writes through the socket's descriptor, while asio is used
  // only to wait for readiness.
  wire_.attach(socket_.native_handle());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Handshake::start_tls(const std::string& host) {
  std::string error;
  // On failure, create leaves its reason in `error`.
  auto tls = TlsSession::create(host, error);
  if (!tls) co_return std::unexpected(AmqpError{error});
  wire_.use_tls(std::move(tls));
  // Each round advances the TLS handshake and sends what it produced. It stops once the step is
  // Done; otherwise it reads until some bytes arrive, waiting for readability between reads.
  for (;;) {
    const auto step = wire_.tls_handshake(error);
    if (step == TlsSession::Step::Failed) co_return std::unexpected(cannot_connect(error));
    if (int status = co_await flush(); status != AMQP_STATUS_OK)
      co_return std::unexpected(cannot_connect(status_text(status)));
    if (step == TlsSession::Step::Done) co_return Result<void>{};
    int status = AMQP_STATUS_OK;
    for (;;) {
      const auto read = wire_.read();
      status = read.status;
      // A successful read of 0 bytes means nothing has arrived yet.
      if (status != AMQP_STATUS_OK || read.bytes > 0) break;
      status = co_await wait(tcp::socket::wait_read);
      if (status != AMQP_STATUS_OK) break;
    }
    if (status != AMQP_STATUS_OK) {
      // Whatever ends the TLS handshake but a cut is a failed TLS connection.
      co_return std::unexpected(cannot_connect(
          cut_.done ? cut_text() : amqp_error_string2(AMQP_STATUS_SSL_CONNECTION_FAILED)));
    }
  }
}

asio::awaitable<Result<void>> Handshake::await_start() {
  auto reply = co_await exchange(AMQP_CONNECTION_START_METHOD);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto* start = static_cast<amqp_connection_start_t*>((*reply)->decoded);
  // Only version 0-9 is accepted. PLAIN must appear among the broker's mechanisms because start_ok
  // offers no other.
  if (start->version_major != 0 || start->version_minor != 9)
    co_return std::unexpected(failed(AMQP_STATUS_INCOMPATIBLE_AMQP_VERSION));
  if (text_of(start->mechanisms).find("PLAIN") == std::string::npos)
    co_return std::unexpected(failed(AMQP_STATUS_BROKER_UNSUPPORTED_SASL_METHOD));
  co_return Result<void>{};
}

asio::awaitable<Result<Tuning>> Handshake::start_ok(const amqp_connection_info& info) {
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
  // The PLAIN response is a NUL, the user, a NUL and the password, for example "\0guest\0guest".
  std::string response;
  response.push_back('\0');
  response += info.user;
  response.push_back('\0');
  response += info.password;
  amqp_connection_start_ok_t m{};
  m.client_properties = amqp_table_t{2, property};
  m.mechanism = amqp_cstring_bytes("PLAIN");
  m.response = bytes_of(response);
  m.locale = amqp_cstring_bytes("en_US");
  if (int status = append_method(wire_.sink(), 0, AMQP_CONNECTION_START_OK_METHOD, &m);
      status != AMQP_STATUS_OK)
    co_return std::unexpected(failed(status));

  auto reply = co_await exchange(AMQP_CONNECTION_TUNE_METHOD);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto* tune = static_cast<amqp_connection_tune_t*>((*reply)->decoded);
  Tuning tuning;
  // A zero from the broker is read as no limit: channel_max becomes 65535, and frame_max and
  // heartbeat become the client's maximums.
  tuning.channel_max = tune->channel_max != 0 ? tune->channel_max : 65535;
  // Examples: a broker frame_max of 4096 stays 4096, while 0 or 1048576 gives 131072. A heartbeat
  // of 30 stays 30, while 0 or 580 gives 60.
  tuning.frame_max =
      tune->frame_max != 0 && tune->frame_max < kFrameMax ? tune->frame_max : kFrameMax;
  tuning.heartbeat = tune->heartbeat != 0 && tune->heartbeat < kHeartbeatSeconds
                         ? tune->heartbeat
                         : kHeartbeatSeconds;
  co_return tuning;
}

asio::awaitable<Result<void>> Handshake::open(const Tuning& tuning,
                                              const amqp_connection_info& info) {
  amqp_connection_tune_ok_t tune_ok{};
  tune_ok.channel_max = static_cast<std::uint16_t>(tuning.channel_max);
  tune_ok.frame_max = static_cast<std::uint32_t>(tuning.frame_max);
  tune_ok.heartbeat = static_cast<std::uint16_t>(tuning.heartbeat);
  if (int status = append_method(wire_.sink(), 0, AMQP_CONNECTION_TUNE_OK_METHOD, &tune_ok);
      status != AMQP_STATUS_OK)
    co_return std::unexpected(failed(status));
  // A null or empty vhost becomes "/".
  const std::string vhost = (info.vhost && *info.vhost) ? info.vhost : "/";
  amqp_connection_open_t m{};
  m.virtual_host = bytes_of(vhost);
  m.capabilities = amqp_empty_bytes;
  m.insist = 0;
  if (int status = append_method(wire_.sink(), 0, AMQP_CONNECTION_OPEN_METHOD, &m);
      status != AMQP_STATUS_OK)
    co_return std::unexpected(failed(status));
  // The arguments of open-ok are not examined; its arrival alone completes the opening.
  auto reply = co_await exchange(AMQP_CONNECTION_OPEN_OK_METHOD);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return Result<void>{};
}

asio::awaitable<Result<const amqp_method_t*>> Handshake::exchange(amqp_method_number_t reply) {
  if (int status = co_await flush(); status != AMQP_STATUS_OK)
    co_return std::unexpected(failed(status));
  if (int status = co_await next_frame(); status != AMQP_STATUS_OK)
    co_return std::unexpected(failed(status));
  // Only a method on channel 0 counts as a connection reply; anything else fails with
  // WRONG_METHOD.
  const bool method = frame_.type == AMQP_FRAME_METHOD && frame_.channel == 0;
  if (method && frame_.method.id == AMQP_CONNECTION_CLOSE_METHOD) {
    // The broker refused: its close is answered before giving up.
    AmqpError refused =
        failed(broker_closed(*static_cast<amqp_connection_close_t*>(frame_.method.decoded)));
    amqp_connection_close_ok_t ok{};
    // close-ok is sent on a best-effort basis: a failure to encode or flush it does not change the
    // refusal that is reported.
    if (append_method(wire_.sink(), 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok) == AMQP_STATUS_OK)
      co_await flush();
    co_return std::unexpected(std::move(refused));
  }
  if (!method || frame_.method.id != reply)
    co_return std::unexpected(failed(AMQP_STATUS_WRONG_METHOD));
  co_return &frame_.method;
}

// Writes what the wire holds. When the socket would block, it waits for writability and tries
// again until everything has gone out or a status fails.
asio::awaitable<int> Handshake::flush() {
  for (;;) {
    bool blocked = false;
    if (int status = wire_.flush(blocked); status != AMQP_STATUS_OK) co_return status;
    if (!blocked) co_return AMQP_STATUS_OK;
    if (int status = co_await wait(tcp::socket::wait_write); status != AMQP_STATUS_OK)
      co_return status;
  }
}

asio::awaitable<int> Handshake::next_frame() {
  // A TLS end or failure is reported only once the frames decrypted before it are taken: one of
  // them may be the broker's connection.close, the better reason.
  int ended = AMQP_STATUS_OK;
  for (;;) {
    // Recycling on each pass frees the previous frame's decoded data, so a frame_ from an earlier
    // call is invalid once next_frame runs again.
    recycle_amqp_pool(&pool_);
    ByteBuffer& input = wire_.input();
    const long n = parse_frame({input.data(), input.size()}, kFrameMax, &pool_, frame_);
    if (n < 0) co_return static_cast<int>(n);
    if (n > 0) {
      input.consume(static_cast<std::size_t>(n));
      // Heartbeats are skipped during the handshake.
      if (frame_.type == AMQP_FRAME_HEARTBEAT) continue;
      co_return AMQP_STATUS_OK;
    }
    // Reached only after the buffered input holds no complete frame, so frames decrypted before
    // the end have already been returned.
    if (ended != AMQP_STATUS_OK) co_return ended;
    const auto read = wire_.read();
    if (read.status != AMQP_STATUS_OK) {
      ended = read.status;
    } else if (read.bytes == 0) {
      if (int status = co_await wait(tcp::socket::wait_read); status != AMQP_STATUS_OK)
        co_return status;
    } else if (wire_.has_output()) {  // what TLS must answer
      if (int status = co_await flush(); status != AMQP_STATUS_OK) co_return status;
    }
  }
}

asio::awaitable<int> Handshake::wait(tcp::socket::wait_type what) {
  auto [ec] = co_await socket_.async_wait(what, kAsTuple);
  // A wait that completed just behind the cut must leave the closed socket alone.
  if (cut_.done) co_return AMQP_STATUS_TIMEOUT;  // status_text says what cut it
  if (ec) {
    wait_error_ = ec;
    co_return AMQP_STATUS_SOCKET_ERROR;
  }
  co_return AMQP_STATUS_OK;
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
