// Throughput of the AMQP client against the loopback broker (scripts/rabbitmq start; the port comes
// from TALLYGLASS_RABBITMQ_PORT, default 5672), with rabbitmq-c's own blocking consume loop on the
// same workload as the reference point.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <string>

#include "quillmore_common/rabbitmq/amqp.hpp"
#include "quillmore_common/rabbitmq/pool.hpp"

namespace {
namespace asio = boost::asio;
using namespace quillmore_common::rabbitmq;

constexpr int kMessages = 2000;
const std::string kBody(400, 'x');  // about the size of one evaluated alert

int port() {
  const char* p = std::getenv("TALLYGLASS_RABBITMQ_PORT");
  return p && *p ? std::atoi(p) : 5672;
}

std::string url() { return fmt::format("amqp://guest:guest@127.0.0.1:{}/", port()); }

template <class T>
T run(asio::thread_pool& pool, asio::awaitable<T> task) {
  return asio::co_spawn(pool, std::move(task), asio::use_future).get();
}

asio::awaitable<bool> fill(amqp::Connection& connection, const std::string& queue) {
  auto channel = co_await connection.open_channel();
  if (!channel) co_return false;
  if (!co_await channel->queue_declare(queue, {.auto_delete = false}, {})) co_return false;
  for (int i = 0; i < kMessages; ++i) {
    if (!co_await channel->basic_publish("", queue, kBody)) co_return false;
  }
  // A round trip after the publishes: they have all reached the broker once it answers.
  co_return (co_await channel->queue_declare(queue, {.passive = true}, {})).has_value();
}

asio::awaitable<int> drain_with_client(amqp::Connection& connection, const std::string& queue) {
  auto channel = co_await connection.open_channel();
  if (!channel || !co_await channel->basic_qos(100, false)) co_return -1;
  auto stream = co_await channel->basic_consume(queue, "bench", {}, {});
  if (!stream) co_return -1;
  int n = 0;
  while (n < kMessages) {
    auto item = co_await stream->next();
    if (!item || !*item) co_return -1;
    if (!co_await (*item)->acker.ack()) co_return -1;
    ++n;
  }
  co_return n;
}

// Consume and acknowledge every message, one after the other, through the asynchronous client.
void BM_ConsumeAndAck_Client(benchmark::State& state) {
  asio::thread_pool workers(2);
  auto connection = run(workers, amqp::Connection::connect(url()));
  if (!connection) return state.SkipWithError(connection.error().text().c_str());
  const std::string queue = "bench.client";
  for (auto _ : state) {
    state.PauseTiming();
    if (!run(workers, fill(*connection, queue))) return state.SkipWithError("fill failed");
    state.ResumeTiming();
    if (run(workers, drain_with_client(*connection, queue)) != kMessages)
      return state.SkipWithError("consume failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ConsumeAndAck_Client)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with rabbitmq-c's blocking calls on the calling thread: the reference point.
void BM_ConsumeAndAck_RabbitmqC(benchmark::State& state) {
  asio::thread_pool workers(2);
  auto filler = run(workers, amqp::Connection::connect(url()));
  if (!filler) return state.SkipWithError(filler.error().text().c_str());
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (amqp_socket_open(socket, "127.0.0.1", port()) != AMQP_STATUS_OK ||
      amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type !=
          AMQP_RESPONSE_NORMAL) {
    amqp_destroy_connection(conn);
    return state.SkipWithError("rabbitmq-c connect failed");
  }
  const std::string queue = "bench.rabbitmq-c";
  int channel = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!run(workers, fill(*filler, queue))) return state.SkipWithError("fill failed");
    ++channel;
    amqp_channel_open(conn, channel);
    amqp_basic_qos(conn, channel, 0, 100, 0);
    amqp_basic_consume(conn, channel, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes, 0, 0, 0,
                       amqp_empty_table);
    state.ResumeTiming();
    for (int n = 0; n < kMessages; ++n) {
      amqp_envelope_t envelope;
      amqp_maybe_release_buffers(conn);
      if (amqp_consume_message(conn, &envelope, nullptr, 0).reply_type != AMQP_RESPONSE_NORMAL) {
        return state.SkipWithError("rabbitmq-c consume failed");
      }
      amqp_basic_ack(conn, channel, envelope.delivery_tag, 0);
      amqp_destroy_envelope(&envelope);
    }
    state.PauseTiming();
    amqp_channel_close(conn, channel, AMQP_REPLY_SUCCESS);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}
BENCHMARK(BM_ConsumeAndAck_RabbitmqC)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pool get_channel on a healthy pool: a channel.open round trip behind two read locks.
void BM_PoolGetChannel(benchmark::State& state) {
  asio::thread_pool workers(2);
  auto pool = run(workers, RabbitMQPool::create({url(), 1}));
  if (!pool) return state.SkipWithError(pool.error().display().c_str());
  for (auto _ : state) {
    auto channel = run(workers, (*pool)->get_channel());
    if (!channel) return state.SkipWithError(channel.error().display().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolGetChannel)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
