#include "consumer_fixture.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>

namespace tallyglass_test {

namespace asio = boost::asio;
namespace event = tallyglass_core::event;
using namespace std::chrono_literals;

std::string describe(const tallyglass_core::ConsumerEvent& e) {
  struct {
    std::string operator()(const event::Evaluated& v) const {
      return fmt::format("Evaluated({})", v.alert.enriched.base.symbol);
    }
    std::string operator()(const event::Row&) const { return "Row"; }
    std::string operator()(const event::NewsContext&) const { return "NewsContext"; }
    std::string operator()(const event::Connected&) const { return "Connected"; }
    std::string operator()(const event::Disconnected&) const { return "Disconnected"; }
    std::string operator()(const event::ErrorMessage& v) const {
      return fmt::format("ErrorMessage({})", v.text);
    }
  } visitor;
  return std::visit(visitor, e);
}

std::expected<tallyglass_core::AlertConsumer, tallyglass_core::Error> create_consumer(
    boost::asio::io_context& io, std::string url, std::string exchange, std::string consumer_id,
    tallyglass_core::ConsumerPacing pacing) {
  // use_future needs a default-constructible result: wrap it.
  using Created = std::expected<tallyglass_core::AlertConsumer, tallyglass_core::Error>;
  auto created = asio::co_spawn(
                     io,
                     [&]() -> asio::awaitable<std::optional<Created>> {
                       co_return co_await tallyglass_core::AlertConsumer::create(
                           std::move(url), std::move(exchange), std::move(consumer_id), 10, pacing);
                     },
                     asio::use_future)
                     .get();
  return std::move(*created);
}

ConsumerFixture::ConsumerFixture()
    : consumer_id_(fmt::format(
          "{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid())) {
  work_.emplace(io_.get_executor());
  // Two workers, as on a small machine: the consumer and the maintenance may run side by side.
  for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
}

ConsumerFixture::~ConsumerFixture() {
  if (run_.valid() && !result_) (void)stop();
  if (HasFailure() || std::getenv("TALLYGLASS_TEST_LOGS") != nullptr) {
    std::string all;
    for (const auto& l : logs_.lines())
      all +=
          fmt::format("  [{} {}] {}\n", l.target, spdlog::level::to_string_view(l.level), l.text);
    std::fprintf(stderr, "log lines of the test:\n%s", all.c_str());
  }
  work_.reset();
  io_.stop();  // abandons the detached binding maintenance, as the end of the runtime does
  for (auto& t : workers_) t.join();
  try {
    BrokerAdmin::delete_queue(queue());
    BrokerAdmin::delete_queue(dlq());
  } catch (const std::exception&) {
    // Left behind on a broker that went away; the queues are not durable.
  }
}

std::string ConsumerFixture::queue() const {
  return fmt::format("{}.tallyglass-{}", exchange_, consumer_id_);
}

void ConsumerFixture::start(tallyglass_core::ConsumerPacing pacing, std::string exchange,
                            bool shutdown_first, std::string url) {
  exchange_ = std::move(exchange);
  auto created = create_consumer(io_, std::move(url), exchange_, consumer_id_, pacing);
  ASSERT_TRUE(created) << created.error().message();
  consumer_.emplace(std::move(*created));

  auto [event_tx, event_rx] = tallyglass_core::make_event_channel();
  auto [shutdown_tx, shutdown_rx] = tallyglass_core::make_shutdown_signal();
  shutdown_tx_.emplace(std::move(shutdown_tx));
  if (shutdown_first) set_shutdown();
  asio::co_spawn(
      io_,
      [this, rx = std::move(event_rx)]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto e = co_await rx.receive();
          if (!e || !*e) {
            {
              std::lock_guard lock(events_mutex_);
              events_ended_ = true;
            }
            events_changed_.notify_all();
            co_return;
          }
          {
            std::lock_guard lock(events_mutex_);
            events_.push_back(std::move(**e));
          }
          events_changed_.notify_all();
        }
      },
      asio::detached);
  run_ = asio::co_spawn(io_, consumer_->run(std::move(event_tx), std::move(shutdown_rx)),
                        asio::use_future);
}

std::expected<void, tallyglass_core::Error> ConsumerFixture::stop() {
  set_shutdown();
  auto r = result_within(20s);
  if (!r) {
    ADD_FAILURE() << "the consumer did not stop within 20 s";
    return std::unexpected(tallyglass_core::Error("still running"));
  }
  return *r;
}

std::optional<std::expected<void, tallyglass_core::Error>> ConsumerFixture::result_within(
    std::chrono::milliseconds limit) {
  if (!result_ && run_.valid() && run_.wait_for(limit) == std::future_status::ready) {
    result_ = run_.get();
    std::unique_lock lock(events_mutex_);
    if (!events_changed_.wait_for(lock, 20s, [&] { return events_ended_; }))
      ADD_FAILURE() << "the event channel did not end after the run returned";
  }
  return result_;
}

ConsumerFixture::Events ConsumerFixture::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::string ConsumerFixture::described_events() const {
  std::string out;
  for (const auto& e : events()) out += (out.empty() ? "" : ", ") + describe(e);
  return "[" + out + "]";
}

bool ConsumerFixture::wait_for_events(const std::function<bool(const Events&)>& pred,
                                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(events_mutex_);
  return events_changed_.wait_for(lock, limit, [&] { return pred(events_); });
}

bool ConsumerFixture::wait_for_consumers(std::uint32_t n, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    auto counts = BrokerAdmin::queue_counts(queue());
    if (counts && counts->consumers == n) return true;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace tallyglass_test
