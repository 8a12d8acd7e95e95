// The WebSocket intake: alert frames from a loopback server of this benchmark's own, taken by the
// WebSocketConsumer on the program's runtime into the event channel, whose receiver waits on the
// main thread as the display loop does (redraw timer, events and keys at once) and draws nothing.
// The reference point in the same run: a plain Beast reader of the same frames from the same
// server. Each runs with 1, 2 and one-per-processor workers; a second pair of figures is the
// latency of one alert, server write to event on the main thread, at a steady 40 per second.
//
// Release build: build-release/bench/ws_intake_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "program/display_loop.hpp"
#include "program/runtime.hpp"
#include "tallyglass_core/consumer_event.hpp"
#include "tallyglass_core/ws_consumer.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBurstFrames = 50'000;
constexpr std::size_t kPacedFrames = 200;
constexpr auto kPacedInterval = 25ms;  // 40 per second

// One Alert message; `symbol` tells the frames of the paced run apart.
std::string alert_message(const std::string& symbol) {
  return R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z",)"
         R"("bar_timestamp":"2024-05-01T13:29:00Z","symbol":")" +
         symbol +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
         R"("price":12.34,"move_amount":0.56,"move_percent":4.75,"volume":1523400,)"
         R"("volume_display":"1.5M","volume_ratio":3.2,"tier":"A","tier_display":"A",)"
         R"x("details":"Broke high of day 12.30","country":"US","float_display":"12.3M (4.5%)",)x"
         R"("float_shares":12300000,"short_percent":4.5,"reverse_split_date":null,)"
         R"("market_cap_display":"$152M","company_name":"ABCD Therapeutics Inc.",)"
         R"("sector":"Healthcare","industry":"Biotechnology","data_source":"feed",)"
         R"("recommendation":"TAKE","confidence_score":0.82,"historical_win_rate":0.61,)"
         R"("sample_size":214,"reasoning":["Volume 3.2x average","Fresh high of day"],)"
         R"("reversal_signals":[],"breaking_news_keywords":["FDA","approval"],)"
         R"("has_breaking_news":true,"news_sentiment":0.7,"latest_news_ts":"2024-05-01T13:05:00Z",)"
         R"("news_headline":"ABCD receives FDA approval for lead candidate",)"
         R"("subscription_type":"pro","break_count":3,"acceleration_ratio":1.8,)"
         R"("break_velocity":0.6,"move_from_close":12.5}})";
}

// A server's unmasked text frame, written beneath the WebSocket layer so that the server is never
// what a run measures.
std::string text_frame(const std::string& payload) {
  std::string frame{static_cast<char>(0x81)};
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else {
    frame += static_cast<char>(126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  return frame + payload;
}

// What the server sends on the connection it accepts next.
struct Plan {
  bool paced = false;
  std::size_t frames = 0;
};

// Server write times of the paced frames, in steady-clock nanoseconds.
std::array<std::atomic<std::int64_t>, kPacedFrames> g_sent_at;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Accepts one connection per serve() on a thread of its own, sends the plan's frames and then
// holds the connection until the client goes.
class Server {
 public:
  Server() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  ~Server() { finish(); }

  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/alerts";
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void serve(Plan plan) {
    finish();
    thread_ = std::thread([this, plan] { run(plan); });
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(Plan plan) {
    try {
      websocket::stream<tcp::socket> ws(context_);
      acceptor_.accept(ws.next_layer());
      ws.accept();
      ws.next_layer().set_option(tcp::no_delay(true));
      if (plan.paced) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < plan.frames; ++i) {
          std::this_thread::sleep_until(start + i * kPacedInterval);
          const std::string frame = text_frame(alert_message("P" + std::to_string(i)));
          g_sent_at[i] = now_ns();
          asio::write(ws.next_layer(), asio::buffer(frame));
        }
      } else {
        const std::string one = text_frame(alert_message("ABCD"));
        std::string chunk;
        for (int i = 0; i < 1000; ++i) chunk += one;
        for (std::size_t sent = 0; sent < plan.frames; sent += 1000)
          asio::write(ws.next_layer(), asio::buffer(chunk));
      }
      // Held open until the client goes: its Close frame or the end of TCP.
      std::array<char, 4096> sink;
      boost::system::error_code ec;
      while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
    } catch (const std::exception&) {
      // the client went away mid-write: the run reports what it counted
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

Server& server() {
  static Server s;
  return s;
}

std::size_t workers_of(const benchmark::State& state) {
  return state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                             : static_cast<std::size_t>(state.range(0));
}

struct IntakeRun {
  Clock::duration elapsed{};      // from Connected to the last expected Row
  std::vector<double> latencies;  // microseconds, paced runs only
  std::size_t rows = 0;
};

// The consumer on a runtime of `workers` workers; the main thread waits on the event channel the
// display loop's way until `frames` rows have come.
IntakeRun consume(std::size_t workers, Plan plan) {
  auto runtime = tallyglass_tui::Runtime::create(workers);
  if (!runtime) throw std::runtime_error(runtime.error());
  server().serve(plan);
  auto events = tallyglass_core::make_event_channel();
  auto shutdown = tallyglass_core::make_shutdown_signal();
  tallyglass_core::EventReceiver& event_rx = events.second;
  tallyglass_core::ShutdownSender& shutdown_tx = shutdown.first;
  auto consumer = tallyglass_tui::spawn(
      (*runtime)->workers(),
      tallyglass_core::WebSocketConsumer::run(tallyglass_core::WebSocketConsumer::create(
          server().url(), std::move(events.first), std::move(shutdown.second))));

  IntakeRun run;
  auto body = [&]() -> asio::awaitable<int> {
    namespace event = tallyglass_core::event;
    tallyglass_tui::RedrawTimer redraw(co_await asio::this_coro::executor, 500ms);
    // Its sender stays: a console that says nothing.
    auto console = quillmore_common::async::make_channel<tallyglass_tui::ConsoleInput>();
    tallyglass_tui::KeyInput keys(console.second);
    std::optional<Clock::time_point> connected;
    while (run.rows < plan.frames) {
      auto wake = co_await tallyglass_tui::main_loop_select(redraw, event_rx, keys);
      if (!wake) break;
      auto* got = std::get_if<1>(&*wake);
      if (got == nullptr) continue;  // a tick: nothing is drawn
      if (!*got) break;              // the consumer ended
      if (std::holds_alternative<event::Connected>(**got)) connected = Clock::now();
      const auto* row = std::get_if<event::Row>(&**got);
      if (row == nullptr) continue;
      if (plan.paced) {
        const std::size_t i = std::stoul(row->row.symbol.substr(1));
        run.latencies.push_back(static_cast<double>(now_ns() - g_sent_at[i]) / 1e3);
      }
      if (++run.rows == plan.frames && connected) run.elapsed = Clock::now() - *connected;
    }
    shutdown_tx.send(true);
    co_await consumer.join();
    co_return 0;
  };
  (*runtime)->block_on(body());
  (*runtime)->shutdown();
  server().finish();
  return run;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// state.range(0): the runtime's workers, 0 for one per processor.
void BM_ConsumerIntake(benchmark::State& state) {
  for (auto _ : state) {
    const IntakeRun run = consume(workers_of(state), Plan{false, kBurstFrames});
    const double seconds = std::chrono::duration<double>(run.elapsed).count();
    state.SetIterationTime(seconds);
    state.counters["workers"] = static_cast<double>(workers_of(state));
    state.counters["frames_per_s"] = static_cast<double>(run.rows) / seconds;
  }
}

void BM_ConsumerLatencyAt40PerSecond(benchmark::State& state) {
  for (auto _ : state) {
    const IntakeRun run = consume(workers_of(state), Plan{true, kPacedFrames});
    state.SetIterationTime(std::chrono::duration<double>(run.elapsed).count());
    state.counters["workers"] = static_cast<double>(workers_of(state));
    state.counters["p50_us"] = percentile(run.latencies, 0.50);
    state.counters["p99_us"] = percentile(run.latencies, 0.99);
  }
}

// The reference: a plain synchronous Beast reader of the same frames.
void BM_PlainBeastReader(benchmark::State& state) {
  for (auto _ : state) {
    server().serve(Plan{false, kBurstFrames});
    asio::io_context context;
    websocket::stream<tcp::socket> ws(context);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server().port()));
    ws.handshake("127.0.0.1", "/alerts");
    beast::flat_buffer buffer;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kBurstFrames; ++i) {
      buffer.clear();
      ws.read(buffer);
      benchmark::DoNotOptimize(buffer.data().data());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ws.next_layer().close();
    server().finish();
    state.SetIterationTime(seconds);
    state.counters["frames_per_s"] = static_cast<double>(kBurstFrames) / seconds;
  }
}

BENCHMARK(BM_PlainBeastReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsumerIntake)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsumerLatencyAt40PerSecond)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
