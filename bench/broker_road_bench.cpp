// The whole broker road: evaluated alerts published to the fanout exchange as fast as the broker
// takes them, consumed by a running tallyglass in a pseudo-terminal that draws every alert, and,
// as the reference point in the same run, by a plain rabbitmq-c consume-and-ack loop on a queue of
// the same kind. Both queues drop what waits longer than 5 s into their dead-letter queue, so a
// run counts what was handled and what was dead-lettered. tallyglass runs twice: with the publisher
// at full speed, and with it paced at 80 % of the reference loop's rate, where a consumer that
// keeps pace lets nothing expire.
//
// Each tallyglass run names its runtime's worker count (TALLYGLASS_WORKER_THREADS): 1, 2 and one
// per processor in the same run. A third figure is the latency of one alert at a steady 40 per
// second, from its publication to the first drawing of its row (a new row is drawn at once, not
// at the next redraw tick).
//
// Needs the loopback broker (scripts/rabbitmq start; TALLYGLASS_RABBITMQ_PORT picks the port) and
// a Release build of tallyglass: build-rel/bench/broker_road_bench (TALLYGLASS_BENCH_PROGRAM names
// another tallyglass to run instead).
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sample_alerts.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kAlerts = 100'000;
constexpr const char* kExchange = "quillmore.alerts.evaluated";
constexpr const char* kTerminalQueue = "quillmore.alerts.evaluated.tallyglass-terminal";
constexpr const char* kReferenceQueue = "bench.broker-road.reference";

int broker_port() {
  const char* port = std::getenv("TALLYGLASS_RABBITMQ_PORT");
  return port != nullptr && *port != '\0' ? std::atoi(port) : 5672;
}

void check(amqp_rpc_reply_t reply, const char* what) {
  if (reply.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(what);
}

// One connection with channel 1 open.
struct Connection {
  amqp_connection_state_t conn = amqp_new_connection();
  Connection() {
    amqp_socket_t* socket = amqp_tcp_socket_new(conn);
    if (socket == nullptr || amqp_socket_open(socket, "127.0.0.1", broker_port()) != AMQP_STATUS_OK)
      throw std::runtime_error("cannot connect to the broker");
    check(amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login");
    amqp_channel_open(conn, 1);
    check(amqp_get_rpc_reply(conn), "channel.open");
  }
  ~Connection() {
    amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
  }
};

struct QueueState {
  std::uint32_t messages = 0;  // ready, not counting those delivered and not yet acknowledged
  std::uint32_t consumers = 0;
  bool exists = false;
};

QueueState queue_state(const std::string& queue) {
  Connection c;  // a failed passive declaration closes the channel: a connection per look
  auto* ok = amqp_queue_declare(c.conn, 1, amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0,
                                amqp_empty_table);
  if (ok == nullptr) return {};
  return {ok->message_count, ok->consumer_count, true};
}

std::uint32_t dead_letters(const std::string& queue) {
  return queue_state(queue + ".dlq").messages;
}

// Empties the queue's dead-letter queue, so that a run counts only its own dead letters (those of
// an earlier run would otherwise expire meanwhile and make the count go down).
void clear_dead_letters(const std::string& queue) {
  Connection c;
  const std::string dlq = queue + ".dlq";
  amqp_queue_purge(c.conn, 1, amqp_cstring_bytes(dlq.c_str()));
}

// Bodies made before the clock starts; the publisher cycles through them.
std::vector<std::string> sample_bodies() {
  std::vector<std::string> bodies;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (std::uint64_t n = 0; n < 1000; ++n)
    bodies.push_back(tallyglass_test::sample_evaluated_alert(n, now));
  return bodies;
}

// The reference loop's rate in this run, for the paced run of tallyglass.
double g_reference_rate = 0;

// Publishes every alert, as fast as the broker takes them or, with `rate` > 0, at that many per
// second.
void publish_all(const std::vector<std::string>& bodies, double rate = 0) {
  Connection c;
  const auto start = Clock::now();
  amqp_basic_properties_t props{};
  props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
  props.content_type = amqp_cstring_bytes("application/json");
  for (std::uint64_t i = 0; i < kAlerts; ++i) {
    if (rate > 0) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(i) / rate));
      if (Clock::now() < due) std::this_thread::sleep_until(due);
    }
    const std::string& body = bodies[i % bodies.size()];
    amqp_bytes_t bytes{body.size(), const_cast<char*>(body.data())};
    if (amqp_basic_publish(c.conn, 1, amqp_cstring_bytes(kExchange), amqp_empty_bytes, 0, 0, &props,
                           bytes) != AMQP_STATUS_OK)
      throw std::runtime_error("publish failed");
  }
}

// Waits until the queue holds nothing ready any more (then nothing more can expire) and gives
// the moment it was first seen empty.
Clock::time_point drained(const std::string& queue) {
  for (;;) {
    if (queue_state(queue).messages == 0) return Clock::now();
    std::this_thread::sleep_for(20ms);
  }
}

// tallyglass in a pseudo-terminal of 110 x 60 whose output is read and thrown away.
class Terminal {
 public:
  // `workers` 0 leaves the program's own choice; `on_output` sees every byte it draws.
  explicit Terminal(const std::string& config, std::size_t workers = 0,
                    std::function<void(std::string_view)> on_output = {})
      : on_output_(std::move(on_output)) {
    winsize size{60, 110, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      if (workers > 0) ::setenv("TALLYGLASS_WORKER_THREADS", std::to_string(workers).c_str(), 1);
      // TALLYGLASS_BENCH_PROGRAM runs another build, for a before-and-after in one session.
      const char* program = std::getenv("TALLYGLASS_BENCH_PROGRAM");
      if (program == nullptr || *program == '\0') program = TALLYGLASS_PROGRAM;
      ::execl(program, "tallyglass", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        bytes_ += static_cast<std::uint64_t>(n);
        if (on_output_) on_output_({buf, static_cast<std::size_t>(n)});
      }
    });
  }
  ~Terminal() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    [[maybe_unused]] ssize_t w = ::write(master_, "q", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    ::close(master_);  // ends the reader
    reader_.join();
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::function<void(std::string_view)> on_output_;
  pid_t pid_ = 0;
  int master_ = -1;
  std::thread reader_;
  std::atomic<std::uint64_t> bytes_{0};
};

void report(benchmark::State& state, std::uint64_t handled, std::uint64_t dead,
            Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  state.SetIterationTime(seconds);
  state.counters["published"] = static_cast<double>(kAlerts);
  state.counters["handled"] = static_cast<double>(handled);
  state.counters["dead_lettered"] = static_cast<double>(dead);
  state.counters["handled_per_s"] = static_cast<double>(handled) / seconds;
}

// A configuration for the bench's tallyglass, removed with the object.
class BenchConfig {
 public:
  explicit BenchConfig(std::uint64_t update_interval_ms = 500) {
    char dir[] = "/tmp/tallyglass-bench-XXXXXX";
    path_ = std::string(::mkdtemp(dir)) + "/bench.toml";
    std::ofstream(path_) << "[agent]\n[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:"
                         << broker_port()
                         << "/%2f\"\n[display]\ndisplay_lines = 8\naudio_alerts = false\n"
                         << "update_interval_ms = " << update_interval_ms << "\n";
  }
  ~BenchConfig() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The runtime's workers of a run: state.range(1), 0 for one per processor.
std::size_t workers_of(const benchmark::State& state, int arg) {
  return state.range(arg) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                               : static_cast<std::size_t>(state.range(arg));
}

void wait_for_consumer() {
  while (queue_state(kTerminalQueue).consumers == 0) std::this_thread::sleep_for(50ms);
}

// state.range(0): the publisher's pace in per cent of the reference loop's rate, 0 for as fast as
// the broker takes them; state.range(1): the runtime's workers, 0 for one per processor.
void BM_TallyglassBrokerRoad(benchmark::State& state) {
  const auto bodies = sample_bodies();
  const double rate = static_cast<double>(state.range(0)) / 100 * g_reference_rate;
  if (state.range(0) > 0 && rate <= 0) return state.SkipWithError("no reference rate yet");
  const BenchConfig config;
  for (auto _ : state) {
    Terminal terminal(config.path(), workers_of(state, 1));
    wait_for_consumer();
    clear_dead_letters(kTerminalQueue);
    const auto start = Clock::now();
    publish_all(bodies, rate);
    const auto end = drained(kTerminalQueue);
    std::this_thread::sleep_for(200ms);  // the last dead letters land
    const std::uint64_t dead = dead_letters(kTerminalQueue);
    terminal.stop();
    report(state, kAlerts - dead, dead, end - start);
    state.counters["workers"] = static_cast<double>(workers_of(state, 1));
    state.counters["of_reference"] =
        g_reference_rate > 0 ? state.counters["handled_per_s"] / g_reference_rate : 0.0;
    state.counters["terminal_MB"] = static_cast<double>(terminal.bytes()) / 1e6;
  }
}

constexpr std::size_t kPacedAlerts = 200;
constexpr auto kPacedInterval = 25ms;  // 40 per second

// Publication times and first sightings on the screen of the paced alerts, whose symbols are
// "Q000" to "Q199", in steady-clock nanoseconds (0: not yet).
std::array<std::atomic<std::int64_t>, kPacedAlerts> g_published_at;
std::array<std::atomic<std::int64_t>, kPacedAlerts> g_drawn_at;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The n-th sample alert under the symbol Qnnn.
std::string marked_body(std::size_t n, std::int64_t unix_seconds) {
  std::string body = tallyglass_test::sample_evaluated_alert(n, unix_seconds);
  const std::string key = R"("symbol":")";
  const auto at = body.find(key) + key.size();
  const auto end = body.find('"', at);
  return body.replace(at, end - at, fmt::format("Q{:03}", n));
}

// Notes the first sighting of every Qnnn in the terminal's output; `tail` carries a mark that a
// read cut in two.
class MarkScanner {
 public:
  void operator()(std::string_view bytes) {
    const std::int64_t now = now_ns();
    std::string text = tail_;
    text.append(bytes);
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
      if (text[i] != 'Q' || !digit(text[i + 1]) || !digit(text[i + 2]) || !digit(text[i + 3]))
        continue;
      const auto n = static_cast<std::size_t>((text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 +
                                              (text[i + 3] - '0'));
      std::int64_t unseen = 0;
      if (n < kPacedAlerts) g_drawn_at[n].compare_exchange_strong(unseen, now);
    }
    tail_ = text.substr(text.size() - std::min<std::size_t>(3, text.size()));
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  std::string tail_;
};

// state.range(0): the runtime's workers, 0 for one per processor.
void BM_TallyglassRoadLatencyAt40PerSecond(benchmark::State& state) {
  const BenchConfig config;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::vector<std::string> bodies;
  for (std::size_t n = 0; n < kPacedAlerts; ++n) bodies.push_back(marked_body(n, now));
  for (auto _ : state) {
    for (auto& t : g_drawn_at) t = 0;
    Terminal terminal(config.path(), workers_of(state, 0), MarkScanner{});
    wait_for_consumer();
    std::this_thread::sleep_for(500ms);  // the table stands
    Connection c;
    amqp_basic_properties_t props{};
    props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
    props.content_type = amqp_cstring_bytes("application/json");
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kPacedAlerts; ++i) {
      std::this_thread::sleep_until(start + i * kPacedInterval);
      amqp_bytes_t bytes{bodies[i].size(), bodies[i].data()};
      g_published_at[i] = now_ns();
      if (amqp_basic_publish(c.conn, 1, amqp_cstring_bytes(kExchange), amqp_empty_bytes, 0, 0,
                             &props, bytes) != AMQP_STATUS_OK)
        throw std::runtime_error("publish failed");
    }
    std::this_thread::sleep_for(200ms);  // the last one is drawn
    terminal.stop();
    std::vector<double> latencies;
    for (std::size_t i = 0; i < kPacedAlerts; ++i)
      if (g_drawn_at[i] != 0)
        latencies.push_back(static_cast<double>(g_drawn_at[i] - g_published_at[i]) / 1e3);
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double p) {
      if (latencies.empty()) return 0.0;
      return latencies[std::min(
          latencies.size() - 1,
          static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1) + 0.5))];
    };
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["workers"] = static_cast<double>(workers_of(state, 0));
    state.counters["drawn"] = static_cast<double>(latencies.size());
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }
}

void BM_ReferenceConsumeAck(benchmark::State& state) {
  const auto bodies = sample_bodies();
  for (auto _ : state) {
    Connection setup;
    const std::string dlq = std::string(kReferenceQueue) + ".dlq";
    amqp_table_entry_t dlq_args[] = {
        {amqp_cstring_bytes("x-message-ttl"), {AMQP_FIELD_KIND_I64, {}}}};
    dlq_args[0].value.value.i64 = 60000;
    amqp_queue_declare(setup.conn, 1, amqp_cstring_bytes(dlq.c_str()), 0, 0, 0, 1, {1, dlq_args});
    check(amqp_get_rpc_reply(setup.conn), "declare the reference dead-letter queue");
    amqp_table_entry_t args[3] = {};
    args[0].key = amqp_cstring_bytes("x-dead-letter-exchange");
    args[0].value.kind = AMQP_FIELD_KIND_UTF8;
    args[0].value.value.bytes = amqp_cstring_bytes("");
    args[1].key = amqp_cstring_bytes("x-dead-letter-routing-key");
    args[1].value.kind = AMQP_FIELD_KIND_UTF8;
    args[1].value.value.bytes = amqp_cstring_bytes(dlq.c_str());
    args[2].key = amqp_cstring_bytes("x-message-ttl");
    args[2].value.kind = AMQP_FIELD_KIND_I64;
    args[2].value.value.i64 = 5000;
    amqp_queue_declare(setup.conn, 1, amqp_cstring_bytes(kReferenceQueue), 0, 0, 0, 1, {3, args});
    check(amqp_get_rpc_reply(setup.conn), "declare the reference queue");
    // On a fresh broker nothing has declared the exchange yet. The program's own declaration
    // (durable fanout, no arguments), so that neither clashes with the other.
    amqp_exchange_declare(setup.conn, 1, amqp_cstring_bytes(kExchange),
                          amqp_cstring_bytes("fanout"), 0, 1, 0, 0, amqp_empty_table);
    check(amqp_get_rpc_reply(setup.conn), "declare the alerts exchange");
    amqp_queue_bind(setup.conn, 1, amqp_cstring_bytes(kReferenceQueue),
                    amqp_cstring_bytes(kExchange), amqp_empty_bytes, amqp_empty_table);
    check(amqp_get_rpc_reply(setup.conn), "bind the reference queue");
    clear_dead_letters(kReferenceQueue);

    std::atomic<std::uint64_t> consumed{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
      Connection c;
      amqp_basic_qos(c.conn, 1, 0, 10, 0);
      check(amqp_get_rpc_reply(c.conn), "basic.qos");
      amqp_basic_consume(c.conn, 1, amqp_cstring_bytes(kReferenceQueue), amqp_empty_bytes, 0, 0, 0,
                         amqp_empty_table);
      check(amqp_get_rpc_reply(c.conn), "basic.consume");
      while (!done) {
        timeval wait{0, 100'000};
        amqp_envelope_t envelope;
        amqp_maybe_release_buffers(c.conn);
        const auto r = amqp_consume_message(c.conn, &envelope, &wait, 0);
        if (r.reply_type != AMQP_RESPONSE_NORMAL) continue;
        amqp_basic_ack(c.conn, 1, envelope.delivery_tag, 0);
        amqp_destroy_envelope(&envelope);
        ++consumed;
      }
    });
    const auto start = Clock::now();
    publish_all(bodies);
    const auto end = drained(kReferenceQueue);
    std::this_thread::sleep_for(200ms);
    done = true;
    consumer.join();
    const std::uint64_t dead = dead_letters(kReferenceQueue);
    report(state, consumed, dead, end - start);
    g_reference_rate =
        static_cast<double>(consumed) / std::chrono::duration<double>(end - start).count();
    amqp_queue_delete(setup.conn, 1, amqp_cstring_bytes(kReferenceQueue), 0, 0);
    amqp_queue_delete(setup.conn, 1, amqp_cstring_bytes(dlq.c_str()), 0, 0);
  }
}

// The reference first: the paced run publishes at 80 % of its rate.
BENCHMARK(BM_ReferenceConsumeAck)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallyglassBrokerRoad)
    ->ArgNames({"pace", "workers"})
    ->ArgsProduct({{0, 80}, {1, 2, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallyglassRoadLatencyAt40PerSecond)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
