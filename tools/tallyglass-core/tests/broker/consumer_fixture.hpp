// A runtime, a log capture and an AlertConsumer on the loopback broker, with the consumer's events
// collected as they arrive. Each fixture uses a queue name of its own and removes its queues at
// the end.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker_admin.hpp"
#include "log_capture.hpp"
#include "tallyglass_core/alert_consumer.hpp"

namespace tallyglass_test {

inline constexpr const char* kExchange = "quillmore.alerts.evaluated";
inline constexpr const char* kConsumerTarget = "tallyglass_core::consumer";
inline constexpr const char* kBrokerTarget = "quillmore_common::rabbitmq";

// "Connected", "Evaluated(NVTS)", "ErrorMessage(text)", ...
std::string describe(const tallyglass_core::ConsumerEvent& e);

// AlertConsumer::create (prefetch 10) run on `io`, whose workers must be running.
std::expected<tallyglass_core::AlertConsumer, tallyglass_core::Error> create_consumer(
    boost::asio::io_context& io, std::string url, std::string exchange, std::string consumer_id,
    tallyglass_core::ConsumerPacing pacing = {});

class ConsumerFixture : public ::testing::Test {
 protected:
  using Events = std::vector<tallyglass_core::ConsumerEvent>;

  ConsumerFixture();
  ~ConsumerFixture() override;

  // The consumer id, unique per test and process, and the queue names that follow from it.
  const std::string& consumer_id() const { return consumer_id_; }
  std::string queue() const;
  std::string dlq() const { return queue() + ".dlq"; }

  // Creates the consumer (asserting success) and starts its run; with `shutdown_first` the signal
  // is set before the run begins. `url` is the test broker's unless given.
  void start(tallyglass_core::ConsumerPacing pacing = {}, std::string exchange = kExchange,
             bool shutdown_first = false, std::string url = broker_url());
  // Sets the shutdown signal and waits (bounded) for run's result.
  std::expected<void, tallyglass_core::Error> stop();
  // Waits (bounded) for run's result without setting the signal; once it is there, also for the
  // end of the event channel, so that events() then holds every event sent.
  std::optional<std::expected<void, tallyglass_core::Error>> result_within(
      std::chrono::milliseconds limit);
  void set_shutdown() { shutdown_tx_->send(true); }

  Events events() const;
  std::string described_events() const;
  // Waits until pred holds for the events so far, up to `limit`; whether it did.
  bool wait_for_events(const std::function<bool(const Events&)>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits for the n-th event (counted from 1) of the kind.
  template <class Kind>
  bool wait_for_count(std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_for_events([&](const Events& ev) { return count<Kind>(ev) >= n; }, limit);
  }
  template <class Kind>
  static std::size_t count(const Events& ev) {
    std::size_t c = 0;
    for (const auto& e : ev) c += std::holds_alternative<Kind>(e) ? 1 : 0;
    return c;
  }

  // Waits until the broker reports `n` consumers on the queue (bounded); whether it did.
  bool wait_for_consumers(std::uint32_t n,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

  boost::asio::io_context io_;
  LogCapture logs_;
  std::optional<tallyglass_core::AlertConsumer> consumer_;

 private:
  std::string consumer_id_;
  std::string exchange_ = kExchange;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::optional<tallyglass_core::ShutdownSender> shutdown_tx_;
  std::future<std::expected<void, tallyglass_core::Error>> run_;
  std::optional<std::expected<void, tallyglass_core::Error>> result_;

  mutable std::mutex events_mutex_;
  mutable std::condition_variable events_changed_;
  Events events_;
  bool events_ended_ = false;
};

}  // namespace tallyglass_test
