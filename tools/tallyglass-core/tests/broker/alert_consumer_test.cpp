// The AMQP alert consumer against the loopback broker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "broker_relay.hpp"
#include "consumer_fixture.hpp"
#include "quillmore_common/evaluated_alert.hpp"
#include "sample_alerts.hpp"

namespace tallyglass_test {
namespace {

namespace asio = boost::asio;
namespace event = tallyglass_core::event;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Only some kinds of event, in order.
template <class Kind>
std::vector<Kind> only(const std::vector<tallyglass_core::ConsumerEvent>& events) {
  std::vector<Kind> out;
  for (const auto& e : events)
    if (const auto* k = std::get_if<Kind>(&e)) out.push_back(*k);
  return out;
}

// The test broker's credentials on another port: a relay's, or a broker of the test's own.
std::string url_on(int port) {
  return "amqp://guest:guest@127.0.0.1:" + std::to_string(port);
}

using AlertConsumerTest = ConsumerFixture;

TEST_F(AlertConsumerTest, AlertsArriveInOrderAndAreAcknowledgedAfterTheirEvent) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();

  std::vector<quillmore_common::EvaluatedAlert> sent;
  for (std::uint64_t n = 0; n < 12; ++n) {
    const std::string body = sample_evaluated_alert(n, now_seconds());
    auto alert = quillmore_common::parse_evaluated_alert(body);
    ASSERT_TRUE(alert) << alert.error().display();
    sent.push_back(*alert);
    BrokerAdmin::publish(kExchange, body);
  }
  ASSERT_TRUE(wait_for_count<event::Evaluated>(sent.size())) << described_events();

  ASSERT_TRUE(stop());
  const auto events = this->events();
  ASSERT_EQ(events.size(), sent.size() + 1) << described_events();  // no Disconnected at shutdown
  EXPECT_TRUE(std::holds_alternative<event::Connected>(events.front()));
  const auto evaluated = only<event::Evaluated>(events);
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(evaluated[i].alert, sent[i]) << "alert " << i;

  // The consuming channel is gone; anything left unacknowledged would be back in the queue (or,
  // once expired, in the dead-letter queue).
  ASSERT_TRUE(wait_for_consumers(0));
  EXPECT_EQ(BrokerAdmin::queue_counts(queue())->messages, 0u);
  EXPECT_EQ(BrokerAdmin::queue_counts(dlq())->messages, 0u);

  EXPECT_THAT(
      texts(logs_.lines_of(kConsumerTarget)),
      ElementsAre("Consuming from queue: " + queue(),
                  "Started periodic binding maintenance task (every 5 minutes)",
                  "Connected to RabbitMQ, consuming from " + queue(), "Shutdown signal received"));
  EXPECT_EQ(logs_.count(kBrokerTarget,
                        fmt::format("Started consuming from queue: {} (prefetch: 10)", queue())),
            1u);
}

TEST_F(AlertConsumerTest, UndecodableBodiesAreLoggedRejectedAndDeadLettered) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();

  std::string bad_enum = sample_evaluated_alert(3, now_seconds());
  bad_enum.replace(bad_enum.find(R"("recommendation":")") + 18, 0, "NOT_");
  std::string missing_key = sample_evaluated_alert(4, now_seconds());
  const auto symbol_at = missing_key.find(R"("symbol":")");
  missing_key.erase(symbol_at, missing_key.find('"', symbol_at + 10) + 2 - symbol_at);
  const std::vector<std::string> bad = {"{\"recommendation\": TAKE}", bad_enum, missing_key,
                                        malformed_body(7)};
  for (const auto& body : bad) {
    ASSERT_FALSE(quillmore_common::parse_evaluated_alert(body)) << body;
    BrokerAdmin::publish(kExchange, body);
  }
  const std::string good = sample_evaluated_alert(5, now_seconds());
  BrokerAdmin::publish(kExchange, good);

  ASSERT_TRUE(wait_for_count<event::Evaluated>(1)) << described_events();
  // Rejected without requeueing: the broker moves each body to the dead-letter queue.
  std::vector<std::string> dead;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (dead.size() < bad.size() && std::chrono::steady_clock::now() < until) {
    auto more = BrokerAdmin::drain(dlq());
    dead.insert(dead.end(), more.begin(), more.end());
    if (dead.size() < bad.size()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(dead, bad);

  ASSERT_TRUE(stop());
  const auto events = this->events();
  ASSERT_EQ(events.size(), 2u) << described_events();
  EXPECT_EQ(std::get<event::Evaluated>(events[1]).alert,
            *quillmore_common::parse_evaluated_alert(good));

  std::vector<std::string> expected_errors;
  for (const auto& body : bad)
    expected_errors.push_back("Failed to parse evaluated alert: " +
                              quillmore_common::parse_evaluated_alert(body).error().display());
  std::vector<std::string> errors;
  for (const auto& l : logs_.lines_of(kConsumerTarget))
    if (l.level == spdlog::level::err) errors.push_back(l.text);
  EXPECT_EQ(errors, expected_errors);
  EXPECT_EQ(BrokerAdmin::queue_counts(queue())->messages, 0u);
}

// A consumption that the broker ends: Disconnected, the pause, and consumption again from the same
// queue, without any step of the set-up being repeated.
TEST_F(AlertConsumerTest, ConsumesAgainFromTheSameQueueAfterTheBrokerClosedTheConnection) {
  ASSERT_NO_FATAL_FAILURE(start({.reconnect_pause = 200ms}));
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();
  const auto setup_lines = logs_.lines_of(kBrokerTarget);

  ASSERT_EQ(rabbitmqctl("close_all_connections --global \"test: connection lost\""), 0);
  ASSERT_TRUE(wait_for_count<event::Connected>(2)) << described_events();
  const std::string body = sample_evaluated_alert(9, now_seconds());
  BrokerAdmin::publish(kExchange, body);
  ASSERT_TRUE(wait_for_count<event::Evaluated>(1)) << described_events();
  ASSERT_TRUE(stop());

  // Connected, then ErrorMessage only when the stream reported an error, then Disconnected.
  auto events = this->events();
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(describe(e).substr(0, describe(e).find('(')));
  const auto consumer_lines = texts(logs_.lines_of(kConsumerTarget));
  const bool stream_error =
      std::any_of(consumer_lines.begin(), consumer_lines.end(),
                  [](const std::string& t) { return t.starts_with("Consumer error: "); });
  if (stream_error) {
    EXPECT_THAT(kinds,
                ElementsAre("Connected", "ErrorMessage", "Disconnected", "Connected", "Evaluated"));
    EXPECT_EQ(consumer_lines[3],
              "Consumer error: " + std::get<event::ErrorMessage>(events[1]).text);
  } else {
    EXPECT_THAT(kinds, ElementsAre("Connected", "Disconnected", "Connected", "Evaluated"));
    EXPECT_EQ(consumer_lines[3], "Consumer stream ended");
  }
  EXPECT_THAT(
      std::vector(consumer_lines.begin() + 4, consumer_lines.end()),
      ElementsAre("Reconnecting to RabbitMQ...", "Connected to RabbitMQ, consuming from " + queue(),
                  "Shutdown signal received"));
  EXPECT_EQ(std::get<event::Evaluated>(events.back()).alert,
            *quillmore_common::parse_evaluated_alert(body));

  // The set-up ran once: no broker line of it came again; the consume start did.
  for (const auto& line : setup_lines) {
    if (line.text.starts_with("Started consuming from queue: ")) continue;
    if (line.text.starts_with("Verified binding")) continue;  // the maintenance's first check
    const auto before = std::count(setup_lines.begin(), setup_lines.end(), line);
    EXPECT_EQ(logs_.count(kBrokerTarget, line.text), static_cast<std::size_t>(before)) << line.text;
  }
  EXPECT_EQ(logs_.count(kBrokerTarget,
                        fmt::format("Started consuming from queue: {} (prefetch: 10)", queue())),
            2u);
  EXPECT_EQ(logs_.count(kConsumerTarget, "Consuming from queue: " + queue()), 1u);
  EXPECT_EQ(
      logs_.count(kConsumerTarget, "Started periodic binding maintenance task (every 5 minutes)"),
      1u);
}

// Starts the broker again when a test leaves it down, whatever ends the test.
struct BrokerBackUp {
  ~BrokerBackUp() { rabbitmq_script("start"); }
};

// The INFO lines of the broker module from line `from` on, without the pool's reconnection.
std::vector<std::string> broker_info_since(const LogCapture& logs, std::size_t from) {
  std::vector<std::string> out;
  const auto lines = logs.lines();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].target == kBrokerTarget && lines[i].level == spdlog::level::info &&
        lines[i].text != "Successfully reconnected to RabbitMQ")
      out.push_back(lines[i].text);
  return out;
}

// A broker restart takes the queue with it (it is not durable). The next consume start finds it
// missing, declares it again under the same name with its dead-letter queue and binds it, with
// the set-up's own lines, and consumes: alerts published after the restart arrive. Choosing the
// queue and starting the maintenance stay once per run.
TEST_F(AlertConsumerTest, QueueLostInABrokerRestartIsDeclaredAgainAndAlertsArrive) {
  ASSERT_NO_FATAL_FAILURE(start({.reconnect_pause = 500ms}));
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();
  const std::size_t mark = logs_.lines().size();

  BrokerBackUp back_up;
  ASSERT_EQ(rabbitmq_script("stop"), 0);
  ASSERT_EQ(rabbitmq_script("start"), 0);
  ASSERT_TRUE(wait_for_count<event::Connected>(2, 60s)) << described_events();
  const std::string body = sample_evaluated_alert(21, now_seconds());
  BrokerAdmin::publish(kExchange, body);
  ASSERT_TRUE(wait_for_count<event::Evaluated>(1)) << described_events();
  ASSERT_TRUE(stop());

  const auto events = this->events();
  EXPECT_EQ(count<event::Connected>(events), 2u) << described_events();
  EXPECT_EQ(std::get<event::Evaluated>(events.back()).alert,
            *quillmore_common::parse_evaluated_alert(body));
  EXPECT_THAT(broker_info_since(logs_, mark),
              ElementsAre(fmt::format("Declared queue: {} (message TTL: 5000ms)", queue()),
                          fmt::format("Declared DLQ: {} (TTL: 60000ms)", dlq()),
                          fmt::format("Declared fanout exchange: {}", kExchange),
                          fmt::format("Bound queue {} to exchange {}", queue(), kExchange),
                          fmt::format("Started consuming from queue: {} (prefetch: 10)", queue())));
  EXPECT_EQ(logs_.count(kConsumerTarget, "Consuming from queue: " + queue()), 1u);
  EXPECT_EQ(
      logs_.count(kConsumerTarget, "Started periodic binding maintenance task (every 5 minutes)"),
      1u);
  EXPECT_EQ(logs_.count(kConsumerTarget, "Connected to RabbitMQ, consuming from " + queue()), 2u);
}

// The queue deleted under the consumer, which then waits out a long pause: the maintenance finds
// the queue missing and declares it again with its dead-letter queue and binds it, so alerts are
// kept for the consumer meanwhile.
TEST_F(AlertConsumerTest, MaintenanceDeclaresALostQueueAgain) {
  ASSERT_NO_FATAL_FAILURE(start({.reconnect_pause = 10min, .maintenance_period = 300ms}));
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();
  const std::size_t mark = logs_.lines().size();
  BrokerAdmin::delete_queue(dlq());
  BrokerAdmin::delete_queue(queue());  // the broker cancels the consumer: into the pause
  ASSERT_TRUE(wait_for_count<event::Disconnected>(1)) << described_events();

  const std::string bound = fmt::format("Bound queue {} to exchange {}", queue(), kExchange);
  ASSERT_TRUE(logs_.wait_for([&](const std::vector<LogLine>& lines) {
    return std::any_of(lines.begin() + static_cast<long>(mark), lines.end(),
                       [&](const LogLine& l) { return l.text == bound; });
  }));
  const auto repair = broker_info_since(logs_, mark);
  ASSERT_GE(repair.size(), 4u);
  EXPECT_THAT(std::vector(repair.begin(), repair.begin() + 4),
              ElementsAre(fmt::format("Declared queue: {} (message TTL: 5000ms)", queue()),
                          fmt::format("Declared DLQ: {} (TTL: 60000ms)", dlq()),
                          fmt::format("Declared fanout exchange: {}", kExchange), bound));
  BrokerAdmin::publish(kExchange, sample_evaluated_alert(22, now_seconds()));
  const auto kept = BrokerAdmin::queue_counts(queue());
  const auto dead = BrokerAdmin::queue_counts(dlq());
  ASSERT_TRUE(kept && dead);
  EXPECT_EQ(kept->messages + dead->messages, 1u);  // the queue's TTL may just have run out

  ASSERT_TRUE(stop());
  for (const auto& l : logs_.lines_of(kConsumerTarget))
    EXPECT_FALSE(l.text.starts_with("Failed to verify binding")) << l.text;
  EXPECT_EQ(count<event::Connected>(events()), 1u) << described_events();
}

TEST_F(AlertConsumerTest, ShutdownDuringThePauseEndsItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start({.reconnect_pause = 10min}));
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();
  ASSERT_EQ(rabbitmqctl("close_all_connections --global \"test: into the pause\""), 0);
  ASSERT_TRUE(wait_for_count<event::Disconnected>(1)) << described_events();

  set_shutdown();
  auto result = result_within(20s);  // far inside the pause
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(logs_.count(kConsumerTarget, "Reconnecting to RabbitMQ..."), 0u);
  EXPECT_EQ(logs_.count(kConsumerTarget, "Shutdown requested, stopping consumer"), 0u);
  EXPECT_TRUE(std::holds_alternative<event::Disconnected>(events().back())) << described_events();
}

// The broker goes away and its address then accepts TCP but never speaks: the reconnect waits in
// the handshake, and a stop ends the run at once, far inside the handshake's own limit.
TEST_F(AlertConsumerTest, ShutdownDuringTheReconnectsHandshakeEndsTheRunAtOnce) {
  BrokerRelay relay(broker_port());
  ASSERT_NO_FATAL_FAILURE(
      start({.reconnect_pause = 100ms}, kExchange, false, url_on(relay.port())));
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();
  relay.drop();
  ASSERT_TRUE(wait_for_count<event::Disconnected>(1)) << described_events();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (relay.accepted() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(relay.accepted(), 2);

  set_shutdown();
  auto result = result_within(5s);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(logs_.count(kConsumerTarget, "Shutdown requested, stopping consumer"), 1u);
  EXPECT_EQ(only<event::Connected>(events()).size(), 1u) << described_events();
}

// A network that resets the connection under the consumer: the system's words for it, then the
// pause and consumption again.
TEST_F(AlertConsumerTest, AResetConnectionSaysSoAndIsConsumedAgain) {
  BrokerRelay relay(broker_port());
  ASSERT_NO_FATAL_FAILURE(
      start({.reconnect_pause = 200ms}, kExchange, false, url_on(relay.port())));
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();
  // The maintenance's first check, run at once, is let through first: under load it could
  // otherwise meet the reset and log a failure of its own among the lines compared below.
  ASSERT_TRUE(logs_.wait_for([](const std::vector<LogLine>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const auto& l) { return l.text.starts_with("Verified binding"); });
  }));
  relay.reset();
  ASSERT_TRUE(wait_for_count<event::Connected>(2)) << described_events();
  ASSERT_TRUE(stop());

  const std::string reset = "connection lost: Connection reset by peer";
  std::vector<std::string> described;
  for (const auto& e : events()) described.push_back(describe(e));
  EXPECT_THAT(described,
              ElementsAre("Connected", "ErrorMessage(" + reset + ")", "Disconnected", "Connected"));
  const auto lines = texts(logs_.lines_of(kConsumerTarget));
  const auto error = std::find(lines.begin(), lines.end(), "Consumer error: " + reset);
  ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_THAT(
      std::vector(error + 1, lines.end()),
      ElementsAre("Reconnecting to RabbitMQ...", "Connected to RabbitMQ, consuming from " + queue(),
                  "Shutdown signal received"));
}

// Stops the test's own broker whatever ends the test.
struct OwnBroker {
  int port = 0;
  ~OwnBroker() {
    if (port != 0) rabbitmq_script("stop", port);
  }
};

// RabbitMQ stopped gracefully while the consumer consumes sends connection.close with
// CONNECTION_FORCED and then closes its socket, which often resets the connection under the
// client's answer. The broker's reason is what the consumer reports, every time. A broker of the
// test's own, on a port of its own, so that the other tests keep theirs.
TEST_F(AlertConsumerTest, AGracefulBrokerStopIsReportedWithTheBrokersReasonEveryTime) {
  OwnBroker own;
  for (int port = 5740; port < 5750 && own.port == 0; ++port)
    if (rabbitmq_script("check", port) == 0) own.port = port;
  ASSERT_NE(own.port, 0) << "no free port for a broker of the test's own";
  ASSERT_EQ(rabbitmq_script("start", own.port), 0);
  ASSERT_NO_FATAL_FAILURE(start({.reconnect_pause = 500ms}, kExchange, false, url_on(own.port)));

  const std::string forced =
      "Consumer error: the broker closed the connection: CONNECTION_FORCED - broker forced "
      "connection closure with reason 'shutdown'";
  constexpr std::size_t kStops = 3;
  for (std::size_t i = 1; i <= kStops; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(wait_for_count<event::Connected>(i, 60s)) << described_events();
    ASSERT_EQ(rabbitmq_script("stop", own.port), 0);
    ASSERT_TRUE(logs_.wait_for([&](const std::vector<LogLine>& lines) {
      return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
               return l.text.starts_with("Consumer error: ") || l.text == "Consumer stream ended";
             })) >= i;
    }));
    ASSERT_EQ(rabbitmq_script("start", own.port), 0);
  }
  ASSERT_TRUE(wait_for_count<event::Connected>(kStops + 1, 60s)) << described_events();
  ASSERT_TRUE(stop());

  std::vector<std::string> ends;
  for (const auto& line : texts(logs_.lines_of(kConsumerTarget)))
    if (line.starts_with("Consumer error: ") || line == "Consumer stream ended")
      ends.push_back(line);
  EXPECT_EQ(ends, std::vector<std::string>(kStops, forced));
}

// The run looks at the signal before it sets its queue up.
TEST_F(AlertConsumerTest, ShutdownSetBeforeTheRunStopsItBeforeTheSetUp) {
  ASSERT_NO_FATAL_FAILURE(start({}, kExchange, /*shutdown_first=*/true));
  auto result = result_within(20s);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_TRUE(events().empty()) << described_events();
  EXPECT_THAT(texts(logs_.lines_of(kConsumerTarget)),
              ElementsAre("Shutdown requested, stopping consumer"));
  EXPECT_FALSE(BrokerAdmin::queue_counts(queue()).has_value()) << "no queue declared";
}

// The broker stops answering at the set-up's first exchange.declare, after the channels opened:
// a stop ends the run at once, with no event and no set-up of its own.
TEST_F(AlertConsumerTest, ShutdownDuringAStalledSetUpEndsTheRunAtOnce) {
  BrokerRelay relay(broker_port(), /*stall_at_declare=*/true);
  ASSERT_NO_FATAL_FAILURE(start({}, kExchange, false, url_on(relay.port())));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!relay.stalled() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(relay.stalled());

  set_shutdown();
  auto result = result_within(5s);  // far inside the heartbeat's limit, which would end it else
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_TRUE(events().empty()) << described_events();
  EXPECT_THAT(texts(logs_.lines_of(kConsumerTarget)),
              ElementsAre("Shutdown requested, stopping consumer"));
}

TEST_F(AlertConsumerTest, MaintenanceRepairsADeletedExchange) {
  ASSERT_NO_FATAL_FAILURE(start({.maintenance_period = 300ms}));
  ASSERT_TRUE(wait_for_count<event::Connected>(1)) << described_events();
  const std::string verified =
      fmt::format("Verified binding: queue {} -> exchange {}", queue(), kExchange);
  // The first check runs at once, the next ones every period.
  ASSERT_TRUE(logs_.wait_for([&](const std::vector<LogLine>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const LogLine& l) { return l.text == verified; }) >= 3;
  }));

  const std::size_t before = logs_.lines().size();
  BrokerAdmin::delete_exchange(kExchange);  // takes the binding with it
  const std::vector<std::string> repair = {
      fmt::format("Exchange {} not found while binding queue {}, re-creating exchange", kExchange,
                  queue()),
      fmt::format("Declared fanout exchange: {}", kExchange),
      fmt::format("Re-established binding: queue {} -> exchange {}", queue(), kExchange)};
  ASSERT_TRUE(logs_.wait_for([&](const std::vector<LogLine>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& l) { return l.text == repair[2]; });
  }));
  // The repair, line by line. A busy broker may still refuse the bind right after the new
  // declaration; that check then warns and the next one repairs.
  const auto lines = logs_.lines();
  std::vector<std::string> seen;
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (lines[i].target == kBrokerTarget && lines[i].level == spdlog::level::info)
      seen.push_back(lines[i].text);
    if (lines[i].target == kConsumerTarget && lines[i].level == spdlog::level::warn) {
      EXPECT_THAT(lines[i].text, HasSubstr("after re-creating: "));
    }
    if (lines[i].text == repair[2]) break;
  }
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector(seen.end() - 3, seen.end()), repair);
  for (std::size_t i = 0; i + 3 < seen.size(); ++i) EXPECT_EQ(seen[i], repair[i % 2]);

  // Alerts reach the queue again.
  const std::string body = sample_evaluated_alert(11, now_seconds());
  BrokerAdmin::publish(kExchange, body);
  ASSERT_TRUE(wait_for_count<event::Evaluated>(1)) << described_events();
  EXPECT_EQ(logs_.count(kConsumerTarget, "Consuming from queue: " + queue()), 1u);
}

TEST(AlertConsumerErrors, AnUnreachableBrokerFailsTheCreation) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread worker([&] { io.run(); });
  using Created = std::expected<tallyglass_core::AlertConsumer, tallyglass_core::Error>;
  auto future = asio::co_spawn(
      io,
      []() -> asio::awaitable<std::optional<Created>> {
        // Port 1 on loopback: nothing listens. Literal arguments, as the program passes them.
        co_return co_await tallyglass_core::AlertConsumer::create(
            "amqp://guest:guest@127.0.0.1:1/%2f", "quillmore.alerts.evaluated", "terminal", 10);
      },
      asio::use_future);
  auto created = std::move(*future.get());
  work.reset();
  worker.join();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Failed to create RabbitMQ pool");
  ASSERT_EQ(created.error().causes().size(), 1u);
  EXPECT_THAT(created.error().causes()[0], StartsWith("RabbitMQ error: Failed to connect: "));
}

// An exchange outside the whitelist: run ends at once, with no event, and says why in the log.
TEST_F(AlertConsumerTest, SetUpFailureEndsTheRunWithoutEvents) {
  ASSERT_NO_FATAL_FAILURE(start({}, "quillmore.alerts.unknown"));
  auto result = result_within(20s);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "Failed to setup fanout consumer queue");
  ASSERT_EQ(result->error().causes().size(), 1u);
  EXPECT_THAT(
      result->error().causes()[0],
      StartsWith("RabbitMQ error: Unknown exchange 'quillmore.alerts.unknown'. Exchange must be "
                 "declared in KNOWN_EXCHANGES whitelist"));
  EXPECT_TRUE(events().empty()) << described_events();
  const auto lines = logs_.lines_of(kConsumerTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].text, "Failed to setup fanout consumer queue: " + result->error().causes()[0]);
  BrokerAdmin::delete_exchange("quillmore.alerts.unknown");
}

}  // namespace
}  // namespace tallyglass_test
