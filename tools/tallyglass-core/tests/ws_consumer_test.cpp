#include "tallyglass_core/ws_consumer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "legacy_tls.hpp"
#include "loopback_listener.hpp"
#include "quillmore_common/log.hpp"
#include "ws_test_server.hpp"

namespace tallyglass_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tallyglass_test::Connection;
using tallyglass_test::ReceivedFrame;
using tallyglass_test::WsTestServer;
using tallyglass_test::WsTestServerOptions;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// The symbol ABCD is all the tests check of this message: summary() shows it as "row ABCD".
constexpr char kAlert[] =
    R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z","symbol":"ABCD",)"
    R"("alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break","price":12.5,)"
    R"("move_amount":0.5,"move_percent":4.2,"volume":150000,"volume_display":"150K","volume_ratio":3.1,)"
    R"("tier":"A","tier_display":"A","details":"new high","recommendation":"TAKE",)"
    R"("confidence_score":0.8,"reasoning":["strong volume"]}})";
// Turned into an event::NewsContext for WXYZ and logged at debug level as "Received NewsContext
// for WXYZ".
constexpr char kNews[] =
    R"({"type":"NewsContext","data":{"symbol":"WXYZ","timestamp":"2024-05-01T13:31:00Z",)"
    R"("has_breaking_news":true,"articles":[],"lookback_minutes":30,"keywords":["fda"]}})";
// A Status message with connected false: the first test expects a "disconnected" event while the
// same connection keeps delivering rows.
constexpr char kStatusDown[] = R"({"type":"Status","data":{"connected":false}})";
// Sent as the api_key query value. expect_secret_never_logged() then checks that no captured line,
// from any logger, contains it.
constexpr char kSecret[] = "K3y-that-must-stay-secret";

// A server that reads nothing, so that nothing the consumer sends can change what it does; over
// wss when `tls`.
WsTestServerOptions never_reading(bool tls) {
  // Options are built fresh on each call, so each table case gets its own certificates and never
  // shares a server setup.
  WsTestServerOptions options;
  // The server will neither answer the consumer's Close frame nor its pongs, so only the
  // consumer's own limits can end a connection.
  options.never_read = true;
  // The caller passes this certificate authority's PEM as extra_roots to start(), or the wss
  // handshake fails like an untrusted server.
  if (tls) options.tls = tallyglass_test::make_test_certificates();
  return options;
}

// One captured record. The target is the logger name, which log_texts() uses to keep only the
// consumer's lines. The time lets the opening-limit test measure gaps between lines.
struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
  spdlog::log_clock::time_point time;
};

// base_sink<std::mutex> holds mutex_ while it calls sink_it_. lines() takes the same lock, so it
// copies a consistent snapshot while the consumer's two threads keep logging.
class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // logger_name and payload are views into the message, so both are copied into owned strings
  // before the record is kept.
  void sink_it_(const spdlog::details::log_msg& m) override {
    lines_.push_back({m.level, std::string(m.logger_name.data(), m.logger_name.size()),
                      std::string(m.payload.data(), m.payload.size()), m.time});
  }
  // Nothing is buffered: each line is stored as it arrives, so a flush has nothing to do.
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

// Runs one consumer on a two-thread runtime and collects its events and log lines.
class WsConsumerTest : public testing::Test {
 protected:
  // The sink joins the shared sinks, and the level drops to debug so the debug lines that some
  // tests expect reach it.
  void SetUp() override {
    quillmore_common::log::sinks()->add_sink(sink_);
    quillmore_common::log::set_level(spdlog::level::debug);
  }
  // finish() comes first, so the consumer's threads stop logging before the sink is removed and
  // the level goes back to info.
  void TearDown() override {
    finish();
    quillmore_common::log::sinks()->remove_sink(sink_);
    quillmore_common::log::set_level(spdlog::level::info);
  }

  // Stops the consumer and the runtime, and starts afresh: for tables of cases.
  void finish() {
    // shutdown_tx_ is empty before the first start() and after a finish(). Calling finish() twice,
    // or before any start, therefore does nothing.
    if (!shutdown_tx_) return;
    // Both end flags must be set before io_ stops: the run's completion handler and collect's end
    // of the channel. Otherwise events or lines could still be in flight.
    shutdown_tx_->send(true);
    EXPECT_TRUE(wait_finished());
    // A stopped io_context returns from run() at once until restart(), so restart follows the
    // joins to let the next start() use the same io_.
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    io_.restart();
    shutdown_tx_.reset();
    // Recorded state is cleared so the next case's waits and summaries begin at zero.
    events_.clear();
    finished_ = channel_ended_ = false;
    // The old sink is taken out and a fresh one put in, so log_texts() in the next case never sees
    // earlier lines.
    quillmore_common::log::sinks()->remove_sink(sink_);
    sink_ = std::make_shared<CapturingSink>();
    quillmore_common::log::sinks()->add_sink(sink_);
  }

  // pause is the wait between attempts, and opening_limit bounds one opening. stop_at_once raises
  // shutdown before the consumer exists.
  void start(std::string url, std::string extra_roots = {},
             std::chrono::steady_clock::duration pause = 200ms, bool stop_at_once = false,
             std::chrono::steady_clock::duration opening_limit = kOpeningLimit) {
    auto [event_tx, event_rx] = make_event_channel();
    auto [shutdown_tx, shutdown_rx] = make_shutdown_signal();
    // The signal is already set when create() takes the receiver, which is the case that
    // SignalAlreadySetStopsBeforeConnecting checks.
    if (stop_at_once) shutdown_tx.send(true);
    shutdown_tx_.emplace(std::move(shutdown_tx));
    auto consumer =
        WebSocketConsumer::create(std::move(url), std::move(event_tx), std::move(shutdown_rx),
                                  pause, std::move(extra_roots), opening_limit);
    // On a strand, as the program runs its tasks.
    asio::co_spawn(asio::make_strand(io_), WebSocketConsumer::run(std::move(consumer)),
                   [this](std::exception_ptr) {
                     // Runs whenever run ends, by return or by exception. The exception_ptr is not
                     // inspected: any end marks the consumer finished.
                     std::lock_guard lock(mutex_);
                     finished_ = true;
                     changed_.notify_all();
                   });
    // The collector runs on io_ itself, outside the consumer's strand. Only mutex_ orders its
    // writes against the test thread.
    asio::co_spawn(io_, collect(std::move(event_rx)), asio::detached);
    // Two threads run io_, so the strand is what keeps the consumer's handlers from running at the
    // same time.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  // receive() is awaited until it yields no value or an empty one. Either is taken as the
  // channel's end: channel_ended_ is set and the coroutine returns.
  asio::awaitable<void> collect(EventReceiver rx) {
    for (;;) {
      auto e = co_await rx.receive();
      std::lock_guard lock(mutex_);
      if (!e || !*e) {
        channel_ended_ = true;
        changed_.notify_all();
        co_return;
      }
      // The event is stored under mutex_ and the waiters are notified, so wait_events() sees each
      // event as it lands.
      events_.push_back(std::move(**e));
      changed_.notify_all();
    }
  }

  // Unlike finish(), this leaves the threads running so the test can still watch the consumer wind
  // down. start() must have run first, because shutdown_tx_ is dereferenced.
  void stop() { shutdown_tx_->send(true); }

  // The predicate is evaluated under mutex_ with a 20 s limit. It returns false on timeout, which
  // the tests turn into a failed ASSERT rather than a hang.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return pred(); });
  }
  // At least n events, not exactly n: later events may already have arrived.
  bool wait_events(std::size_t n) {
    return wait([&] { return events_.size() >= n; });
  }
  // Both flags are needed. A finished run alone could leave events still in the channel, and a
  // closed channel alone could precede the completion handler.
  bool wait_finished() {
    return wait([&] { return finished_ && channel_ended_; });
  }
  // Until `text` has been logged `times` times.
  bool wait_log(const std::string& text, std::ptrdiff_t times = 1) {
    // The sink has no condition variable, so this polls: up to 2000 snapshots 10 ms apart, about
    // 20 s. It counts lines equal to text from any logger and any level.
    for (int i = 0; i < 2000; ++i) {
      const auto lines = sink_->lines();
      if (std::count_if(lines.begin(), lines.end(),
                        [&](const LogLine& l) { return l.text == text; }) >= times)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The copy is taken under the lock, so callers can iterate without racing the collector.
  std::vector<ConsumerEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Only lines of exactly this level from the consumer's own logger are kept, in the order they
  // were logged.
  std::vector<std::string> log_texts(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    for (const auto& l : sink_->lines()) {
      if (l.level == level && l.target == "tallyglass_core::ws_consumer") out.push_back(l.text);
    }
    return out;
  }
  // Every captured line is checked, from any logger and at any level, not just the consumer's.
  void expect_secret_never_logged() {
    for (const auto& l : sink_->lines()) EXPECT_THAT(l.text, Not(HasSubstr(kSecret)));
  }
  // Attempt after attempt failed with `error`, each reported as Disconnected alone: waits for
  // `attempts` of them and stops the consumer.
  void expect_failed_attempts(std::size_t attempts, const std::string& error) {
    // At least `attempts` events are awaited before stopping. More attempts may fail before the
    // stop takes effect, so the error count below is a lower bound and every error line must
    // match.
    ASSERT_TRUE(wait_events(attempts));
    stop();
    ASSERT_TRUE(wait_finished());
    // A Connected among these would mean an attempt opened when none should.
    for (const auto& e : events()) EXPECT_TRUE(std::holds_alternative<event::Disconnected>(e));
    const auto errors = log_texts(spdlog::level::err);
    ASSERT_GE(errors.size(), attempts);
    for (const auto& e : errors) EXPECT_EQ(e, error);
  }

  // Held by shared_ptr because the shared sink list keeps a reference too. finish() swaps in a new
  // one.
  std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
  asio::io_context io_;
  std::vector<std::thread> threads_;
  // Empty means no consumer is running. finish() and the early return in it depend on that.
  std::optional<ShutdownSender> shutdown_tx_;
  // Guards events_, finished_ and channel_ended_. changed_ is notified on every change to them.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConsumerEvent> events_;
  bool finished_ = false;
  bool channel_ended_ = false;
};

// Reduces an event to a word, plus the symbol for rows and news, so whole sequences compare as
// plain strings. Alternatives not named here come out as "other".
std::string symbol_of(const ConsumerEvent& e) {
  if (auto* r = std::get_if<event::Row>(&e)) return "row " + r->row.symbol;
  if (auto* n = std::get_if<event::NewsContext>(&e)) return "news " + n->context.symbol;
  if (std::holds_alternative<event::Connected>(e)) return "connected";
  if (std::holds_alternative<event::Disconnected>(e)) return "disconnected";
  return "other";
}

std::vector<std::string> summary(const std::vector<ConsumerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(symbol_of(e));
  return out;
}

// Binds an ephemeral port and returns its number. The acceptor closes on return, so the tests
// expect a connect there to be refused.
std::uint16_t refused_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();  // closed again when `a` goes
}

TEST_F(WsConsumerTest, ConnectsAndTurnsMessagesIntoEventsWithoutLoggingTheKey) {
  WsTestServer server;
  start(server.url(std::string("/alerts?api_key=") + kSecret));
  // send_text() acts on the newest connection, so the server must have recorded one and the
  // consumer must have reported Connected before anything is sent.
  ASSERT_TRUE(wait_events(1) && server.wait_for_connections(1));
  server.send_text(kAlert);
  server.send_text(kNews);
  server.send_text(kStatusDown);  // reported, but the connection goes on
  server.send_text(kAlert);
  // Five events: Connected, then one for each of the four messages.
  ASSERT_TRUE(wait_events(5));
  EXPECT_EQ(summary(events()), (std::vector<std::string>{"connected", "row ABCD", "news WXYZ",
                                                         "disconnected", "row ABCD"}));
  // The server received the full target with the key, while the info line below shows the URL cut
  // before its query.
  EXPECT_EQ(server.connections().at(0).target, std::string("/alerts?api_key=") + kSecret);
  // ElementsAre requires exactly these two info lines: no other info line came from the consumer.
  EXPECT_THAT(log_texts(spdlog::level::info),
              testing::ElementsAre(
                  "Connecting to WebSocket: " + server.url("/alerts"),
                  "WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"));
  EXPECT_THAT(
      log_texts(spdlog::level::debug),
      testing::ElementsAre("Received NewsContext for WXYZ", "Received status: connected=false"));
  expect_secret_never_logged();
}

TEST_F(WsConsumerTest, AnswersBothPingsAndSkipsWhatItCannotUse) {
  WsTestServer server;
  start(server.url());
  ASSERT_TRUE(wait_events(1) && server.wait_for_connections(1));
  // A WebSocket ping, answered with a pong carrying the same payload. The text message right after
  // is an app-level ping, answered with a text Pong.
  server.send_ping("payload-1");
  server.send_text(R"({"type":"Ping"})");
  server.send_text("not json");
  server.send_binary("\x01\x02");
  server.send_text(kAlert);
  // Only Connected and the row: the pings, the bad JSON and the binary frame yield no event.
  ASSERT_TRUE(wait_events(2));
  // Replies go out asynchronously, so the test waits until the server has recorded both frames
  // before comparing them.
  ASSERT_TRUE(server.wait_until(
      [](const std::vector<Connection>& c) { return c[0].received.size() >= 2; }));
  EXPECT_EQ(server.connections()[0].received,
            (std::vector<ReceivedFrame>{{ReceivedFrame::Pong, "payload-1", 0},
                                        {ReceivedFrame::Text, R"({"type":"Pong"})", 0}}));
  EXPECT_EQ(summary(events()), (std::vector<std::string>{"connected", "row ABCD"}));
  auto warnings = log_texts(spdlog::level::warn);
  // The bad JSON gives the only warning. The binary frame is logged at debug level and the pings
  // at info level.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], testing::StartsWith("Failed to parse WebSocket message: "));
  EXPECT_THAT(warnings[0], testing::MatchesRegex(".* at line 1 column [0-9]+ - not json"));
  EXPECT_THAT(log_texts(spdlog::level::info), Contains("Received WS ping, sending WS pong"));
  EXPECT_THAT(log_texts(spdlog::level::info),
              Contains("Received app-level ping, sending text pong"));
  EXPECT_THAT(log_texts(spdlog::level::debug), Contains("Received binary message (ignored)"));
  // Still one connection: nothing here caused a reconnect.
  EXPECT_EQ(server.connections().size(), 1u);
}

// A connection that the server ends is reported, paused over and made again. The server's Close
// is answered with its code.
TEST_F(WsConsumerTest, ServerCloseOrDropIsReportedAndFollowedByANewAttempt) {
  struct Case {
    bool close;
    bool tls;
    std::string error;
  };
  // A Close over ws and over wss, then a bare TCP drop. Each case gives its own single error line.
  for (const Case& c : {Case{true, false, "WebSocket error: Connection closed by server"},
                        Case{true, true, "WebSocket error: Connection closed by server"},
                        Case{false, false, "WebSocket error: WebSocket stream ended"}}) {
    SCOPED_TRACE(c.error + (c.tls ? " (wss)" : " (ws)"));
    // The previous case's consumer and server are torn down first, and the first pass returns at
    // once because nothing is running.
    finish();

    WsTestServerOptions options;
    if (c.tls) options.tls = tallyglass_test::make_test_certificates();
    // Given to the consumer as an extra root; empty for ws.
    const std::string ca = c.tls ? options.tls->ca_pem : "";
    WsTestServer server(options);
    start(server.url(), ca);
    ASSERT_TRUE(wait_events(1) && server.wait_for_connections(1));
    if (c.close) {
      // Code 1001 with a reason holding quotes. The info line checked below shows the reason with
      // its quotes escaped.
      server.send_close(1001, "bye \"now\"");
    } else {
      server.drop();
    }
    // A second connection on the same server shows that the consumer reconnected after the pause.
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(wait_events(3));
    EXPECT_EQ(summary(events()),
              (std::vector<std::string>{"connected", "disconnected", "connected"}));
    // Exactly one error line: the reconnect itself logs nothing at error level.
    EXPECT_EQ(log_texts(spdlog::level::err), (std::vector<std::string>{c.error}));
    EXPECT_THAT(log_texts(spdlog::level::info), Contains("Reconnecting to WebSocket..."));
    if (c.close) {
      EXPECT_THAT(
          log_texts(spdlog::level::info),
          Contains(
              R"(Alert WS: received Close frame from server: Some(CloseFrame { code: 1001, reason: "bye \"now\"" }))"));
      // The server's record is final only once connection 0 has ended. The consumer's answer
      // carries 1001 and no reason.
      ASSERT_TRUE(server.wait_until([](const std::vector<Connection>& c) { return c[0].ended; }));
      EXPECT_EQ(server.connections()[0].received,
                (std::vector<ReceivedFrame>{{ReceivedFrame::Close, "", 1001}}));
    }
  }
}

// A proxy, or a server that half-closes, sends Close and keeps TCP open; this one also reads
// nothing, so an answer from the consumer changes nothing either.
TEST_F(WsConsumerTest, ServerCloseEndsTheConnectionAtOnceWhenTheServerHoldsItOpen) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    finish();

    const WsTestServerOptions options = never_reading(tls);
    const std::string ca = tls ? options.tls->ca_pem : "";
    WsTestServer server(options);
    start(server.url(), ca);
    ASSERT_TRUE(wait_events(1) && server.wait_for_connections(1));
    // Timed from the send. Logging the error within 1 s shows that the consumer does not wait for
    // a TCP end that this server never gives.
    const auto sent = std::chrono::steady_clock::now();
    server.send_close_and_hold(1001, "going away");
    ASSERT_TRUE(wait_log("WebSocket error: Connection closed by server"));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);

    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(wait_events(3));
    EXPECT_EQ(summary(events()),
              (std::vector<std::string>{"connected", "disconnected", "connected"}));
    // All captured lines, from any logger and at any level, in logging order.
    std::vector<std::string> lines;
    for (const auto& l : sink_->lines()) lines.push_back(l.text);
    const std::vector<std::string> in_order = {
        R"(Alert WS: received Close frame from server: Some(CloseFrame { code: 1001, reason: "going away" }))",
        "WebSocket error: Connection closed by server", "Reconnecting to WebSocket...",
        "Connecting to WebSocket: " + server.url()};
    // Each find starts where the previous line was found, so the lines must appear in this order,
    // though others may come between them.
    auto at = lines.begin();
    for (const auto& line : in_order) {
      at = std::find(at, lines.end(), line);
      ASSERT_NE(at, lines.end()) << "missing, or out of order: " << line;
    }
    // One error line, even though the consumer's own Close frame is never read by the server.
    EXPECT_EQ(log_texts(spdlog::level::err).size(), 1u);
  }
}

// A frame that the client must refuse, then silence with TCP held open: the server neither reads
// the client's Close nor ends the connection. One consumer meets one row per connection.
TEST_F(WsConsumerTest, RefusedFrameEndsTheConnectionAtOnceWhenTheServerThenFallsSilent) {
  using namespace std::string_literals;
  struct Case {
    std::string frame;
    std::string error;
  };
  // Each raw frame is paired with the text that the consumer logs after "WebSocket receive error:
  // " when it refuses that frame.
  const std::vector<Case> cases = {
      {"\x81\x02\xc3\x28"s, "The WebSocket frame payload was not valid utf8"},
      {"\xc1\x01x"s, "The WebSocket frame contained illegal reserved bits"},
      {"\x81\x81\x01\x02\x03\x04\x60"s, "The WebSocket frame was masked"},
      {"\x82\x7f\x00\x00\x00\x00\x02\x00\x00\x00"s,  // 32 MiB announced, none sent
       "The WebSocket message exceeded the locally configured limit"},
      {"\x88\x01\x03"s, "The WebSocket close frame payload size was invalid"},
      {"\x88\x02\x03\xed"s, "The WebSocket close frame reason code was invalid"},  // 1005
      {"\x88\x04\x03\xe8\xc3\x28"s, "The WebSocket close frame payload was not valid utf8"},
      {"\x89\x7e\x00\x7e"s, "The WebSocket control frame size was invalid"},
      {"\x09\x00"s, "The WebSocket control frame was fragmented"},
      {"\x80\x01x"s, "The WebSocket continuation frame was unexpected"},
      {"\x83\x00"s, "The WebSocket frame contained an illegal opcode"},
  };
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    finish();

    const WsTestServerOptions options = never_reading(tls);
    const std::string ca = tls ? options.tls->ca_pem : "";
    WsTestServer server(options);
    // A 10 ms pause, so the eleven connections follow one another quickly.
    start(server.url(), ca, 10ms);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].error);
      // Case i goes to connection i + 1. send_raw_and_hold() writes to the newest connection, so
      // that connection must exist first.
      ASSERT_TRUE(server.wait_for_connections(i + 1));
      const auto sent = std::chrono::steady_clock::now();
      server.send_raw_and_hold(cases[i].frame);
      // Expected errors pile up in case order, and the full list is compared once the loop ends.
      errors.push_back("WebSocket error: WebSocket receive error: " + cases[i].error);
      ASSERT_TRUE(wait_log(errors.back()));
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    }
    // After the last case one more connection has opened: 11 cases give 12 connections and 11 × 2
    // + 1 = 23 events.
    ASSERT_TRUE(server.wait_for_connections(cases.size() + 1));
    ASSERT_TRUE(wait_events(2 * cases.size() + 1));
    EXPECT_EQ(log_texts(spdlog::level::err), errors);
    std::vector<std::string> expected_events;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      expected_events.insert(expected_events.end(), {"connected", "disconnected"});
    }
    expected_events.push_back("connected");
    EXPECT_EQ(summary(events()), expected_events);
    const auto info = log_texts(spdlog::level::info);
    // One "Reconnecting" line per refused frame, and none for the final connection that is still
    // open.
    EXPECT_EQ(std::count(info.begin(), info.end(), "Reconnecting to WebSocket..."),
              static_cast<std::ptrdiff_t>(cases.size()));
  }
}

TEST_F(WsConsumerTest, FailedAttemptsCycleThroughDisconnected) {
  // A port with nothing listening, and an http URL. The key sits in both, so both cases also check
  // that it stays out of the logs.
  for (const auto& [url, error] :
       {std::pair{"ws://127.0.0.1:" + std::to_string(refused_port()) + "/?api_key=" + kSecret,
                  std::string("WebSocket error: Connection refused")},
        std::pair{std::string("http://127.0.0.1/?api_key=") + kSecret,
                  std::string("WebSocket error: URL error: URL scheme not supported: http")}}) {
    SCOPED_TRACE(url);
    finish();

    // A 10 ms pause lets three attempts fail within the wait.
    start(url, {}, 10ms);
    expect_failed_attempts(3, error);
    expect_secret_never_logged();
  }
}

// The resolver would wrap the port 70000 around to 4464, and the API key would go to whatever
// listens there: the port is refused as it stands, at every attempt, and nothing connects.
TEST_F(WsConsumerTest, PortAboveTheRangeIsRefusedAndNothingConnectsToAnotherPort) {
  // Over ws and wss, each with its own server on the wrapped port.
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    finish();

    WsTestServerOptions options;
    // 70000 − 65536 = 4464: the server listens where a wrapped port would land, so any connection
    // there would be recorded.
    options.port = 70000 - 65536;
    if (tls) options.tls = tallyglass_test::make_test_certificates();
    const std::string ca = tls ? options.tls->ca_pem : "";
    WsTestServer server(options);
    // The URL names port 70000 itself. Over wss the host is localhost, and over ws it is the
    // address.
    start(std::string(tls ? "wss://localhost" : "ws://127.0.0.1") + ":70000/ws?api_key=" + kSecret,
          ca, 10ms);
    expect_failed_attempts(
        3, "WebSocket error: URL error: the port 70000 is out of range: a port is at most 65535");
    // No recorded connection: no attempt reached port 4464.
    EXPECT_TRUE(server.connections().empty());
    expect_secret_never_logged();
  }
}

// Schemes are matched in any case of letters; an empty port is the scheme's default, which only
// a test run with the right to listen there can show.
TEST_F(WsConsumerTest, SchemeInAnyCaseAndAnEmptyPortConnect) {
  struct Case {
    std::string scheme;
    bool tls;
    // Ports 80 and 443 may need rights that the test run lacks.
    std::uint16_t listen;  // 0: any free port, which the URL names
  };
  for (const Case& c : {Case{"WS", false, 0}, Case{"WsS", true, 0}, Case{"ws", false, 80},
                        Case{"WSS", true, 443}}) {
    SCOPED_TRACE(c.scheme + " " + std::to_string(c.listen));
    finish();

    WsTestServerOptions options;
    options.port = c.listen;
    if (c.tls) options.tls = tallyglass_test::make_test_certificates();
    const std::string ca = c.tls ? options.tls->ca_pem : "";
    std::optional<WsTestServer> server;
    // The server's constructor throws when it cannot listen, and the case is then skipped with a
    // note on stderr instead of failing.
    try {
      server.emplace(options);
    } catch (const std::exception& e) {
      std::cerr << "skipped: cannot listen on port " << c.listen << ": " << e.what() << "\n";
      continue;
    }
    const std::string port = c.listen == 0 ? std::to_string(server->port()) : "";
    start(c.scheme + "://localhost:" + port + "/ws", ca);
    ASSERT_TRUE(wait_events(1) && server->wait_for_connections(1));
    EXPECT_EQ(summary(events()), (std::vector<std::string>{"connected"}));
    // The target carries the path alone.
    EXPECT_EQ(server->connections()[0].target, "/ws");
  }
}

// A server that answers the upgrade with an extension or a subprotocol that the client never
// offered speaks a protocol that the client does not: the opening fails like any other.
TEST_F(WsConsumerTest, HandshakeAnswerNamingWhatWasNotOfferedFailsTheOpening) {
  // One answer field per case: an extension, then a subprotocol.
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"Sec-WebSocket-Extensions", "permessage-deflate"},
        {"Sec-WebSocket-Protocol", "chat"}}) {
    SCOPED_TRACE(name);
    finish();

    WsTestServerOptions options;
    // Added to the server's 101 answer, so the HTTP upgrade itself succeeds before the consumer
    // refuses it.
    options.answer_fields = {{name, value}};
    WsTestServer server(options);
    start(server.url(), {}, 10ms);
    // Two connections on the server show that the refusal counted as a failed attempt and was
    // followed by another.
    ASSERT_TRUE(server.wait_for_connections(2));  // tried again
    expect_failed_attempts(2, "WebSocket error: The WebSocket handshake answer's " + name +
                                  " field names \"" + value + "\", which the client did not offer");
    // Connected is never logged: the refusal comes before the connection counts as open.
    for (const auto& line : log_texts(spdlog::level::info)) {
      EXPECT_THAT(line, Not(HasSubstr("WebSocket connected")));
    }
  }
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a TCP connect to it
// waits. `fillers` hold the queue.
struct FullListener {
  // Owns the listener and the filler sockets. The destructor closes the fillers first, then the
  // listener.
  int fd = -1;
  int port = 0;
  std::vector<int> fillers;
  ~FullListener() {
    for (int f : fillers) ::close(f);
    if (fd >= 0) ::close(fd);
  }
};

// Takes a listener from listen_on_loopback(0) and opens up to 8 nonblocking connects to it. It
// stops at the first one that is not writable within 200 ms, which means its connect still waits.
void fill_backlog(FullListener& l) {
  const auto listener = quillmore_common::testing::listen_on_loopback(0);
  l.fd = listener.fd;
  l.port = listener.port;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port from the helper is an int, and sockaddr_in needs it in network byte order.
  addr.sin_port = htons(static_cast<std::uint16_t>(l.port));
  for (int i = 0; i < 8; ++i) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    l.fillers.push_back(f);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{f, POLLOUT, 0};
    // poll() returns 0 on timeout, meaning no POLLOUT within 200 ms. If all 8 connect, the loop
    // ends without such a socket.
    if (::poll(&p, 1, 200) == 0) return;  // this one waits: the queue is full
  }
}

// A server that accepts TCP and never answers (a load balancer whose back end is gone): over ws the
// upgrade waits, over wss the TLS handshake; a server whose accept queue is full leaves the TCP
// connect waiting. The opening ends at its limit with the step named, and the next attempt
// follows the usual pause.
TEST_F(WsConsumerTest, OpeningThatNeverEndsFailsAtItsLimitAndIsTriedAgainAfterThePause) {
  // Passed as the opening limit. The expected error text below says "1 s" to match it.
  constexpr auto kLimit = 1s;
  struct Case {
    const char* scheme;
    bool full;  // the accept queue is full
    const char* step;
  };
  for (const Case& c :
       {Case{"ws", false, "the WebSocket handshake"}, Case{"wss", false, "the TLS handshake"},
        Case{"ws", true, "the TCP connect"}}) {
    SCOPED_TRACE(c.step);
    finish();

    FullListener listener;
    if (c.full) {
      fill_backlog(listener);
    } else {
      // A listener that nothing ever accepts from or answers on, so the upgrade or the TLS
      // handshake waits forever.
      const auto silent = quillmore_common::testing::listen_on_loopback(8);
      listener.fd = silent.fd;
      listener.port = silent.port;
    }
    ASSERT_GE(listener.fd, 0);
    const std::string url =
        std::string(c.scheme) + "://127.0.0.1:" + std::to_string(listener.port) + "/";
    // kReconnectPause is the pause, and kLimit bounds the opening. The gap between attempts is
    // checked against both below.
    start(url, {}, kReconnectPause, false, kLimit);
    const std::string error = std::string("WebSocket error: Timed out in ") + c.step +
                              ": the connection was not open after 1 s";
    ASSERT_TRUE(wait_log(error));
    // A second "Connecting" line shows that the next attempt began before the consumer was
    // stopped.
    ASSERT_TRUE(wait_log("Connecting to WebSocket: " + url, 2));
    stop();
    ASSERT_TRUE(wait_finished());

    // Only the consumer's lines are kept, so the indexes below count its steps alone.
    std::vector<LogLine> lines;
    for (const auto& l : sink_->lines())
      if (l.target == "tallyglass_core::ws_consumer") lines.push_back(l);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Connecting to WebSocket: " + url);
    EXPECT_EQ(lines[1].text, error);
    EXPECT_EQ(lines[2].text, "Reconnecting to WebSocket...");
    EXPECT_EQ(lines[3].text, "Connecting to WebSocket: " + url);
    // Connecting to error takes at least the limit and less than the limit plus 5 s: the limit,
    // not some other timer, ended the opening.
    EXPECT_GE(lines[1].time - lines[0].time, kLimit);
    EXPECT_LT(lines[1].time - lines[0].time, kLimit + 5s);  // the opening ended
    // Error to next attempt takes at least the pause.
    EXPECT_GE(lines[3].time - lines[1].time, kReconnectPause);
    // One Disconnected only: the second attempt was stopped while still opening, and that adds no
    // event.
    EXPECT_EQ(summary(events()), (std::vector<std::string>{"disconnected"}));
  }
}

// A quit while the server keeps the opening waiting ends the run at once, with one line.
TEST_F(WsConsumerTest, ShutdownDuringTheOpeningEndsTheRunAtOnce) {
  // Nothing here ever accepts from or answers on this listener, so the opening can end only by
  // shutdown.
  const auto silent = quillmore_common::testing::listen_on_loopback(8);
  ASSERT_GE(silent.fd, 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(silent.port) + "/";
  start(url);
  ASSERT_TRUE(wait_log("Connecting to WebSocket: " + url));
  // Gives the consumer time to get into the upgrade's wait before the stop.
  std::this_thread::sleep_for(100ms);  // into the upgrade's wait
  const auto asked = std::chrono::steady_clock::now();
  stop();
  ASSERT_TRUE(wait_finished());
  // Measured from the request: the opening's own limit plays no part in this end.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  ::close(silent.fd);
  // Exactly these two info lines: no error, no reconnect, and no connected line.
  EXPECT_EQ(log_texts(spdlog::level::info),
            (std::vector<std::string>{"Connecting to WebSocket: " + url,
                                      "Shutdown requested, stopping WebSocket consumer"}));
  EXPECT_TRUE(log_texts(spdlog::level::err).empty());
  // No event at all: a shutdown during the opening reports no Disconnected.
  EXPECT_TRUE(events().empty());
}

TEST_F(WsConsumerTest, ShutdownWhileConnectedSendsAnEmptyCloseFrameAndNothingElse) {
  WsTestServer server;
  start(server.url());
  ASSERT_TRUE(wait_events(1) && server.wait_for_connections(1));
  stop();
  ASSERT_TRUE(wait_finished());
  ASSERT_TRUE(
      server.wait_until([](const std::vector<Connection>& c) { return !c[0].received.empty(); }));
  EXPECT_EQ(server.connections()[0].received,
            (std::vector<ReceivedFrame>{{ReceivedFrame::Close, "", 0}}));  // no code, no reason
  EXPECT_EQ(summary(events()), (std::vector<std::string>{"connected"}));
  // The last info line of the run; the closing adds nothing after it.
  EXPECT_EQ(log_texts(spdlog::level::info).back(), "Shutdown signal received, closing WebSocket");
  EXPECT_TRUE(log_texts(spdlog::level::err).empty());
  // One connection: the shutdown did not lead to another attempt.
  EXPECT_EQ(server.connections().size(), 1u);
}

// The Close frame leaves, and the consumer ends without the answer that this server never sends.
TEST_F(WsConsumerTest, ShutdownDoesNotWaitForAServerThatNeverAnswers) {
  WsTestServerOptions options;
  options.never_read = true;
  WsTestServer server(options);
  start(server.url());
  ASSERT_TRUE(wait_events(1) && server.wait_for_connections(1));
  stop();
  // Must finish within the 20 s wait although the server never answers the Close frame.
  EXPECT_TRUE(wait_finished());
}

TEST_F(WsConsumerTest, ShutdownEndsThePauseAtOnce) {
  // A one-hour pause: only the shutdown can end it within the 20 s wait.
  start("ws://127.0.0.1:" + std::to_string(refused_port()) + "/", {}, std::chrono::hours(1));
  ASSERT_TRUE(wait_events(1));
  // The error line comes before the pause begins, so the stop below lands during the pause.
  ASSERT_TRUE(wait_log("WebSocket error: Connection refused"));
  stop();
  ASSERT_TRUE(wait_finished());
  // No "Reconnecting" line: the shutdown ended the pause, not the pause running out.
  EXPECT_THAT(log_texts(spdlog::level::info), Not(Contains("Reconnecting to WebSocket...")));
  // The one Disconnected from the refused attempt.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(WsConsumerTest, SignalAlreadySetStopsBeforeConnecting) {
  WsTestServer server;
  // The shutdown is raised before the consumer is created.
  start(server.url(), {}, 200ms, /*stop_at_once=*/true);
  ASSERT_TRUE(wait_finished());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log_texts(spdlog::level::info),
            (std::vector<std::string>{"Shutdown requested, stopping WebSocket consumer"}));
  // No recorded connection: the run ended before any attempt.
  EXPECT_TRUE(server.connections().empty());
}

TEST_F(WsConsumerTest, SecureConnectionTrustsTheGivenAuthority) {
  WsTestServerOptions options;
  options.tls = tallyglass_test::make_test_certificates();
  const std::string ca = options.tls->ca_pem;
  WsTestServer server(options);
  start(server.url(std::string("/ws?api_key=") + kSecret), ca);
  ASSERT_TRUE(wait_events(1) && server.wait_for_connections(1));
  server.send_text(kAlert);
  // A ping over TLS, answered like one over ws.
  server.send_ping("tls");
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(summary(events()), (std::vector<std::string>{"connected", "row ABCD"}));
  ASSERT_TRUE(
      server.wait_until([](const std::vector<Connection>& c) { return !c[0].received.empty(); }));
  // The pong comes first. The stop below then adds the Close frame.
  EXPECT_EQ(server.connections()[0].received[0], (ReceivedFrame{ReceivedFrame::Pong, "tls", 0}));
  stop();
  ASSERT_TRUE(wait_finished());
  ASSERT_TRUE(server.wait_until(
      [](const std::vector<Connection>& c) { return c[0].received.size() >= 2; }));
  // The second frame is an empty Close: no code and no reason, as over ws.
  EXPECT_EQ(server.connections()[0].received[1], (ReceivedFrame{ReceivedFrame::Close, "", 0}));
  expect_secret_never_logged();
}

TEST_F(WsConsumerTest, UntrustedCertificateFailsAndIsRetried) {
  WsTestServerOptions options;
  options.tls = tallyglass_test::make_test_certificates();
  WsTestServer server(options);
  // No extra roots, so the test authority is unknown to the consumer.
  start(server.url(std::string("/?api_key=") + kSecret), {}, 10ms);  // the public roots only
  // Two events, both from failed attempts: the verify failure recurs on every attempt.
  ASSERT_TRUE(wait_events(2));
  for (const auto& e : events()) EXPECT_TRUE(std::holds_alternative<event::Disconnected>(e));
  auto errors = log_texts(spdlog::level::err);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            "WebSocket error: certificate verify failed: unable to get local issuer "
            "certificate");
  // No connection is recorded, which the test takes to mean that the request line with the key
  // never reached the server.
  EXPECT_TRUE(server.connections().empty());
  expect_secret_never_logged();
}

// The server's certificate must be valid now and carry the URL's host, be it a name or an
// address; a refusal says which of them failed.
TEST_F(WsConsumerTest, SecureConnectionChecksTheCertificateAndSaysWhy) {
  using tallyglass_test::Validity;
  struct Case {
    std::string certified;  // the certificate's names
    Validity validity;
    std::string host;   // the URL's
    std::string error;  // the ERROR line; empty: trusted
  };
  for (const Case& c : {
           // Host match, address against a DNS-only name, name against a certificate whose DNS
           // name differs, and an expired certificate.
           Case{"DNS:localhost", Validity::Current, "localhost", ""},
           Case{"DNS:localhost", Validity::Current, "127.0.0.1",
                "WebSocket error: certificate verify failed: IP address mismatch"},
           Case{"DNS:alerts.example,IP:127.0.0.1", Validity::Current, "localhost",
                "WebSocket error: certificate verify failed: hostname mismatch"},
           Case{"DNS:localhost", Validity::Expired, "localhost",
                "WebSocket error: certificate verify failed: certificate has expired"},
       }) {
    SCOPED_TRACE(c.certified + " for " + c.host);
    finish();

    WsTestServerOptions options;
    options.tls = tallyglass_test::make_test_certificates(c.certified, c.validity);
    const std::string ca = options.tls->ca_pem;
    WsTestServer server(options);
    // The URL is built from the case's host, so the same server port is reached by name or by
    // address.
    start("wss://" + c.host + ":" + std::to_string(server.port()) + "/", ca, 10ms);
    // The first event decides the case: Connected when trusted, Disconnected with the error line
    // otherwise.
    ASSERT_TRUE(wait_events(1));
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<event::Connected>(events()[0]));
    } else {
      EXPECT_TRUE(std::holds_alternative<event::Disconnected>(events()[0]));
      ASSERT_FALSE(log_texts(spdlog::level::err).empty());
      EXPECT_EQ(log_texts(spdlog::level::err)[0], c.error);
      EXPECT_TRUE(server.connections().empty());
    }
  }
}

// Whatever the machine's configuration permits: here one that allows TLS 1.0 and 1.1.
TEST_F(WsConsumerTest, ServerThatOffersOnlyAProtocolBelowTls12IsRefused) {
  // Held for the whole test, around both blocks.
  tallyglass_test::LenientOpenSslConfig lenient;
  {
    SCOPED_TRACE("a server that knows the versions offered and shares none");
    WsTestServerOptions options;
    options.tls = tallyglass_test::make_test_certificates();
    // The server offers nothing above TLS 1.1, so it and the consumer share no version.
    options.max_tls_version = TLS1_1_VERSION;
    const std::string ca = options.tls->ca_pem;
    WsTestServer server(options);
    start(server.url(), ca, 10ms);
    ASSERT_TRUE(wait_events(1));
    EXPECT_TRUE(std::holds_alternative<event::Disconnected>(events()[0]));
    ASSERT_FALSE(log_texts(spdlog::level::err).empty());
    EXPECT_EQ(log_texts(spdlog::level::err)[0],
              "WebSocket error: the server offers only protocols below TLS 1.2; TLS 1.2 or later "
              "is required");
    // The handshake failed before any upgrade, so the server recorded nothing.
    EXPECT_TRUE(server.connections().empty());
    finish();
  }
  {
    SCOPED_TRACE("a server that answers with its own version");
    // From legacy_tls.hpp. The expected error names TLSv1.1 as the version this peer answers with.
    tallyglass_test::LegacyHelloPeer peer;
    // No authority is passed: the expected error is about the version, not the certificate.
    start("wss://127.0.0.1:" + std::to_string(peer.port()) + "/", {}, 10ms);
    ASSERT_TRUE(wait_events(1));
    ASSERT_FALSE(log_texts(spdlog::level::err).empty());
    EXPECT_EQ(log_texts(spdlog::level::err)[0],
              "WebSocket error: the server offers only TLSv1.1; TLS 1.2 or later is required");
    finish();
  }
}

// Neither the query, where the API key travels, nor a password in the user information.
TEST(LoggableUrl, CutsBeforeTheFirstQuestionMarkAndMasksThePassword) {
  // Everything from the first '?' on is cut, including the second '?' inside the query.
  EXPECT_EQ(loggable_url("wss://h:1/p?api_key=x?y"), "wss://h:1/p");
  EXPECT_EQ(loggable_url("ws://h/p"), "ws://h/p");
  // The password between ':' and '@' is replaced by three asterisks, while the user and the host
  // stay.
  EXPECT_EQ(loggable_url("ws://trader:Pw0rd8812@host/api/ws/alerts"),
            "ws://trader:***@host/api/ws/alerts");
  EXPECT_EQ(loggable_url("ws://trader:Pw0rd8812@host:81/a?api_key=k"), "ws://trader:***@host:81/a");
  // The password ends at the last '@' before the path, whatever it holds.
  EXPECT_EQ(loggable_url("ws://u:p?w@x@h/a"), "ws://u:***@h/a");
  // User information without a ':' has no password and is left unchanged.
  EXPECT_EQ(loggable_url("ws://trader@h/a"), "ws://trader@h/a");
}

}  // namespace
}  // namespace tallyglass_core
