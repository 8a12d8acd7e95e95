/*
 * Implements WsTestServer on its own io_context thread. Each accepted connection gets a session
 * coroutine. It optionally does the TLS handshake, reads the HTTP upgrade request, adds the
 * configured answer fields and accepts. It then records the connection and runs a reader and a
 * writer. Everything seen is recorded under a mutex that wait_until and connections read from the
 * test thread. The send_* methods and drop post actions to the io thread, where they queue for the
 * newest connection only.
 */
#include "ws_test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

namespace tallyglass_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// These completion tokens return the error code with the results instead of throwing, so each
// failure just ends its coroutine.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

struct SendText {
  std::string text;
};
struct SendBinary {
  std::string data;
};
struct SendPing {
  std::string payload;
  // One action sends count pings one after another.
  std::size_t count = 1;
};
struct SendClose {
  std::uint16_t code;
  std::string reason;
};
// Bytes beneath the WebSocket layer, then TCP held open.
struct SendRawAndHold {
  std::string bytes;
};
struct Drop {};
using Action = std::variant<SendText, SendBinary, SendPing, SendClose, SendRawAndHold, Drop>;

// A server's Close frame as it goes on the wire: unmasked, code in network order, then the reason.
std::string close_frame(std::uint16_t code, const std::string& reason) {
  // Byte 0x88 is a final frame with the close opcode. The single length byte holds the two code
  // bytes plus the reason, so code 1000 with reason "bye" gives 88 05 03 E8 and then bye.
  std::string f{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                static_cast<char>(code & 0xff)};
  return f + reason;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

}  // namespace

struct WsTestServer::Impl {
  explicit Impl(WsTestServerOptions o)
      : options(std::move(o)), acceptor(io), tls(ssl::context::tls_server) {}

  WsTestServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  ssl::context tls;
  std::thread thread;

  // Guards connections. changed is notified after each update so that wait_until rechecks its
  // predicate.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Connection> connections;
  // The newest connection's queue of actions; only the server thread touches it.
  std::shared_ptr<std::deque<Action>> actions;
  // A timer left at time_point::max that the write loop waits on; cancelling it is how a new
  // action wakes the loop.
  std::shared_ptr<asio::steady_timer> actions_ready;
  // Connections after send_close_and_hold: open until the server ends.
  std::vector<std::shared_ptr<void>> held;

  // Notifies after the lock is released, so a waiter woken here can take the mutex at once.
  template <class F>
  void record(F f) {
    {
      std::lock_guard lock(mutex);
      f(connections);
    }
    changed.notify_all();
  }

  // Posting keeps actions and actions_ready on the io thread. An action made before any connection
  // has been accepted finds no queue and is dropped.
  void act(Action a) {
    asio::post(io, [this, a = std::move(a)]() mutable {
      if (!actions) return;
      actions->push_back(std::move(a));
      actions_ready->cancel();
    });
  }

  // Any accept error ends the loop, and no further connections are taken.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
      if (ec) co_return;
      if (options.tls) {
        auto ws = std::make_shared<TlsWs>(std::move(socket), tls);
        asio::co_spawn(io, session(ws), asio::detached);
      } else {
        auto ws = std::make_shared<PlainWs>(std::move(socket));
        asio::co_spawn(io, session(ws), asio::detached);
      }
    }
  }

  template <class Ws>
  asio::awaitable<void> session(std::shared_ptr<Ws> ws) {
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      auto [ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::server, kUseTuple);
      if (ec) co_return;  // e.g. a client that does not trust us
    }
    beast::flat_buffer buffer;
    websocket::request_type request;
    // The upgrade request is read by hand, so its target can be recorded and the decorator set
    // before the handshake answer is written.
    auto [rec, n] = co_await beast::http::async_read(ws->next_layer(), buffer, request, kUseTuple);
    if (rec) co_return;
    ws->set_option(websocket::stream_base::decorator([this](websocket::response_type& answer) {
      for (const auto& [name, value] : options.answer_fields) answer.set(name, value);
    }));
    auto [aec] = co_await ws->async_accept(request, kUseTuple);
    if (aec) co_return;

    // Actions that a test asks for once it has seen this connection go to it.
    auto queue = std::make_shared<std::deque<Action>>();
    auto ready = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    // A newer connection takes over actions. Older ones keep their own queue, but nothing more is
    // added to it.
    actions = queue;
    actions_ready = ready;
    std::size_t index = 0;
    // index is this connection's slot in connections, which only ever grows, so the callbacks
    // below may keep it.
    record([&](auto& c) {
      index = c.size();
      c.push_back(Connection{std::string(request.target()), {}, false});
    });

    // Pongs and close frames from the client are recorded here, with the close code and reason the
    // stream has parsed.
    ws->control_callback(
        [this, index, raw = ws.get()](websocket::frame_type kind, beast::string_view payload) {
          if (kind == websocket::frame_type::pong) {
            record([&](auto& c) {
              c[index].received.push_back({ReceivedFrame::Pong, std::string(payload), 0});
            });
          } else if (kind == websocket::frame_type::close) {
            const auto& r = raw->reason();
            record([&](auto& c) {
              c[index].received.push_back(
                  {ReceivedFrame::Close, std::string(r.reason.data(), r.reason.size()), r.code});
            });
          }
        });
    // With never_read no reader is started, so data frames from the client are never taken in.
    if (!options.never_read) asio::co_spawn(io, read_loop(ws, index), asio::detached);
    // Awaiting the writer keeps this session, and its hold on ws, alive until the writer ends.
    co_await write_loop(ws, index, queue, ready);
  }

  template <class Ws>
  asio::awaitable<void> read_loop(std::shared_ptr<Ws> ws, std::size_t index) {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws->async_read(buffer, kUseTuple);
      // Any read error, including the end of a close handshake, ends the loop and marks the
      // connection ended.
      if (ec) break;
      ReceivedFrame f{ws->got_text() ? ReceivedFrame::Text : ReceivedFrame::Binary,
                      beast::buffers_to_string(buffer.data()), 0};
      record([&](auto& c) { c[index].received.push_back(std::move(f)); });
    }
    record([&](auto& c) { c[index].ended = true; });
  }

  template <class Ws>
  asio::awaitable<void> write_loop(std::shared_ptr<Ws> ws, std::size_t index,
                                   std::shared_ptr<std::deque<Action>> queue,
                                   std::shared_ptr<asio::steady_timer> ready) {
    auto sent = [&] { record([&](auto& c) { ++c[index].frames_sent; }); };
    for (const auto& line : options.greeting) {
      // The pause comes before every greeting line, the first included.
      if (options.greeting_interval.count() > 0) {
        asio::steady_timer pause(io, options.greeting_interval);
        co_await pause.async_wait(kUseTuple);
      }
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(asio::buffer(line), kUseTuple);
      if (ec) co_return;
      sent();
    }
    for (;;) {
      while (queue->empty()) {
        // The timer is re-armed at max each time. act's cancel ends the wait with an error that is
        // ignored here, and the queue is then checked again.
        ready->expires_at(asio::steady_timer::time_point::max());
        co_await ready->async_wait(kUseTuple);
        // stopping is set by the destructor's posted handler.
        if (stopping) co_return;
      }
      Action a = std::move(queue->front());
      queue->pop_front();
      error_code ec;
      if (auto* t = std::get_if<SendText>(&a)) {
        ws->text(true);
        std::tie(ec, std::ignore) = co_await ws->async_write(asio::buffer(t->text), kUseTuple);
        if (!ec) sent();
      } else if (auto* b = std::get_if<SendBinary>(&a)) {
        ws->binary(true);
        std::tie(ec, std::ignore) = co_await ws->async_write(asio::buffer(b->data), kUseTuple);
        if (!ec) sent();
      } else if (auto* p = std::get_if<SendPing>(&a)) {
        // Pings stop at the first failed write, and frames_sent counts only those sent.
        for (std::size_t i = 0; i < p->count && !ec; ++i) {
          std::tie(ec) =
              co_await ws->async_ping(websocket::ping_data(p->payload.c_str()), kUseTuple);
          if (!ec) sent();
        }
      } else if (auto* raw = std::get_if<SendRawAndHold>(&a)) {
        // Beneath the stream, which would refuse to send a bad frame, and whose own close would
        // wait for the client's answer and then end the connection.
        co_await asio::async_write(ws->next_layer(), asio::buffer(raw->bytes), kUseTuple);
        // held keeps the stream and its socket alive, so the TCP connection stays open until the
        // server ends.
        held.push_back(ws);
        co_return;
      } else if (auto* c = std::get_if<SendClose>(&a)) {
        websocket::close_reason r;
        r.code = c->code;
        r.reason = c->reason.c_str();
        std::tie(ec) = co_await ws->async_close(r, kUseTuple);
        // The close operation may read the client's answer itself, past the control callback.
        if (const auto& got = ws->reason(); got.code != websocket::close_code::none) {
          record([&](auto& conns) {
            auto& received = conns[index].received;
            if (received.empty() || received.back().kind != ReceivedFrame::Close) {
              received.push_back({ReceivedFrame::Close,
                                  std::string(got.reason.data(), got.reason.size()), got.code});
            }
          });
        }
        co_return;
      } else {
        // Drop closes the TCP socket without sending any close frame.
        beast::get_lowest_layer(*ws).close();
        co_return;
      }
      // A failed write ends the writer; only the reader marks a connection ended.
      if (ec) co_return;
    }
  }

  bool stopping = false;
};

WsTestServer::WsTestServer(WsTestServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& s = *impl_;
  if (s.options.tls) {
    const auto& t = *s.options.tls;
    s.tls.use_certificate_chain(asio::buffer(t.server_cert_pem));
    s.tls.use_private_key(asio::buffer(t.server_key_pem), ssl::context::pem);
    // 0 leaves the TLS version uncapped; otherwise it is the highest protocol version OpenSSL may
    // use.
    if (s.options.max_tls_version != 0) {
      SSL_CTX_set_max_proto_version(s.tls.native_handle(), s.options.max_tls_version);
    }
  }
  // With port 0 the system picks a free port, and port() reports the one bound.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), s.options.port);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  // Accepted connections take it over; set before listening, it also bounds the window offered.
  if (s.options.receive_buffer > 0) {
    s.acceptor.set_option(asio::socket_base::receive_buffer_size(s.options.receive_buffer));
  }
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  // Runs until the destructor stops the io_context.
  s.thread = std::thread([&s] { s.io.run(); });
}

WsTestServer::~WsTestServer() {
  // stopping is set on the io thread, where the write loops read it. stop then makes run return,
  // and the join ends the thread.
  asio::post(impl_->io, [s = impl_.get()] {
    s->stopping = true;
    s->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t WsTestServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string WsTestServer::url(std::string_view path_and_query) const {
  return (impl_->options.tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) +
         std::string(path_and_query);
}

bool WsTestServer::wait_until(const std::function<bool(const std::vector<Connection>&)>& ready,
                              std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // The predicate runs under the mutex at first and after each notification from record, until it
  // holds or limit passes. A false result means it never held.
  return impl_->changed.wait_for(lock, limit, [&] { return ready(impl_->connections); });
}

std::vector<Connection> WsTestServer::connections() const {
  // A copy taken under the lock, so the caller reads it without holding the mutex.
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

void WsTestServer::send_text(std::string text) {
  impl_->act(SendText{std::move(text)});
}
void WsTestServer::send_binary(std::string data) {
  impl_->act(SendBinary{std::move(data)});
}
void WsTestServer::send_ping(std::string payload) {
  impl_->act(SendPing{std::move(payload)});
}
void WsTestServer::send_pings(std::size_t count, std::string payload) {
  impl_->act(SendPing{std::move(payload), count});
}
void WsTestServer::send_close(std::uint16_t code, std::string reason) {
  impl_->act(SendClose{code, std::move(reason)});
}
void WsTestServer::send_close_and_hold(std::uint16_t code, std::string reason) {
  // The frame is written raw, so the stream's own close handshake is skipped and the TCP
  // connection stays open.
  send_raw_and_hold(close_frame(code, reason));
}
void WsTestServer::send_raw_and_hold(std::string bytes) {
  impl_->act(SendRawAndHold{std::move(bytes)});
}
void WsTestServer::drop() {
  impl_->act(Drop{});
}

}  // namespace tallyglass_test
