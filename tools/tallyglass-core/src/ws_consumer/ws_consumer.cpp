// The only translation unit of the consumer that sees Beast and TLS: keep it that way, they are
// slow to compile.
#include "tallyglass_core/ws_consumer.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quillmore_common/async/channel.hpp"
#include "quillmore_common/async/select.hpp"
#include "quillmore_common/async/timer.hpp"
#include "quillmore_common/log.hpp"
#include "tallyglass_core/server_message.hpp"
#include "ws_consumer/root_certificates.hpp"

namespace tallyglass_core {

std::string loggable_url(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace async = quillmore_common::async;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Failure = std::unexpected<std::string>;
using Outcome = std::expected<void, std::string>;  // success: the shutdown signal ended it

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTextPong = R"({"type":"Pong"})";

spdlog::logger& log() {
  static const auto logger = quillmore_common::log::logger("tallyglass_core::ws_consumer");
  return *logger;
}

// ---- the layer under the WebSocket stream that notices our own Close frame leaving ----------

// Beast's close waits for the server's answering Close; a dead server never sends one. This tells
// when the frame itself has been written, so that shutdown need not wait any longer.
struct CloseWatch {
  std::function<void()> on_written;  // set: our Close frame is on its way
  std::size_t remaining = 0;         // bytes of it still to be written
};

template <class Next>
class WriteWatch {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... A>
  explicit WriteWatch(A&&... a)
      : next_(std::forward<A>(a)...), watch_(std::make_shared<CloseWatch>()) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  void on_close_written(std::function<void()> f) { watch_->on_written = std::move(f); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return next_.async_read_some(b, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    // A client's Close frame starts with FIN and the close opcode; the rest of it follows in
    // the next writes when this one is partial.
    if (watch_->on_written && watch_->remaining == 0 && first_byte(b) == 0x88) {
      watch_->remaining = asio::buffer_size(b);
    }
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          next_.async_write_some(
              b, [w = watch_, h = std::move(handler)](error_code ec, std::size_t n) mutable {
                if (w->remaining > 0) {
                  w->remaining = ec ? 0 : w->remaining - std::min(n, w->remaining);
                  if (w->remaining == 0 && w->on_written) w->on_written();
                }
                std::move(h)(ec, n);
              });
        },
        token, b);
  }

 private:
  template <class Buffers>
  static int first_byte(const Buffers& b) {
    for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b); ++it) {
      asio::const_buffer cb(*it);
      if (cb.size() > 0) return *static_cast<const unsigned char*>(cb.data());
    }
    return -1;
  }

  Next next_;
  std::shared_ptr<CloseWatch> watch_;
};

template <class Next>
void teardown(beast::role_type role, WriteWatch<Next>& s, error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, WriteWatch<Next>& s, Handler&& h) {
  using beast::websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(h));
}

using PlainStream = websocket::stream<WriteWatch<beast::tcp_stream>>;
using TlsStream = websocket::stream<WriteWatch<ssl::stream<beast::tcp_stream>>>;

// ---- URL and TLS set-up ------------------------------------------------------------------

struct Target {
  bool tls = false;
  std::string host;  // to resolve, and the TLS server name
  std::string port;
  std::string host_header;  // host, and the port when the URL names one
  std::string resource;     // path and query, API key included
};

std::expected<Target, std::string> parse_target(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return Failure(fmt::format("URL error: {}", u.error().message()));
  Target t;
  if (u->scheme() == "wss") {
    t.tls = true;
  } else if (u->scheme() != "ws") {
    return Failure(fmt::format("URL error: URL scheme not supported: {}", u->scheme()));
  }
  t.host = u->host_address();
  if (t.host.empty()) return Failure("URL error: no host name in the URL");
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(u->encoded_host_and_port());
  t.resource = std::string(u->encoded_target());
  if (t.resource.empty() || t.resource.front() != '/') t.resource.insert(0, "/");
  return t;
}

// The trust for wss: the built-in public roots and whatever extra roots the owner passed;
// never the machine's own store.
std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_context(
    const std::string& extra_roots) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  auto builtin = ws::builtin_root_certificates();
  ctx->add_certificate_authority(asio::buffer(builtin.data(), builtin.size()), ec);
  if (ec) return Failure(fmt::format("TLS error: built-in root certificates: {}", ec.message()));
  if (!extra_roots.empty()) {
    ctx->add_certificate_authority(asio::buffer(extra_roots), ec);
    if (ec) return Failure(fmt::format("TLS error: extra root certificates: {}", ec.message()));
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// ---- the socket --------------------------------------------------------------------------

// No delay for the small answer frames; keep-alive so that a silent dead server is noticed.
bool configure_socket(tcp::socket& socket) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);  // a failure only costs latency
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return false;
  const int idle = 30;
  const int interval = 10;
  const int fd = socket.native_handle();
  return setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

// ---- reading -----------------------------------------------------------------------------

struct Message {
  bool text = false;
  std::string data;
};
using ReadResult = std::variant<Message, error_code>;

// Reads one message per permit, so that a message is handled to the end before the next read
// starts; control frames are answered by the stream itself while it reads. Ends after a read
// error or when the permits end, and never touches the stream after a failed read.
template <class Ws>
asio::awaitable<void> read_messages(Ws& ws, async::Sender<ReadResult> out,
                                    async::Receiver<async::Tick> permits) {
  for (;;) {
    auto permit = co_await permits.receive();
    if (!permit || !*permit) co_return;
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, kUseTuple);
    if (ec) {
      out.send(ec);
      co_return;
    }
    out.send(Message{ws.got_text(), beast::buffers_to_string(buffer.data())});
  }
}

std::string read_failure(error_code ec) {
  if (ec == websocket::error::closed) return "Connection closed by server";
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return "WebSocket stream ended";
  return fmt::format("WebSocket receive error: {}", ec.message());
}

// The close frame's payload as the log shows it.
std::string describe_close(const websocket::close_reason& r) {
  if (r.code == websocket::close_code::none) return "None";
  std::string reason;
  for (char c : std::string_view(r.reason.data(), r.reason.size())) {
    if (c == '"' || c == '\\') {
      reason += '\\';
      reason += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      reason += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      reason += c;
    }
  }
  return fmt::format("Some(CloseFrame {{ code: {}, reason: \"{}\" }})", r.code, reason);
}

template <class Ws>
asio::awaitable<void> handle_message(Ws& ws, const Message& m, EventSender& event_tx) {
  if (!m.text) {
    log().debug("Received binary message (ignored)");
    co_return;
  }
  auto parsed = parse_server_message(m.data);
  if (!parsed) {
    log().warn("Failed to parse WebSocket message: {} - {}", parsed.error().display(), m.data);
    co_return;
  }
  if (auto* alert = std::get_if<AlertRowWrapper>(&*parsed)) {
    event_tx.send(event::Row{std::move(alert->row)});
  } else if (auto* news = std::get_if<NewsContext>(&*parsed)) {
    log().debug("Received NewsContext for {}", news->symbol);
    event_tx.send(event::NewsContext{std::move(*news)});
  } else if (auto* status = std::get_if<StatusMessage>(&*parsed)) {
    log().debug("Received status: connected={}", status->connected);
    if (status->connected) {
      event_tx.send(event::Connected{});
    } else {
      event_tx.send(event::Disconnected{});
    }
  } else {
    log().info("Received app-level ping, sending text pong");
    ws.text(true);
    co_await ws.async_write(asio::buffer(kTextPong.data(), kTextPong.size()),
                            kUseTuple);  // a failure shows on the next read
  }
}

// ---- closing -----------------------------------------------------------------------------

template <class Ws>
asio::awaitable<void> send_close(Ws& ws, async::Sender<async::Tick> done) {
  co_await ws.async_close(websocket::close_reason{}, kUseTuple);  // an empty payload
  done.send(async::Tick{});
}

// Drops the connection under every operation still running on it and waits until the reader and
// the closing, if any, have let go of the stream.
template <class Ws>
asio::awaitable<void> abandon(Ws& ws, std::optional<async::Sender<async::Tick>>& permits,
                              async::Receiver<ReadResult>& messages,
                              std::optional<async::Receiver<async::Tick>>& closing) {
  ws.control_callback();
  beast::get_lowest_layer(ws).close();
  permits.reset();
  for (;;) {
    auto m = co_await messages.receive();
    if (!m || !*m) break;
  }
  if (closing) {
    for (;;) {
      auto m = co_await closing->receive();
      if (!m || !*m) break;
    }
  }
}

// ---- one connection ----------------------------------------------------------------------

template <class Ws>
asio::awaitable<Outcome> frame_loop(Ws& ws, EventSender& event_tx, ShutdownReceiver& shutdown_rx,
                                    bool stop_at_once) {
  auto ex = co_await asio::this_coro::executor;
  ws.control_callback([&ws](websocket::frame_type kind, beast::string_view) {
    switch (kind) {
      case websocket::frame_type::ping:
        log().info(
            "Received WS ping, sending WS pong");  // the stream answers with the same payload
        break;
      case websocket::frame_type::pong:
        log().debug("Received WebSocket pong");
        break;
      case websocket::frame_type::close:
        log().info("Alert WS: received Close frame from server: {}", describe_close(ws.reason()));
        break;
    }
  });

  auto [message_tx, message_rx] = async::make_channel<ReadResult>();
  auto [permit_tx, permit_rx] = async::make_channel<async::Tick>();
  std::optional<async::Sender<async::Tick>> permits(std::move(permit_tx));
  std::optional<async::Receiver<async::Tick>> closing;
  asio::co_spawn(ex, read_messages(ws, std::move(message_tx), std::move(permit_rx)),
                 asio::detached);
  permits->send(async::Tick{});

  Outcome outcome;
  for (;;) {
    if (!stop_at_once) {
      auto r = co_await async::select(async::SelectOrder::Fixed, shutdown_rx, message_rx);
      if (r && r->index() == 1) {
        auto& item = std::get<1>(*r);
        if (!item) {
          outcome = Failure("WebSocket stream ended");
          break;
        }
        if (auto* ec = std::get_if<error_code>(&*item)) {
          outcome = Failure(read_failure(*ec));
          break;
        }
        co_await handle_message(ws, std::get<Message>(*item), event_tx);
        permits->send(async::Tick{});
        continue;
      }
      // A closed signal can never turn true any more: nobody is left to stop us, so stop now.
      if (r && std::get<0>(*r) == async::WatchChange::Changed && !shutdown_rx.get()) continue;
    }
    log().info("Shutdown signal received, closing WebSocket");
    ws.control_callback();  // the server's answering Close is not news
    auto [done_tx, done_rx] = async::make_channel<async::Tick>();
    auto [written_tx, written_rx] = async::make_channel<async::Tick>();
    ws.next_layer().on_close_written(
        [tx = std::move(written_tx)]() mutable { tx.send(async::Tick{}); });
    asio::co_spawn(ex, send_close(ws, std::move(done_tx)), asio::detached);
    // Written, or the closing ended (a failed write ends it); the server's answer is not awaited.
    co_await async::select(async::SelectOrder::Fixed, written_rx, done_rx);
    closing.emplace(std::move(done_rx));
    break;
  }
  co_await abandon(ws, permits, message_rx, closing);
  co_return outcome;
}

template <class Ws>
asio::awaitable<Outcome> handshake(Ws& ws, const Target& t, EventSender& event_tx) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(t.host, t.port, kUseTuple);
  if (rec) co_return Failure(rec.message());
  auto [cec, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, kUseTuple);
  if (cec) co_return Failure(cec.message());

  if constexpr (std::is_same_v<Ws, TlsStream>) {
    auto& tls = ws.next_layer().next_layer();
    error_code ec;
    asio::ip::make_address(t.host, ec);
    const bool is_address = !ec;
    // Server names carry host names only, never addresses.
    if (!is_address && !SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str())) {
      co_return Failure("TLS error: cannot set the server name");
    }
    tls.set_verify_callback(ssl::host_name_verification(t.host));
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kUseTuple);
    if (hec) co_return Failure(hec.message());
  }

  // The standard upgrade headers only.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(http::field::user_agent); }));
  websocket::response_type response;
  auto [wec] = co_await ws.async_handshake(response, t.host_header, t.resource, kUseTuple);
  if (wec) {
    if (wec == websocket::error::upgrade_declined && response.result_int() != 0) {
      co_return Failure(fmt::format("HTTP error: {} {}", response.result_int(),
                                    std::string_view(http::obsolete_reason(response.result()))));
    }
    co_return Failure(wec.message());
  }

  const bool keepalive = configure_socket(beast::get_lowest_layer(ws).socket());
  log().info("WebSocket connected (status: {} {}, TCP keepalive: {})", response.result_int(),
             std::string_view(http::obsolete_reason(response.result())),
             keepalive ? "enabled" : "unavailable");
  event_tx.send(event::Connected{});
  co_return Outcome{};
}

// Connects while watching the signal: a stop request does not wait for a server that never
// answers. Success means the signal ended the connection.
template <class Ws>
asio::awaitable<void> run_handshake(Ws& ws, const Target& t, EventSender& event_tx,
                                    async::Sender<Outcome> out) {
  out.send(co_await handshake(ws, t, event_tx));
}

template <class Ws>
asio::awaitable<Outcome> consume(Ws& ws, const Target& t, EventSender& event_tx,
                                 ShutdownReceiver& shutdown_rx) {
  auto ex = co_await asio::this_coro::executor;
  auto [done_tx, done_rx] = async::make_channel<Outcome>();
  asio::co_spawn(ex, run_handshake(ws, t, event_tx, std::move(done_tx)), asio::detached);
  bool stop_at_once = false;
  for (;;) {
    auto r = co_await async::select(async::SelectOrder::Fixed, shutdown_rx, done_rx);
    if (r && r->index() == 1) {
      auto& connected = std::get<1>(*r);
      if (!connected) co_return Failure("WebSocket connection attempt ended");
      if (!connected->has_value()) co_return std::move(*connected);
      break;
    }
    if (r && std::get<0>(*r) == async::WatchChange::Changed && !shutdown_rx.get()) continue;
    // Connected just now: close it properly.
    if (auto ready = done_rx.try_take(); ready && *ready && (*ready)->has_value()) {
      stop_at_once = true;
      break;
    }
    log().info("Shutdown requested, stopping WebSocket consumer");
    beast::get_lowest_layer(ws).close();  // ends the attempt; then wait until it has let go
    for (;;) {
      auto m = co_await done_rx.receive();
      if (!m || !*m) break;
    }
    co_return Outcome{};
  }
  co_return co_await frame_loop(ws, event_tx, shutdown_rx, stop_at_once);
}

asio::awaitable<Outcome> connect_and_consume(
    const std::string& url, EventSender& event_tx, ShutdownReceiver& shutdown_rx,
    const std::expected<std::shared_ptr<ssl::context>, std::string>& tls) {
  log().info("Connecting to WebSocket: {}", loggable_url(url));
  auto target = parse_target(url);
  if (!target) co_return Failure(target.error());
  auto ex = co_await asio::this_coro::executor;
  if (!target->tls) {
    PlainStream ws(ex);
    co_return co_await consume(ws, *target, event_tx, shutdown_rx);
  }
  if (!tls) co_return Failure(tls.error());
  TlsStream ws(ex, **tls);
  co_return co_await consume(ws, *target, event_tx, shutdown_rx);
}

}  // namespace

WebSocketConsumer WebSocketConsumer::create(std::string url, EventSender event_tx,
                                            ShutdownReceiver shutdown_rx,
                                            std::chrono::steady_clock::duration pause,
                                            std::string extra_root_certificates) {
  return WebSocketConsumer(std::move(url), std::move(event_tx), std::move(shutdown_rx), pause,
                           std::move(extra_root_certificates));
}

asio::awaitable<void> WebSocketConsumer::run(WebSocketConsumer consumer) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, run_on_strand(std::move(consumer)), asio::use_awaitable);
}

asio::awaitable<void> WebSocketConsumer::run_on_strand(WebSocketConsumer c) {
  const auto tls = make_tls_context(c.extra_roots_);
  for (;;) {
    if (c.shutdown_rx_.get()) {
      log().info("Shutdown requested, stopping WebSocket consumer");
      co_return;
    }
    auto outcome = co_await connect_and_consume(c.url_, c.event_tx_, c.shutdown_rx_, tls);
    if (outcome) co_return;
    log().error("WebSocket error: {}", outcome.error());
    c.event_tx_.send(event::Disconnected{});
    switch (co_await reconnect_pause(c.shutdown_rx_, c.pause_)) {
      case PauseEnd::Elapsed:
        log().info("Reconnecting to WebSocket...");
        break;
      case PauseEnd::Resume:
        break;
      case PauseEnd::Stop:
        co_return;
    }
  }
}

}  // namespace tallyglass_core
