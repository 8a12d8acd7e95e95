// The WebSocket consumer: the run loop, and one session coroutine per connection that reads top to
// bottom: open (resolve, connect, tune the socket, TLS, handshake), the frame loop, the close.
// Every wait of a session races the shutdown signal, so that a stop request never waits for the
// server, and a failed read never waits for it either; the opening also races its own limit. The
// only translation unit of the consumer that sees Beast and TLS streams: keep it that way, they
// are slow to compile.
#include "tallyglass_core/ws_consumer.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "quillmore_common/async/channel.hpp"
#include "quillmore_common/escaped_text.hpp"
#include "quillmore_common/log.hpp"
#include "tallyglass_core/server_message.hpp"
#include "ws_consumer/tls_client.hpp"
#include "ws_consumer/ws_url.hpp"

namespace tallyglass_core {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace async = quillmore_common::async;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using ws::make_tls_context;
using ws::parse_ws_url;
using ws::prepare_tls_client;
using ws::WsUrl;
using Failure = std::unexpected<std::string>;
using Clock = std::chrono::steady_clock;
using TlsContext = std::expected<std::shared_ptr<ssl::context>, std::string>;

// Where a connection that did not fail ended: a stop asked while it was open (our Close frame
// sent), or while it was still opening (nothing owed to the server; the run's own look at the
// signal then says so).
enum class Stopped { Open, Opening };
using ConnectionEnd = std::expected<Stopped, std::string>;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTextPong = R"({"type":"Pong"})";
// What a connection may still take once a stop is asked (the end of the operation that the stop
// cut short, then our Close frame's write), or once the WebSocket layer refused a frame or met the
// server's Close (its own Close frame's write): a server that never reads cannot hold up the
// program's end, nor the next attempt.
constexpr auto kCloseWriteLimit = std::chrono::seconds(1);

// ---- the way out -------------------------------------------------------------------------

// The stream beneath the WebSocket layer. A frame that the layer must refuse, or a Close from the
// server, makes it send a Close frame of its own (the refusal's code, or the server's) and then
// tear the connection down, which by default waits, with no limit, for the server to end TCP: a
// server that then holds TCP open and says nothing would stall the consumer for good. Here that
// Close frame has kCloseWriteLimit to leave, and the teardown ends TCP at once; the read then
// fails with the layer's own description of the frame it refused, or as closed.
template <class Next>
class BoundedExit {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit BoundedExit(Args&&... args)
      : next_(std::forward<Args>(args)...), timer_(next_.get_executor()) {}
  BoundedExit(const BoundedExit&) = delete;
  BoundedExit& operator=(const BoundedExit&) = delete;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // Tells a write on the way out from the others (answers to pings, the text pong), whose waits
  // stay as they are. Set once the handshake is done: the opening has a limit of its own.
  void watch_exit(std::function<bool()> leaving) { leaving_ = std::move(leaving); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (leaving_ && leaving_()) {
            write_on_the_way_out(b, std::move(handler));
          } else {
            next_.async_write_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

  // Starts the connection's kCloseWriteLimit, once: when it is over, the socket is released and
  // a write on the way out still under way is reported as done (the connection is ended anyway,
  // and the failure that led here stays the one reported).
  void limit_exit() {
    if (deadline_started_) return;
    deadline_started_ = true;
    timer_.expires_after(kCloseWriteLimit);
    // On the connection's strand, as the session; the token tells whether this object is gone.
    timer_.async_wait([this, alive = std::weak_ptr<int>(alive_)](error_code ec) {
      if (ec || !alive.lock()) return;
      given_up_ = true;
      beast::get_lowest_layer(next_).close();
    });
  }

  // Found by the WebSocket layer in place of the next layer's own, which would wait for the
  // server (for TLS, for its close_notify). Nothing is owed to the server any more.
  template <class Handler>
  friend void async_teardown(beast::role_type, BoundedExit& s, Handler&& handler) {
    beast::get_lowest_layer(s.next_).close();
    asio::post(s.get_executor(),
               beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
  }

 private:
  // The first write on the way out starts the connection's kCloseWriteLimit.
  template <class Buffers, class Handler>
  void write_on_the_way_out(const Buffers& buffers, Handler handler) {
    limit_exit();
    const auto ex = asio::get_associated_executor(handler, get_executor());
    next_.async_write_some(
        buffers,
        asio::bind_executor(
            ex, [this, alive = std::weak_ptr<int>(alive_), size = beast::buffer_bytes(buffers),
                 handler = std::move(handler)](error_code ec, std::size_t n) mutable {
              if (alive.lock() && given_up_) {
                ec = {};
                n = size;
              }
              std::move(handler)(ec, n);
            }));
  }

  Next next_;
  asio::steady_timer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
  std::function<bool()> leaving_;
  bool deadline_started_ = false;
  bool given_up_ = false;
};

using PlainStream = websocket::stream<BoundedExit<beast::tcp_stream>>;
using TlsStream = websocket::stream<BoundedExit<ssl::stream<beast::tcp_stream>>>;

spdlog::logger& log() {
  static const auto logger = quillmore_common::log::logger("tallyglass_core::ws_consumer");
  return *logger;
}

// ---- the race against the shutdown signal -------------------------------------------------

// Ends once a stop is asked, after `on_stop`; a change to false goes on waiting. Cancelled (the
// operation it races ended first): ends at once, without `on_stop`.
template <class OnStop>
asio::awaitable<void> until_stop_asked(ShutdownReceiver& shutdown_rx, OnStop on_stop) {
  for (;;) {
    auto raced = co_await race_stop(async::SelectOrder::Fixed, shutdown_rx);
    if (!raced) co_return;
    if (std::get<0>(*raced) == Signalled::Stop) break;
  }
  on_stop();
}

// `op` raced against a stop request: its result, or none when the stop came first. Unlike a
// broker operation (leave_on_stop.hpp), `op` borrows the connection's stream, so it is cancelled
// and awaited, and the stream is touched again only once `op` has ended: afterwards it is good
// for nothing but our Close frame. The join is Asio's parallel group (`||`), which holds the
// caller until `op` has ended even when the caller itself is cancelled. A cancellation that
// falls between two steps of the TLS or WebSocket layer is lost, so `on_stop` must make sure by
// other means that `op` ends.
template <class T, class OnStop>
asio::awaitable<std::optional<T>> join_on_stop(asio::awaitable<T> op, ShutdownReceiver& shutdown_rx,
                                               OnStop on_stop) {
  auto stop = until_stop_asked(shutdown_rx, std::move(on_stop));
  auto r = co_await (std::move(op) || std::move(stop));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

// ---- frames ------------------------------------------------------------------------------

struct WsFrame {
  enum Kind { Text, Binary, Ping, Pong, Close };
  Kind kind;
  std::string_view payload;         // of Text, Binary, Ping and Pong
  websocket::close_reason close{};  // of Close
};

// What the session does once a frame has been handled.
enum class AfterFrame { Continue, SendTextPong, ServerClosed };

// The close frame's payload as the log shows it.
std::string describe_close(const websocket::close_reason& r) {
  if (r.code == websocket::close_code::none) return "None";
  return fmt::format("Some(CloseFrame {{ code: {}, reason: {} }})", r.code,
                     quillmore_common::debug_quoted({r.reason.data(), r.reason.size()}));
}

AfterFrame handle_text(std::string_view text, EventSender& event_tx) {
  auto parsed = parse_server_message(text);
  if (!parsed) {
    log().warn("Failed to parse WebSocket message: {} - {}", parsed.error().display(), text);
    return AfterFrame::Continue;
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
    return AfterFrame::SendTextPong;
  }
  return AfterFrame::Continue;
}

// Every frame, by kind. Data frames come here when a read completes; control frames from the
// stream's callback while a read is under way.
AfterFrame handle_frame(const WsFrame& f, EventSender& event_tx) {
  switch (f.kind) {
    case WsFrame::Text:
      return handle_text(f.payload, event_tx);
    case WsFrame::Binary:
      log().debug("Received binary message (ignored)");
      break;
    case WsFrame::Ping:
      // The stream answers with a Pong of the same payload, and waits for it to be written, as
      // part of the read.
      log().info("Received WS ping, sending WS pong");
      break;
    case WsFrame::Pong:
      log().debug("Received WebSocket pong");
      break;
    case WsFrame::Close:
      log().info("Alert WS: received Close frame from server: {}", describe_close(f.close));
      return AfterFrame::ServerClosed;
  }
  return AfterFrame::Continue;
}

WsFrame control_frame(websocket::frame_type kind, beast::string_view payload,
                      const websocket::close_reason& close) {
  switch (kind) {
    case websocket::frame_type::ping:
      return {WsFrame::Ping, payload};
    case websocket::frame_type::pong:
      return {WsFrame::Pong, payload};
    case websocket::frame_type::close:
      break;
  }
  return {WsFrame::Close, {}, close};
}

std::string read_failure(error_code ec) {
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return "WebSocket stream ended";
  return fmt::format("WebSocket receive error: {}", ec.message());
}

// ---- opening -----------------------------------------------------------------------------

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

using Endpoints = tcp::resolver::results_type;
using Lookup = std::pair<error_code, Endpoints>;

// The host name's lookup runs to its end on a thread of the resolver's own, whatever cancel it is
// sent, and a nameserver that does not answer holds it for many seconds: a stop must not wait for
// it. So it runs detached, owning its resolver, and hands its result over a channel; a stop ends
// only the wait for that, and a lookup left behind touches nothing of the session's.
asio::awaitable<Lookup> resolve(const WsUrl& url) {
  auto resolver = std::make_shared<tcp::resolver>(co_await asio::this_coro::executor);
  auto [tx, rx] = async::make_channel<Lookup>();
  resolver->async_resolve(url.host, url.port,
                          [resolver, tx = std::move(tx)](error_code ec, Endpoints found) mutable {
                            tx.send(Lookup{ec, std::move(found)});
                          });
  auto got = co_await rx.receive();
  if (!got) co_return Lookup{got.error(), {}};
  if (!*got) co_return Lookup{asio::error::operation_aborted, {}};  // the lookup was dropped
  co_return std::move(**got);
}

struct Opened {
  websocket::response_type response;
  bool keepalive = false;
};

// The step an opening is at, for the failure when its limit ends it.
enum class OpeningStep { Lookup, Connect, Tls, Upgrade, Open };

std::string_view step_name(OpeningStep step) {
  switch (step) {
    case OpeningStep::Lookup:
      return "the host name lookup";
    case OpeningStep::Connect:
      return "the TCP connect";
    case OpeningStep::Tls:
      return "the TLS handshake";
    case OpeningStep::Upgrade:
    case OpeningStep::Open:
      break;
  }
  return "the WebSocket handshake";
}

std::string timed_out(OpeningStep step, Clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const std::string after =
      ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
  return fmt::format("Timed out in {}: the connection was not open after {}", step_name(step),
                     after);
}

// The client offers neither an extension nor a subprotocol, so an answer that names one speaks a
// protocol that the client does not: compressed frames, say, which it would refuse one by one.
// The failure names the field; empty when there is none.
std::string unasked_in_answer(const websocket::response_type& response) {
  for (const auto field :
       {http::field::sec_websocket_extensions, http::field::sec_websocket_protocol}) {
    const auto value = response[field];
    if (value.find_first_not_of(" \t") == beast::string_view::npos) continue;
    return fmt::format(
        "The WebSocket handshake answer's {} field names {}, which the client did not offer",
        std::string_view(http::to_string(field)),
        quillmore_common::debug_quoted({value.data(), value.size()}));
  }
  return {};
}

// Every failure is the client's own description of it; a refused upgrade shows its HTTP status;
// an answer that names what the client did not offer fails.
// `step` follows the opening's progress.
template <class Ws>
asio::awaitable<std::expected<Opened, std::string>> open(Ws& ws, const WsUrl& url,
                                                         OpeningStep& step) {
  step = OpeningStep::Lookup;
  auto [rec, endpoints] = co_await resolve(url);
  if (rec) co_return Failure(rec.message());
  auto& socket = beast::get_lowest_layer(ws);
  step = OpeningStep::Connect;
  auto [cec, endpoint] = co_await socket.async_connect(endpoints, kUseTuple);
  if (cec) co_return Failure(cec.message());
  Opened opened;
  opened.keepalive = configure_socket(socket.socket());

  if constexpr (std::is_same_v<Ws, TlsStream>) {
    auto& tls = ws.next_layer().next_layer();
    if (auto ready = prepare_tls_client(tls.native_handle(), url.host); !ready) {
      co_return Failure(ready.error());
    }
    step = OpeningStep::Tls;
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kUseTuple);
    if (hec) co_return Failure(ws::tls_handshake_failure(tls.native_handle(), hec));
  }

  // The standard upgrade headers only.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(http::field::user_agent); }));
  step = OpeningStep::Upgrade;
  auto [wec] =
      co_await ws.async_handshake(opened.response, url.host_header, url.resource, kUseTuple);
  if (wec) {
    if (wec == websocket::error::upgrade_declined && opened.response.result_int() != 0) {
      co_return Failure(
          fmt::format("HTTP error: {} {}", opened.response.result_int(),
                      std::string_view(http::obsolete_reason(opened.response.result()))));
    }
    co_return Failure(wec.message());
  }
  if (auto unasked = unasked_in_answer(opened.response); !unasked.empty()) {
    co_return Failure(std::move(unasked));
  }
  step = OpeningStep::Open;
  co_return opened;
}

// Ends once `limit` has passed, after `on_expiry`. Cancelled (the operation it races ended
// first): ends at once, without it.
template <class OnExpiry>
asio::awaitable<void> expiry(Clock::duration limit, OnExpiry on_expiry) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto [ec] = co_await timer.async_wait(kUseTuple);
  if (!ec) on_expiry();
}

// The opening within its limit: a server that accepts and never answers, at any step, ends in a
// failure that names the step. The limit releases the socket, which ends the step under way (a
// lookup ends by the cancellation alone); the opening is then awaited, as for a stop.
template <class Ws>
asio::awaitable<std::expected<Opened, std::string>> open_within(Ws& ws, const WsUrl& url,
                                                                Clock::duration limit) {
  OpeningStep step = OpeningStep::Lookup;
  auto opening = open(ws, url, step);
  // The limit may run out just behind the end of the opening: an open connection stays.
  auto deadline = expiry(limit, [&] {
    if (step != OpeningStep::Open) beast::get_lowest_layer(ws).close();
  });
  auto r = co_await (std::move(opening) || std::move(deadline));
  if (r.index() == 1) co_return Failure(timed_out(step, limit));
  co_return std::move(std::get<0>(r));
}

// ---- closing -----------------------------------------------------------------------------

// From a stop on, the connection has kCloseWriteLimit left. Its reads end at once, as the socket
// receives no more; anything else still under way then, a write included, is ended by releasing
// the socket.
template <class Ws>
void limit_after_stop(Ws& ws) {
  error_code ec;  // sends nothing to the server
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_receive, ec);
  ws.next_layer().limit_exit();
}

// Our Close frame at shutdown, empty (no code, no reason): FIN with the close opcode, the mask
// bit with a zero length, and the masking key that every client frame carries. It goes beneath
// the WebSocket layer, whose own close would go on to wait for the server's answer; the server is
// owed nothing more once it is written, or once the write has failed or the deadline has ended it.
template <class Ws>
asio::awaitable<void> send_close(Ws& ws) {
  std::array<unsigned char, 6> frame{0x88, 0x80};
  const std::uint32_t key = std::random_device{}();
  std::memcpy(frame.data() + 2, &key, sizeof key);
  co_await asio::async_write(ws.next_layer(), asio::buffer(frame), kUseTuple);  // failure ignored
}

// ---- one connection ----------------------------------------------------------------------

// The frames of an open connection, until a failure (its message) or a stop request (none). The
// signal is looked at before every frame, so that it wins over a frame that is ready too; the
// caller races the whole loop against it, which ends a wait for the server.
template <class Ws>
asio::awaitable<std::optional<std::string>> frame_loop(Ws& ws, EventSender& event_tx,
                                                       ShutdownReceiver& shutdown_rx,
                                                       const bool& server_closed) {
  beast::flat_buffer buffer;  // one for the connection: a frame's bytes are copied out of it
  for (;;) {
    if (stop_asked(shutdown_rx)) co_return std::nullopt;
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, kUseTuple);
    if (stop_asked(shutdown_rx)) co_return std::nullopt;
    if (server_closed) co_return "Connection closed by server";
    if (ec) co_return read_failure(ec);
    const WsFrame frame{ws.got_text() ? WsFrame::Text : WsFrame::Binary,
                        {static_cast<const char*>(buffer.data().data()), buffer.size()}};
    if (handle_frame(frame, event_tx) == AfterFrame::SendTextPong) {
      ws.text(true);
      // A failed write shows on the next read.
      (void)co_await ws.async_write(asio::buffer(kTextPong.data(), kTextPong.size()), kUseTuple);
    }
  }
}

// From the first connect step to the end of the connection, which the caller releases with `ws`.
// Success only when the shutdown signal ended it.
template <class Ws>
asio::awaitable<ConnectionEnd> session(Ws& ws, const WsUrl& url, EventSender& event_tx,
                                       ShutdownReceiver& shutdown_rx,
                                       Clock::duration opening_limit) {
  // Nothing is owed to a server before the handshake: a stop releases the socket at once.
  auto opening = open_within(ws, url, opening_limit);
  auto opened = co_await join_on_stop(std::move(opening), shutdown_rx,
                                      [&] { beast::get_lowest_layer(ws).close(); });
  if (!opened || (!*opened && stop_asked(shutdown_rx))) co_return Stopped::Opening;
  if (!*opened) co_return Failure(opened->error());
  const auto& response = (*opened)->response;
  log().info("WebSocket connected (status: {} {}, TCP keepalive: {})", response.result_int(),
             std::string_view(http::obsolete_reason(response.result())),
             (*opened)->keepalive ? "enabled" : "unavailable");
  event_tx.send(event::Connected{});
  ws.next_layer().watch_exit([&ws] { return !ws.is_open(); });

  bool server_closed = false;
  ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    const WsFrame frame = control_frame(kind, payload, ws.reason());
    // The stream answers with a Close frame of the server's code (1000 for none) within
    // kCloseWriteLimit, and then ends TCP at once (BoundedExit); the read ends with it.
    if (handle_frame(frame, event_tx) == AfterFrame::ServerClosed) server_closed = true;
  });

  // One race against the signal for the whole frame loop, not one per frame: each race starts
  // two coroutines and a cancellation, which cost more than the frame itself.
  auto on_stop = [&] { limit_after_stop(ws); };
  auto frames = frame_loop(ws, event_tx, shutdown_rx, server_closed);
  auto ended = co_await join_on_stop(std::move(frames), shutdown_rx, on_stop);
  if (ended && *ended) co_return Failure(std::move(**ended));
  log().info("Shutdown signal received, closing WebSocket");
  on_stop();
  // The stream answers a Close from the server itself: a second Close frame would break the
  // protocol.
  if (!server_closed) co_await send_close(ws);
  co_return Stopped::Open;
}

// The TLS context is made at the first wss connection and kept for the run: its roots cost tens
// of milliseconds of start-up, which a ws URL never needs.
asio::awaitable<ConnectionEnd> connect_and_consume(const std::string& url, EventSender& event_tx,
                                                   ShutdownReceiver& shutdown_rx,
                                                   std::optional<TlsContext>& tls,
                                                   const std::string& extra_roots,
                                                   Clock::duration opening_limit) {
  log().info("Connecting to WebSocket: {}", loggable_url(url));
  auto target = parse_ws_url(url);
  if (!target) co_return Failure(target.error());
  auto ex = co_await asio::this_coro::executor;
  if (!target->tls) {
    PlainStream ws(ex);
    co_return co_await session(ws, *target, event_tx, shutdown_rx, opening_limit);
  }
  if (!tls) tls = make_tls_context(extra_roots);
  if (!*tls) co_return Failure(tls->error());
  TlsStream ws(ex, ***tls);
  co_return co_await session(ws, *target, event_tx, shutdown_rx, opening_limit);
}

}  // namespace

WebSocketConsumer WebSocketConsumer::create(std::string url, EventSender event_tx,
                                            ShutdownReceiver shutdown_rx, Clock::duration pause,
                                            std::string extra_root_certificates,
                                            Clock::duration opening_limit) {
  return WebSocketConsumer(std::move(url), std::move(event_tx), std::move(shutdown_rx), pause,
                           std::move(extra_root_certificates), opening_limit);
}

asio::awaitable<void> WebSocketConsumer::run(WebSocketConsumer c) {
  std::optional<TlsContext> tls;
  for (;;) {
    if (stop_asked(c.shutdown_rx_)) {
      log().info("Shutdown requested, stopping WebSocket consumer");
      co_return;
    }
    auto outcome = co_await connect_and_consume(c.url_, c.event_tx_, c.shutdown_rx_, tls,
                                                c.extra_roots_, c.opening_limit_);
    if (outcome && *outcome == Stopped::Opening) continue;  // the look above logs the stop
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
