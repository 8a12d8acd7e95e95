/*
 * Exchange helpers. declare_fanout_exchange declares a durable fanout exchange. bind_queue checks
 * the exchange against KNOWN_EXCHANGES, declares it, then binds the queue. verify_binding repeats
 * the bind and, when the broker answers not found, re-creates the exchange and binds once more.
 * send_bind keeps a failure to get a channel apart from the broker's refusal, so each caller
 * reports the two differently.
 */
#include "quillmore_common/rabbitmq/exchange.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "rabbitmq/broker_failure.hpp"
#include "rabbitmq/log_target.hpp"

namespace quillmore_common::rabbitmq {
namespace asio = boost::asio;
using detail::broker_failure;
using detail::log;
using VoidResult = std::expected<void, CommonError>;

namespace {

// One queue.bind (empty routing key, no arguments) on a channel of its own. The outer error is
// get_channel's, for the caller to pass on unchanged; the inner result is the broker's answer.
asio::awaitable<std::expected<amqp::Result<void>, CommonError>> send_bind(
    std::shared_ptr<RabbitMQPool> pool, const std::string& queue, const std::string& exchange) {
  // Each bind goes out on a channel from get_channel, not on a channel the caller holds.
  auto channel = co_await pool->get_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  co_return co_await channel->queue_bind(queue, exchange, "", {});
}

// Keeps the broker's reply code through broker_failure, so not-found stays recognisable upstream.
CommonError bind_failed(const std::string& queue, const std::string& exchange,
                        const amqp::AmqpError& cause) {
  return broker_failure(
      fmt::format("Failed to bind queue {} to exchange {}: {}", queue, exchange, cause.text()),
      cause);
}

}  // namespace

// Exact, case-sensitive match against the fixed list.
bool is_known_exchange(std::string_view exchange) {
  return std::find(KNOWN_EXCHANGES.begin(), KNOWN_EXCHANGES.end(), exchange) !=
         KNOWN_EXCHANGES.end();
}

asio::awaitable<VoidResult> declare_fanout_exchange(std::shared_ptr<RabbitMQPool> pool,
                                                    std::string exchange) {
  auto channel = co_await pool->get_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  // Declaring an exchange that already exists with the same type and flags succeeds in AMQP, so
  // each caller can declare it again.
  auto declared = co_await channel->exchange_declare(exchange, "fanout", {.durable = true}, {});
  if (!declared) {
    co_return std::unexpected(broker_failure(
        fmt::format("Failed to declare fanout exchange {}: {}", exchange, declared.error().text()),
        declared.error()));
  }
  log()->info("Declared fanout exchange: {}", exchange);
  co_return VoidResult{};
}

asio::awaitable<VoidResult> bind_queue(std::shared_ptr<RabbitMQPool> pool, std::string queue,
                                       std::string exchange) {
  // Rejected before any broker traffic; the error carries no reply code.
  if (!is_known_exchange(exchange)) {
    co_return std::unexpected(CommonError::rabbitmq(
        fmt::format("Unknown exchange '{}'. Exchange must be declared in KNOWN_EXCHANGES whitelist "
                    "(common/src/rabbitmq). Known exchanges: {}",
                    exchange, fmt::join(KNOWN_EXCHANGES, ", "))));
  }
  // The exchange is declared before the bind, so the bind does not fail on a missing exchange.
  if (auto declared = co_await declare_fanout_exchange(pool, exchange); !declared) {
    co_return std::unexpected(std::move(declared.error()));
  }
  auto bound = co_await send_bind(pool, queue, exchange);
  // The outer error is get_channel's, passed on as is; the inner error is the broker's refusal.
  if (!bound) co_return std::unexpected(std::move(bound.error()));
  if (!*bound) co_return std::unexpected(bind_failed(queue, exchange, bound->error()));
  log()->info("Bound queue {} to exchange {}", queue, exchange);
  co_return VoidResult{};
}

asio::awaitable<VoidResult> verify_binding(std::shared_ptr<RabbitMQPool> pool, std::string queue,
                                           std::string exchange) {
  // Binding again an existing binding is a no-op in AMQP, so success here confirms the binding
  // without changing it.
  auto bound = co_await send_bind(pool, queue, exchange);
  if (!bound) co_return std::unexpected(std::move(bound.error()));
  if (*bound) {
    log()->debug("Verified binding: queue {} -> exchange {}", queue, exchange);
    co_return VoidResult{};
  }
  // A missing queue reads the same as a missing exchange; the exchange is re-created either way.
  if (!bound->error().is_not_found())
    co_return std::unexpected(bind_failed(queue, exchange, bound->error()));
  log()->info("Exchange {} not found while binding queue {}, re-creating exchange", exchange,
              queue);
  // After re-creating the exchange there is exactly one more bind; a second failure is final.
  if (auto declared = co_await declare_fanout_exchange(pool, exchange); !declared) {
    co_return std::unexpected(std::move(declared.error()));
  }
  auto again = co_await send_bind(pool, queue, exchange);
  if (!again) co_return std::unexpected(std::move(again.error()));
  if (!*again) {
    co_return std::unexpected(
        broker_failure(fmt::format("Failed to bind queue {} to exchange {} after re-creating: {}",
                                   queue, exchange, again->error().text()),
                       again->error()));
  }
  log()->info("Re-established binding: queue {} -> exchange {}", queue, exchange);
  co_return VoidResult{};
}

}  // namespace quillmore_common::rabbitmq
