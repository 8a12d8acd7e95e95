#include "quillmore_common/rabbitmq/exchange.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "rabbitmq/log_target.hpp"

namespace quillmore_common::rabbitmq {
namespace asio = boost::asio;
using detail::log;
using VoidResult = std::expected<void, CommonError>;

namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

bool is_known_exchange(std::string_view exchange) {
  return std::find(KNOWN_EXCHANGES.begin(), KNOWN_EXCHANGES.end(), exchange) !=
         KNOWN_EXCHANGES.end();
}

asio::awaitable<VoidResult> declare_fanout_exchange(std::shared_ptr<RabbitMQPool> pool,
                                                    std::string exchange) {
  auto channel = co_await pool->get_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  auto declared = co_await channel->exchange_declare(exchange, "fanout", {.durable = true}, {});
  if (!declared) {
    co_return std::unexpected(CommonError::rabbitmq(fmt::format(
        "Failed to declare fanout exchange {}: {}", exchange, declared.error().text())));
  }
  log()->info("Declared fanout exchange: {}", exchange);
  co_return VoidResult{};
}

asio::awaitable<VoidResult> bind_queue(std::shared_ptr<RabbitMQPool> pool, std::string queue,
                                       std::string exchange) {
  if (!is_known_exchange(exchange)) {
    co_return std::unexpected(CommonError::rabbitmq(
        fmt::format("Unknown exchange '{}'. Exchange must be declared in KNOWN_EXCHANGES whitelist "
                    "(common/src/rabbitmq). Known exchanges: {}",
                    exchange, fmt::join(KNOWN_EXCHANGES, ", "))));
  }
  if (auto declared = co_await declare_fanout_exchange(pool, exchange); !declared) {
    co_return std::unexpected(std::move(declared.error()));
  }
  auto channel = co_await pool->get_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  auto bound = co_await channel->queue_bind(queue, exchange, "", {});
  if (!bound) {
    co_return std::unexpected(CommonError::rabbitmq(fmt::format(
        "Failed to bind queue {} to exchange {}: {}", queue, exchange, bound.error().text())));
  }
  log()->info("Bound queue {} to exchange {}", queue, exchange);
  co_return VoidResult{};
}

asio::awaitable<VoidResult> verify_binding(std::shared_ptr<RabbitMQPool> pool, std::string queue,
                                           std::string exchange) {
  std::string cause;
  {
    auto channel = co_await pool->get_channel();
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    auto bound = co_await channel->queue_bind(queue, exchange, "", {});
    if (bound) {
      log()->debug("Verified binding: queue {} -> exchange {}", queue, exchange);
      co_return VoidResult{};
    }
    cause = bound.error().text();
  }
  // A missing queue reads the same as a missing exchange; the exchange is re-created either way.
  if (!contains(cause, "NOT_FOUND") && !contains(cause, "no exchange")) {
    co_return std::unexpected(CommonError::rabbitmq(
        fmt::format("Failed to bind queue {} to exchange {}: {}", queue, exchange, cause)));
  }
  log()->info("Exchange {} not found while binding queue {}, re-creating exchange", exchange,
              queue);
  if (auto declared = co_await declare_fanout_exchange(pool, exchange); !declared) {
    co_return std::unexpected(std::move(declared.error()));
  }
  auto channel = co_await pool->get_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  auto bound = co_await channel->queue_bind(queue, exchange, "", {});
  if (!bound) {
    co_return std::unexpected(CommonError::rabbitmq(
        fmt::format("Failed to bind queue {} to exchange {} after re-creating: {}", queue, exchange,
                    bound.error().text())));
  }
  log()->info("Re-established binding: queue {} -> exchange {}", queue, exchange);
  co_return VoidResult{};
}

}  // namespace quillmore_common::rabbitmq
