// Fault drills: the whole program in a real terminal while its source fails under it. The broker
// closes the program's connection again and again while alerts keep coming, the broker restarts
// and loses the queue, which the program declares again, the WebSocket server is killed and comes
// back, and a flood of frames of which a third are malformed. Each drill prints its figures.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "sample_alerts.hpp"

extern char** environ;

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kExchange = "quillmore.alerts.evaluated";

// scripts/rabbitmq against the broker of TALLYGLASS_RABBITMQ_PORT; what it wrote and its status.
Captured rabbitmq(const std::string& args) {
  const std::string out = run_command(std::string(TALLYGLASS_SOURCE_DIR) + "/scripts/rabbitmq " +
                                      args + " 2>&1; echo \"#status=$?\"");
  const auto at = out.rfind("#status=");
  return Captured{out.substr(0, at), "", std::atoi(out.c_str() + at + 8), ""};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each drill alert carries its number in its symbol, a letter and five digits, so that the rows
// on the screen, the bodies in the dead-letter queue and the bytes sent to the terminal can be
// told apart one by one.
std::string symbol(char letter, std::size_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%05zu", letter, n % 100000);
  return text;
}

// The numbers of the symbols with `letter` in `text`, in the order they stand there.
std::vector<std::size_t> numbers(const std::string& text, char letter) {
  std::vector<std::size_t> out;
  for (auto at = text.find(letter); at != std::string::npos; at = text.find(letter, at + 1)) {
    std::size_t n = 0, digits = 0;
    while (digits < 6 && at + 1 + digits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[at + 1 + digits]))) {
      n = n * 10 + static_cast<std::size_t>(text[at + 1 + digits] - '0');
      ++digits;
    }
    if (digits == 5) out.push_back(n);
  }
  return out;
}

// What one look at the screen shows: the stored-row count of the status line and the rows from
// the top (newest first).
struct Table {
  std::optional<std::size_t> count;
  std::vector<std::size_t> rows;
  bool operator==(const Table&) const = default;
};

Table table(const std::string& screen, char letter) {
  static const std::regex status(R"( - (\d+) alerts \((compact|standard)\) - q )");
  Table t;
  std::smatch m;
  if (std::regex_search(screen, m, status)) t.count = std::stoul(m[1].str());
  t.rows = numbers(screen, letter);
  return t;
}

std::size_t stored(const Terminal& term) {
  return table(term.screen(), 'Z').count.value_or(0);
}

std::string display_table(std::size_t max_alerts, std::size_t lines, int update_ms) {
  return "[display]\nmax_alerts = " + std::to_string(max_alerts) +
         "\ndisplay_lines = " + std::to_string(lines) +
         "\naudio_alerts = false\ndisplay_mode = \"compact\"\nupdate_interval_ms = " +
         std::to_string(update_ms) + "\n";
}

std::string broker_config(std::size_t lines) {
  return "[agent]\n[rabbitmq]\nurl = \"" + broker_url() + "\"\nprefetch_count = 10\n" +
         display_table(100000, lines, 1000);
}

// A sample body whose symbol is the drill's own.
std::string drill_body(std::size_t n) {
  std::string body = tallyglass_test::sample_evaluated_alert(n, 1714570200);
  const std::string key = "\"symbol\":\"";
  const auto at = body.find(key) + key.size();
  body.replace(at, body.find('"', at) - at, symbol('Z', n));
  return body;
}

// A plain rabbitmq-c connection of the drill's own: publishing, reading the dead letters, looking
// at a queue.
class BrokerSide {
 public:
  BrokerSide() {
    conn_ = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(conn_);
    ok_ =
        socket != nullptr &&
        amqp_socket_open(socket, "127.0.0.1", broker_port()) == AMQP_STATUS_OK &&
        amqp_login(conn_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type ==
            AMQP_RESPONSE_NORMAL &&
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

  // Takes every message off the queue; the drill numbers in their bodies.
  std::vector<std::size_t> drain(const std::string& queue) {
    std::vector<std::size_t> out;
    for (;;) {
      amqp_rpc_reply_t r = amqp_basic_get(conn_, 1, amqp_cstring_bytes(queue.c_str()), 1);
      if (r.reply_type != AMQP_RESPONSE_NORMAL || r.reply.id != AMQP_BASIC_GET_OK_METHOD) break;
      amqp_message_t message;
      if (amqp_read_message(conn_, 1, &message, 0).reply_type != AMQP_RESPONSE_NORMAL) break;
      const std::string body(static_cast<const char*>(message.body.bytes), message.body.len);
      amqp_destroy_message(&message);
      for (std::size_t n : numbers(body, 'Z')) out.push_back(n);
    }
    return out;
  }

  // The ready messages of a queue, or none when the broker has no such queue.
  std::optional<std::uint32_t> ready(const std::string& queue) {
    if (amqp_channel_open(conn_, 2) == nullptr) return std::nullopt;
    auto* ok = amqp_queue_declare(conn_, 2, amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0,
                                  amqp_empty_table);
    if (ok == nullptr) return std::nullopt;  // the broker closed channel 2 with NOT_FOUND
    const std::uint32_t n = ok->message_count;
    amqp_channel_close(conn_, 2, AMQP_REPLY_SUCCESS);
    return n;
  }

 private:
  amqp_connection_state_t conn_;
  bool ok_ = false;
};

// The local port of the program's one connection to the broker, or 0.
int connection_port(int pid) {
  const std::string listing =
      run_command("ss -tnpH state established '( dport = :" + std::to_string(broker_port()) +
                  " )' 2>/dev/null");
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pid=" + std::to_string(pid) + ",") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string recv_q, send_q, local;
    fields >> recv_q >> send_q >> local;
    return std::atoi(local.substr(local.rfind(':') + 1).c_str());
  }
  return 0;
}

// The broker closes the connection that comes from `port` (connection.close, CONNECTION_FORCED),
// as rabbitmqctl close_connection does, but evaluated on the node at once; "{ok, [ok]}" when it
// found the connection.
std::string close_connection_from(int port) {
  const std::string expression =
      "[rabbit_networking:close_connection(P, \"fault drill\") || "
      "P <- rabbit_networking:connections(), "
      "rabbit_networking:connection_info(P, [peer_port]) =:= [{peer_port, " +
      std::to_string(port) + "}]].";
  return run_command("echo " + shell_quote(expression) + " | " + TALLYGLASS_SOURCE_DIR +
                     "/scripts/rabbitmq call 2>&1");
}

std::string queue_from_log(const std::string& logged) {
  static const std::regex consuming("Consuming from queue: (\\S+)");
  std::smatch m;
  return std::regex_search(logged, m, consuming) ? m[1].str() : "";
}

// Twenty closures of the program's connection by the broker, with alerts published all the
// while: before, during and after each closure, so that some are acknowledged, some are in
// flight as the connection goes and some wait in the queue through the 5 s reconnect pause.
// After each round every alert is accounted for, one by one: on the screen, or in the
// dead-letter queue (those whose time to live ran out; an alert shown there too is one whose
// acknowledgement was lost with the connection).
TEST(FaultDrill, BrokerClosesTheConnectionTwentyTimesInARow) {
  constexpr int kClosures = 20;
  constexpr std::size_t kLines = 60;  // room for every row of one round
  const auto started = Clock::now();
  Program run(broker_config(kLines), kLines + 10);
  ASSERT_TRUE(run.started());
  const std::string connected = "Connected to RabbitMQ, consuming from ";
  ASSERT_TRUE(eventually([&] { return occurrences(run.log.appended(), connected) == 1; }, 60s))
      << run.log.appended() << run.term->screen();
  const std::string queue = queue_from_log(run.log.appended());
  ASSERT_FALSE(queue.empty()) << run.log.appended();
  const std::string dlq = queue + ".dlq";

  BrokerSide side;
  ASSERT_TRUE(side.ok());
  side.drain(dlq);  // what earlier runs left there
  // Rows from what others left in the queue come first; the drill counts from there.
  Table settled_start, previous;
  ASSERT_TRUE(eventually(
      [&] {
        previous = settled_start;
        settled_start = table(run.term->screen(), 'Z');
        return settled_start.count && side.ready(queue) == std::optional<std::uint32_t>(0) &&
               settled_start == previous;
      },
      30s));
  std::size_t published = 0, shown_before = *settled_start.count;
  std::set<std::size_t> dead;
  std::map<std::size_t, int> shown;  // times each alert was drawn as a new row
  for (int round = 0; round < kClosures; ++round) {
    const std::size_t first = published;
    int port = 0;
    ASSERT_TRUE(eventually([&] { return (port = connection_port(run.pid)) != 0; }, 10s))
        << "no connection of pid " << run.pid << " in round " << round << "\n"
        << run_command("ss -tnpa 2>&1") << run.log.appended();

    // Twenty 25 ms apart (pacing, not a measurement), ten at once right before the closure so
    // that some are in flight as it comes, and ten more after it.
    std::atomic<bool> burst_sent{false}, closed{false}, publish_failed{false};
    std::thread publisher([&] {
      const auto send = [&](int n, std::chrono::milliseconds pause) {
        for (int i = 0; i < n && !publish_failed; ++i) {
          if (!side.publish(drill_body(published))) publish_failed = true;
          ++published;
          std::this_thread::sleep_for(pause);
        }
      };
      send(20, 25ms);
      send(10, 0ms);
      burst_sent = true;
      while (!closed) std::this_thread::sleep_for(1ms);
      send(10, 25ms);
    });
    eventually([&] { return burst_sent.load(); }, 30s);
    const std::string closing = close_connection_from(port);
    closed = true;
    publisher.join();
    ASSERT_FALSE(publish_failed);
    ASSERT_EQ(closing, "{ok, [ok]}") << "round " << round;
    ASSERT_TRUE(eventually(
        [&] {
          return occurrences(run.log.appended(), connected + queue) ==
                 static_cast<std::size_t>(round) + 2;
        },
        60s))
        << "round " << round << "\n"
        << run.log.appended();

    // Settled: every alert of the round on the screen or dead-lettered, the queue empty, and
    // the table unchanged between two looks.
    Table last, now;
    std::vector<std::size_t> round_rows;
    const bool settled = eventually(
        [&] {
          for (std::size_t n : side.drain(dlq)) dead.insert(n);
          last = now;
          now = table(run.term->screen(), 'Z');
          if (!now.count || *now.count < shown_before) return false;
          const std::size_t fresh = *now.count - shown_before;
          if (now.rows.size() < fresh) return false;
          round_rows.assign(now.rows.begin(), now.rows.begin() + static_cast<long>(fresh));
          for (std::size_t n = first; n < published; ++n) {
            if (!dead.count(n) &&
                std::find(round_rows.begin(), round_rows.end(), n) == round_rows.end())
              return false;
          }
          return side.ready(queue) == std::optional<std::uint32_t>(0) && now == last;
        },
        30s);
    ASSERT_TRUE(settled) << "round " << round << ": alerts " << first << " to " << published
                         << " not all shown or dead-lettered\n"
                         << run.term->screen();
    for (std::size_t n : round_rows) {
      EXPECT_TRUE(n >= first && n < published) << "alert " << n << " shown in round " << round;
      ++shown[n];
    }
    shown_before = *now.count;
  }

  std::size_t twice = 0, shown_and_dead = 0;
  for (const auto& [n, times] : shown) {
    if (times > 1) twice += static_cast<std::size_t>(times - 1);
    if (dead.count(n)) ++shown_and_dead;
  }
  // Where the dead letters stood in their round: paced before, in the burst, after the closure.
  std::size_t dead_at[3] = {0, 0, 0};
  for (std::size_t n : dead) ++dead_at[n % 40 < 20 ? 0 : n % 40 < 30 ? 1 : 2];
  EXPECT_EQ(published, kClosures * 40u);
  // Every alert that did not end as a dead letter was acknowledged, and was shown.
  for (std::size_t n = 0; n < published; ++n) {
    EXPECT_TRUE(dead.count(n) || shown.count(n)) << "alert " << n << " lost";
  }
  EXPECT_EQ(stored(*run.term), shown_before);
  shown_before -= *settled_start.count;

  const std::string logged = run.log.appended();
  EXPECT_EQ(occurrences(logged, "Consuming from queue: "), 1u) << logged;
  EXPECT_EQ(occurrences(logged, "Declared queue: "), 1u) << logged;
  EXPECT_EQ(occurrences(logged, "Started periodic binding maintenance task"), 1u) << logged;
  EXPECT_EQ(occurrences(logged, connected), static_cast<std::size_t>(kClosures) + 1) << logged;
  EXPECT_GE(occurrences(logged, "Reconnecting to RabbitMQ..."), static_cast<std::size_t>(kClosures))
      << logged;
  run.quit();
  std::cout << "[drill] broker closures " << kClosures << ": published " << published
            << ", rows shown " << shown_before << " (" << shown.size() << " distinct, " << twice
            << " redelivered and shown again), dead-lettered " << dead.size() << " (of which "
            << shown_and_dead << " shown before their acknowledgement was lost; " << dead_at[0]
            << " paced before the closure, " << dead_at[1] << " from the burst right before it, "
            << dead_at[2] << " after it), lost 0; " << seconds_since(started) << " s\n";
}

// Starts the broker again when the drill leaves it down, whatever ends the drill.
struct BrokerBackUp {
  ~BrokerBackUp() { rabbitmq("start"); }
};

// A restart of the broker while the program consumes: its queue is not durable and goes with the
// broker. The program's next consume start finds it missing and declares it again under the same
// name, with its dead-letter queue, and binds it; alerts published after the restart are shown
// above the rows it had, and q still quits at once and cleanly.
TEST(FaultDrill, BrokerRestartLosesTheQueueAndTheProgramDeclaresItAgain) {
  const auto started = Clock::now();
  Program run(broker_config(10));
  ASSERT_TRUE(run.started());
  const std::string connected = "Connected to RabbitMQ, consuming from ";
  ASSERT_TRUE(eventually([&] { return occurrences(run.log.appended(), connected) == 1; }, 60s))
      << run.log.appended();
  const std::string queue = queue_from_log(run.log.appended());
  ASSERT_FALSE(queue.empty()) << run.log.appended();
  {
    BrokerSide side;
    ASSERT_TRUE(side.ok());
    for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(side.publish(drill_body(i)));
  }
  const auto rows = [&] { return table(run.term->screen(), 'Z').rows; };
  ASSERT_TRUE(eventually([&] { return rows().size() == 5; }, 30s)) << run.term->screen();
  const std::size_t kept = stored(*run.term);

  BrokerBackUp back_up;
  const std::size_t mark = run.log.appended().size();
  const auto since_restart = [&] { return run.log.appended().substr(mark); };
  const auto restart = Clock::now();
  const Captured stop = rabbitmq("stop");
  ASSERT_EQ(stop.status, 0) << stop.out;
  const Captured start = rabbitmq("start");
  ASSERT_EQ(start.status, 0) << start.out;
  const double restart_s = seconds_since(restart);

  ASSERT_TRUE(
      eventually([&] { return since_restart().find(connected + queue) != std::string::npos; }, 60s))
      << since_restart();
  const double consuming_s = seconds_since(restart);
  const std::string after = since_restart();
  for (const std::string& line : {"Declared queue: " + queue + " (message TTL: 5000ms)",
                                  "Declared DLQ: " + queue + ".dlq (TTL: 60000ms)",
                                  "Bound queue " + queue + " to exchange " + kExchange}) {
    EXPECT_EQ(occurrences(after, line), 1u) << line << "\n" << after;
  }
  // The queue is chosen once per run.
  for (const char* line : {"Consuming from queue: ", "Created new queue ", "Found available queue ",
                           "Started periodic binding maintenance task"}) {
    EXPECT_EQ(after.find(line), std::string::npos) << line << "\n" << after;
  }

  {
    BrokerSide side;
    ASSERT_TRUE(side.ok()) << "the broker is not usable after its restart";
    for (std::size_t i = 5; i < 10; ++i) ASSERT_TRUE(side.publish(drill_body(i)));
  }
  const std::vector<std::size_t> newest_first = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  EXPECT_TRUE(eventually([&] { return rows() == newest_first; }, 30s)) << run.term->screen();
  const double shown_s = seconds_since(restart);
  EXPECT_EQ(stored(*run.term), kept + 5) << run.term->screen();

  const auto quitting = Clock::now();
  run.quit();
  const double quit_s = seconds_since(quitting);
  std::cout << "[drill] broker restart: " << restart_s << " s down and up again; " << queue
            << " declared again and consumed from " << consuming_s
            << " s after the stop; 5 alerts published after the restart all shown by " << shown_s
            << " s, above the 5 kept; q quit in " << quit_s << " s with status 0; "
            << seconds_since(started) << " s\n";
}

// The WebSocket test server as a process of its own, which the drill can kill outright.
class ServerProcess {
 public:
  ServerProcess(const std::string& lines_file, std::uint16_t port, int interval_ms,
                const std::string& out_file) {
    const std::string command = std::string(TALLYGLASS_WS_TEST_SERVER) + " --port " +
                                std::to_string(port) + " --lines " + shell_quote(lines_file) +
                                " --interval-ms " + std::to_string(interval_ms) + " >" +
                                shell_quote(out_file) + " 2>&1";
    const char* argv[] = {"/bin/sh", "-c", nullptr, nullptr};
    const std::string exec = "exec " + command;
    argv[2] = exec.c_str();
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    static const std::regex listening("listening on ws://127\\.0\\.0\\.1:(\\d+)/");
    eventually(
        [&] {
          std::smatch m;
          const std::string out = read_file(out_file);
          if (!std::regex_search(out, m, listening)) return false;
          port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
          return true;
        },
        30s);
  }
  ~ServerProcess() { kill(SIGKILL); }
  std::uint16_t port() const { return port_; }
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

std::string alert_frame(char letter, std::size_t n) {
  return R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z","symbol":")" +
         symbol(letter, n) +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
         R"("price":12.5,"move_amount":0.25,"move_percent":2.0,"volume":150000,)"
         R"("volume_display":"150K","volume_ratio":3.5,"tier":"C","tier_display":"C",)"
         R"("details":"Broke high of day","recommendation":"TAKE","confidence_score":0.8,)"
         R"("reasoning":["strong volume"]}})";
}

std::string ws_config(std::uint16_t port, std::size_t max_alerts, std::size_t lines) {
  return "[agent]\n[connection]\nwebsocket_url = \"ws://127.0.0.1:" + std::to_string(port) +
         "/ws\"\n" + display_table(max_alerts, lines, 1000);
}

std::string lines_of(char letter, std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += alert_frame(letter, i) + "\n";
  return text;
}

// The WebSocket server killed (SIGKILL) in the middle of its stream and started again on the same
// port with a stream of its own: the program reconnects after its pause and shows every frame of
// the new stream, after the rows it had.
TEST(FaultDrill, WebSocketServerKilledAndRestartedMidStream) {
  const auto started = Clock::now();
  constexpr std::size_t kFirst = 400, kSecond = 50;
  ScratchDir dir;
  auto server = std::make_unique<ServerProcess>(dir.write("first", lines_of('W', 0, kFirst)), 0, 20,
                                                dir.file("out1"));
  const std::uint16_t port = server->port();
  ASSERT_NE(port, 0);
  Program run(ws_config(port, 100000, 5));
  ASSERT_TRUE(eventually([&] { return stored(*run.term) >= 50; }, 60s)) << run.term->screen();

  server->kill(SIGKILL);
  const auto killed = Clock::now();
  ASSERT_TRUE(eventually(
      [&] { return run.log.appended().find("WebSocket error: ") != std::string::npos; }, 30s))
      << run.log.appended();
  const std::size_t before = stored(*run.term);
  EXPECT_LT(before, kFirst) << "the stream was over before the kill";

  server = std::make_unique<ServerProcess>(dir.write("second", lines_of('W', 90000, kSecond)), port,
                                           0, dir.file("out2"));
  ASSERT_EQ(server->port(), port);
  EXPECT_TRUE(eventually([&] { return stored(*run.term) >= before + kSecond; }, 60s))
      << run.term->screen();
  const double back_s = seconds_since(killed);
  const Table after = table(run.term->screen(), 'W');
  EXPECT_EQ(after.count, std::optional<std::size_t>(before + kSecond));
  ASSERT_FALSE(after.rows.empty());
  EXPECT_EQ(after.rows.front(), 90000 + kSecond - 1) << run.term->screen();
  const std::string logged = run.log.appended();
  EXPECT_EQ(occurrences(logged, "WebSocket connected ("), 2u) << logged;
  EXPECT_GE(occurrences(logged, "Reconnecting to WebSocket..."), 1u) << logged;
  run.quit();
  static const std::regex failure("WebSocket error: [^\n]*");
  std::smatch m;
  std::regex_search(logged, m, failure);
  std::cout << "[drill] WebSocket server killed after " << before << " of " << kFirst
            << " frames shown (\"" << m.str() << "\"); back on port " << port << ", all " << kSecond
            << " frames of the new stream shown " << back_s << " s after the kill; "
            << seconds_since(started) << " s\n";
}

// VmHWM (peak) or VmRSS of a process, in kB.
std::size_t memory_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

// Malformed in turn: cut short, not JSON, a wrong tag, a wrong field type.
std::string malformed_frame(std::size_t n) {
  switch (n % 4) {
    case 0:
      return alert_frame('X', n).substr(0, 60);
    case 1:
      return "not json " + std::to_string(n);
    case 2:
      return R"({"type":"Nonsense","data":{}})";
    default:
      return R"({"type":"Alert","data":{"symbol":42}})";
  }
}

// 100 000 frames of which every third is malformed, as fast as the server can send them, with the
// list at its default bound of 1000 rows. Every good frame is drawn (its symbol is in the bytes the
// terminal received), every malformed one is logged and dropped, and the process's memory is
// sampled as it goes.
TEST(FaultDrill, HundredThousandFramesOfWhichAThirdAreMalformed) {
  const auto started = Clock::now();
  constexpr std::size_t kFrames = 100000, kMaxAlerts = 1000;
  std::string frames;
  std::size_t good = 0, bad = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    frames += (i % 3 == 2 ? malformed_frame(bad++) : alert_frame('G', good++)) + "\n";
  }
  ScratchDir dir;
  ServerProcess server(dir.write("frames", frames), 0, 0, dir.file("out"));
  ASSERT_NE(server.port(), 0);
  Program run(ws_config(server.port(), kMaxAlerts, 3), 60, /*gated=*/true);
  const std::string output = dir.file("terminal");
  run.term->tmux().pipe_output(output);
  run.open_gate();
  ASSERT_TRUE(run.started());

  // The newest row is the last good frame drawn.
  const auto newest = [&] {
    const Table t = table(run.term->screen(), 'G');
    return t.rows.empty() ? std::optional<std::size_t>() : t.rows.front();
  };
  std::size_t early_hwm = 0, early_at = 0, peak_rss = 0;
  const bool all_drawn = eventually(
      [&] {
        const std::optional<std::size_t> at = newest();
        peak_rss = std::max(peak_rss, memory_kb(run.pid, "VmRSS"));
        if (early_hwm == 0 && at && *at >= good / 10) {
          early_hwm = memory_kb(run.pid, "VmHWM");
          early_at = *at + 1;
        }
        return at == good - 1;
      },
      240s);
  const std::size_t late_hwm = memory_kb(run.pid, "VmHWM");
  const std::size_t late_rss = memory_kb(run.pid, "VmRSS");
  const double drawn_s = seconds_since(started);
  ASSERT_TRUE(all_drawn) << run.term->screen();
  EXPECT_EQ(stored(*run.term), kMaxAlerts);
  EXPECT_TRUE(eventually(
      [&] { return occurrences(run.log.appended(), "Failed to parse WebSocket message: ") == bad; },
      60s))
      << occurrences(run.log.appended(), "Failed to parse WebSocket message: ") << " of " << bad;
  run.quit();

  std::vector<bool> drawn(good, false);
  std::size_t distinct = 0;
  const std::string bytes = read_file(output);
  for (std::size_t n : numbers(bytes, 'G')) {
    if (n < good && !drawn[n]) {
      drawn[n] = true;
      ++distinct;
    }
  }
  EXPECT_EQ(distinct, good) << "good frames never drawn";
  // A sanity bound only: 1000 rows and a backlog of parsed rows fit far below it. AddressSanitizer
  // holds freed memory back in its quarantine and needs room of its own.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kBoundKb = 4u * 1024u * 1024u;
#else
  constexpr std::size_t kBoundKb = 1024u * 1024u;
#endif
  EXPECT_LT(late_hwm, kBoundKb);
  std::cout << "[drill] frames " << kFrames << ": " << good << " good, all drawn (" << distinct
            << " distinct symbols in " << bytes.size() / (1024 * 1024)
            << " MiB of terminal output), " << bad << " malformed, all logged; peak RSS "
            << early_hwm / 1024 << " MiB after " << early_at << " rows, " << late_hwm / 1024
            << " MiB after " << good << " rows (RSS now " << late_rss / 1024
            << " MiB, highest sampled " << peak_rss / 1024 << " MiB); drawn in " << drawn_s
            << " s\n";
}

}  // namespace
}  // namespace tallyglass_e2e
