// Durable fanout exchanges and the bindings of queues to them. bind_queue binds only to an
// exchange of the KNOWN_EXCHANGES whitelist and refuses any other before sending anything;
// verify_binding binds again without the whitelist and, when the broker reports the exchange
// missing, declares it anew and binds once more. Each method goes on a channel of its own from the
// pool; failures are RabbitMQError values and are not logged here.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "quillmore_common/common_error.hpp"
#include "quillmore_common/rabbitmq/pool.hpp"

namespace quillmore_common::rabbitmq {

// The exchanges a queue may be bound to, compared byte for byte.
inline constexpr std::array<std::string_view, 14> KNOWN_EXCHANGES = {
    "quillmore.api.commands",
    "quillmore.alerts",
    "quillmore.alerts.enriched",
    "quillmore.alerts.evaluated",
    "quillmore.bars",
    "quillmore.candles",
    "quillmore.config.updates",
    "quillmore.market-data",
    "quillmore.news",
    "quillmore.news.context",
    "quillmore.pattern-alerts",
    "quillmore.universe.updates",
    "quillmore.volume-acceleration",
    "quillmore.watchlist.commands",
};

bool is_known_exchange(std::string_view exchange);

boost::asio::awaitable<std::expected<void, CommonError>> declare_fanout_exchange(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange);

boost::asio::awaitable<std::expected<void, CommonError>> bind_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string queue, std::string exchange);

boost::asio::awaitable<std::expected<void, CommonError>> verify_binding(
    std::shared_ptr<RabbitMQPool> pool, std::string queue, std::string exchange);

}  // namespace quillmore_common::rabbitmq
