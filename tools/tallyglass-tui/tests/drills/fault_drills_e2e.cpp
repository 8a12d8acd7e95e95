// Fault drills: the whole program in a real terminal while its source fails under it. The broker
// closes the connection again and again, the broker restarts, the WebSocket server dies and comes
// back, and a flood of frames of which a third are malformed. Each drill prints its figures.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "sample_alerts.hpp"
#include "ws_test_server.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kExchange = "quillmore.alerts.evaluated";
constexpr const char* kQueue = "quillmore.alerts.evaluated.tallyglass-terminal";
constexpr const char* kDeadLetterQueue = "quillmore.alerts.evaluated.tallyglass-terminal.dlq";

int broker_port() {
  const char* port = std::getenv("TALLYGLASS_RABBITMQ_PORT");
  return port != nullptr && *port != '\0' ? std::atoi(port) : 5672;
}

std::string broker_url() {
  return "amqp://guest:guest@127.0.0.1:" + std::to_string(broker_port()) + "/%2f";
}

std::string rabbitmq(const std::string& args) {
  return run_command(std::string(TALLYGLASS_SOURCE_DIR) + "/scripts/rabbitmq " + args + " 2>&1");
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// The number of stored rows that the status line counts, or none while no table is drawn.
std::optional<std::size_t> shown(const TmuxSession& tmux) {
  static const std::regex status(R"( - (\d+) alerts \((compact|standard)\) - q )");
  std::smatch m;
  const std::string screen = tmux.screen();
  if (!std::regex_search(screen, m, status)) return std::nullopt;
  return std::stoul(m[1].str());
}

bool shows_at_least(const TmuxSession& tmux, std::size_t n, std::chrono::milliseconds limit) {
  return eventually([&] { return shown(tmux).value_or(0) >= n; }, limit);
}

// A plain rabbitmq-c connection of the drill's own: publishing, and draining the dead letters.
class BrokerSide {
 public:
  BrokerSide() {
    conn_ = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(conn_);
    ok_ = socket != nullptr &&
          amqp_socket_open(socket, "127.0.0.1", broker_port()) == AMQP_STATUS_OK &&
          amqp_login(conn_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest")
                  .reply_type == AMQP_RESPONSE_NORMAL &&
          amqp_channel_open(conn_, 1) != nullptr;
  }
  ~BrokerSide() {
    amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn_);
  }
  bool ok() const { return ok_; }

  bool publish(const std::string& body) {
    return amqp_basic_publish(conn_, 1, amqp_cstring_bytes(kExchange), amqp_empty_bytes, 0, 0,
                              nullptr, amqp_bytes_t{body.size(), const_cast<char*>(body.data())}) ==
           AMQP_STATUS_OK;
  }

  // Takes every message off the queue; how many there were.
  std::size_t drain(const std::string& queue) {
    std::size_t n = 0;
    for (;;) {
      amqp_rpc_reply_t r = amqp_basic_get(conn_, 1, amqp_cstring_bytes(queue.c_str()), 1);
      if (r.reply_type != AMQP_RESPONSE_NORMAL || r.reply.id != AMQP_BASIC_GET_OK_METHOD) break;
      amqp_message_t message;
      if (amqp_read_message(conn_, 1, &message, 0).reply_type != AMQP_RESPONSE_NORMAL) break;
      amqp_destroy_message(&message);
      ++n;
    }
    return n;
  }

 private:
  amqp_connection_state_t conn_;
  bool ok_ = false;
};

std::string broker_config(const ScratchDir& dir) {
  return dir.write("drill.toml", "[agent]\n[rabbitmq]\nurl = \"" + broker_url() +
                                     "\"\nprefetch_count = 10\n[display]\nmax_alerts = 100000\n"
                                     "display_lines = 3\naudio_alerts = false\n"
                                     "display_mode = \"compact\"\nupdate_interval_ms = 100\n");
}

TEST(FaultDrill, BrokerClosesTheConnectionTwentyTimesInARow) {
  ScratchDir dir;
  LogTail log;
  TmuxSession tmux(program() + " -c " + shell_quote(broker_config(dir)));
  const std::string connected = std::string("Connected to RabbitMQ, consuming from ") + kQueue;
  ASSERT_TRUE(eventually([&] { return occurrences(log.appended(), connected) == 1; }, 30s))
      << log.appended();

  auto side = std::make_unique<BrokerSide>();
  ASSERT_TRUE(side->ok());
  side->drain(kDeadLetterQueue);  // what earlier runs left there
  std::size_t published = 0, dead = 0;
  const auto publish = [&](int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(side->publish(tallyglass_test::sample_evaluated_alert(published++, 1714570200)));
  };
  constexpr int kClosures = 20;
  for (int round = 0; round < kClosures; ++round) {
    publish(25);
    ASSERT_TRUE(shows_at_least(tmux, published, 30s)) << "round " << round << "\n" << tmux.screen();
    // Some more in flight as the connection goes: unacknowledged ones come again, and those that
    // wait longer than their time to live in the queue go to the dead-letter queue.
    publish(10);
    rabbitmq("ctl close_all_connections drill");
    side = std::make_unique<BrokerSide>();  // ours went too
    ASSERT_TRUE(side->ok());
    ASSERT_TRUE(eventually(
        [&] { return occurrences(log.appended(), connected) == static_cast<std::size_t>(round) + 2; },
        30s))
        << "round " << round << "\n" << log.appended();
    dead += side->drain(kDeadLetterQueue);
  }
  // The last ones still in the queue arrive now, or expire into the dead-letter queue.
  std::this_thread::sleep_for(6s);
  dead += side->drain(kDeadLetterQueue);
  const std::size_t rows = shown(tmux).value_or(0);

  const std::string logged = log.appended();
  EXPECT_EQ(occurrences(logged, "Consuming from queue: "), 1u) << logged;
  EXPECT_EQ(occurrences(logged, "Connected to RabbitMQ, consuming from "),
            occurrences(logged, connected));
  // Every alert that did not end as a dead letter reached the display; more than that is what
  // came twice because its acknowledgement was lost with the connection.
  EXPECT_GE(rows + dead, published);
  std::cout << "[drill] closures " << kClosures << ", published " << published << ", shown "
            << rows << ", dead-lettered " << dead << ", shown twice at least "
            << (rows + dead > published ? rows + dead - published : 0) << "\n";

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_exit(20s), std::optional<int>(0));
  EXPECT_EQ(last_text_line(tmux.screen()), "Tallyglass stopped") << tmux.screen();
}

TEST(FaultDrill, BrokerRestartLosesTheQueueAndTheProgramStillQuitsCleanly) {
  ScratchDir dir;
  LogTail log;
  TmuxSession tmux(program() + " -c " + shell_quote(broker_config(dir)));
  ASSERT_TRUE(eventually(
      [&] { return log.appended().find("Connected to RabbitMQ, consuming from") != std::string::npos; },
      30s));
  {
    BrokerSide side;
    ASSERT_TRUE(side.ok());
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(side.publish(tallyglass_test::sample_evaluated_alert(i, 1714570200)));
  }
  ASSERT_TRUE(shows_at_least(tmux, 5, 20s)) << tmux.screen();

  rabbitmq("stop");
  rabbitmq("start");
  // The queue is gone with the broker and is not declared again: every consume start fails.
  const std::string failed = "Failed to connect consumer: ";
  EXPECT_TRUE(eventually([&] { return occurrences(log.appended(), failed) >= 2; }, 60s))
      << log.appended();
  EXPECT_NE(log.appended().find("NOT_FOUND"), std::string::npos) << log.appended();
  EXPECT_EQ(shown(tmux), std::optional<std::size_t>(5)) << tmux.screen();

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_exit(20s), std::optional<int>(0));
  EXPECT_EQ(last_text_line(tmux.screen()), "Tallyglass stopped") << tmux.screen();
}

std::string alert_frame(std::size_t n) {
  return R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z","symbol":"S)" +
         std::to_string(n % 100000) +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
         R"("price":12.5,"move_amount":0.25,"move_percent":2.0,"volume":150000,)"
         R"("volume_display":"150K","volume_ratio":3.5,"tier":"C","tier_display":"C",)"
         R"("details":"Broke high of day","recommendation":"TAKE","confidence_score":0.8,)"
         R"("reasoning":["strong volume"]}})";
}

// Malformed in turn: cut short, not JSON, a wrong tag, a wrong field type.
std::string malformed_frame(std::size_t n) {
  switch (n % 4) {
    case 0:
      return alert_frame(n).substr(0, 60);
    case 1:
      return "not json " + std::to_string(n);
    case 2:
      return R"({"type":"Nonsense","data":{}})";
    default:
      return R"({"type":"Alert","data":{"symbol":42}})";
  }
}

std::string ws_config(const ScratchDir& dir, const std::string& url) {
  return dir.write("ws.toml", "[agent]\n[connection]\nwebsocket_url = \"" + url +
                                  "\"\n[display]\nmax_alerts = 100000\ndisplay_lines = 3\n"
                                  "audio_alerts = false\ndisplay_mode = \"compact\"\n"
                                  "update_interval_ms = 100\n");
}

TEST(FaultDrill, WebSocketServerKilledAndRestartedMidStream) {
  std::vector<std::string> first, second;
  for (std::size_t i = 0; i < 400; ++i) first.push_back(alert_frame(i));
  for (std::size_t i = 0; i < 50; ++i) second.push_back(alert_frame(90000 + i));
  tallyglass_test::WsTestServerOptions options;
  options.greeting = first;
  options.greeting_interval = 20ms;
  auto server = std::make_unique<tallyglass_test::WsTestServer>(options);
  const std::uint16_t port = server->port();
  ScratchDir dir;
  LogTail log;
  TmuxSession tmux(program() + " -c " + shell_quote(ws_config(dir, server->url("/ws"))));
  ASSERT_TRUE(shows_at_least(tmux, 50, 30s)) << tmux.screen();

  server.reset();  // mid-stream: the connection goes without a Close frame
  std::this_thread::sleep_for(1s);
  const std::size_t before = shown(tmux).value_or(0);
  EXPECT_LT(before, first.size());

  options.port = port;
  options.greeting = second;
  options.greeting_interval = 0ms;
  server = std::make_unique<tallyglass_test::WsTestServer>(options);
  EXPECT_TRUE(shows_at_least(tmux, before + second.size(), 30s)) << tmux.screen();
  EXPECT_EQ(shown(tmux), std::optional<std::size_t>(before + second.size()));
  const std::string logged = log.appended();
  EXPECT_GE(occurrences(logged, "WebSocket connected ("), 2u) << logged;
  EXPECT_GE(occurrences(logged, "Reconnecting to WebSocket..."), 1u) << logged;
  std::cout << "[drill] shown before the kill " << before << ", after the restart "
            << before + second.size() << "\n";

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_exit(20s), std::optional<int>(0));
  EXPECT_EQ(last_text_line(tmux.screen()), "Tallyglass stopped") << tmux.screen();
}

// VmHWM (peak) or VmRSS of a process, in kB.
std::size_t memory_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

TEST(FaultDrill, HundredThousandFramesOfWhichAThirdAreMalformed) {
  constexpr std::size_t kFrames = 100000;
  std::vector<std::string> frames;
  std::size_t good = 0, bad = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    if (i % 3 == 2) {
      frames.push_back(malformed_frame(bad++));
    } else {
      frames.push_back(alert_frame(good++));
    }
  }
  tallyglass_test::WsTestServerOptions options;
  options.greeting = std::move(frames);
  tallyglass_test::WsTestServer server(options);
  ScratchDir dir;
  LogTail log;
  const std::string pid_file = dir.file("pid");
  TmuxSession tmux("echo $$ >" + pid_file + "; exec " + program() + " -c " +
                   shell_quote(ws_config(dir, server.url("/ws"))));
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }, 10s));
  const int pid = std::atoi(read_file(pid_file).c_str());

  ASSERT_TRUE(shows_at_least(tmux, good / 10, 120s)) << tmux.screen();
  const std::size_t early_kb = memory_kb(pid, "VmRSS");
  ASSERT_TRUE(shows_at_least(tmux, good, 600s)) << tmux.screen();
  const std::size_t peak_kb = memory_kb(pid, "VmHWM");
  const std::size_t end_kb = memory_kb(pid, "VmRSS");
  EXPECT_EQ(shown(tmux), std::optional<std::size_t>(good));
  EXPECT_TRUE(eventually(
      [&] { return occurrences(log.appended(), "Failed to parse WebSocket message: ") == bad; },
      30s))
      << occurrences(log.appended(), "Failed to parse WebSocket message: ");
  std::cout << "[drill] frames " << kFrames << ", good " << good << " (all shown), malformed "
            << bad << ", RSS at " << good / 10 << " rows " << early_kb / 1024 << " MiB, at "
            << good << " rows " << end_kb / 1024 << " MiB, peak " << peak_kb / 1024 << " MiB\n";

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_exit(30s), std::optional<int>(0));
}

}  // namespace
}  // namespace tallyglass_e2e
