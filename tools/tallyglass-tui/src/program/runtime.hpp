// Runtime: the program's asynchronous runtime. A pool of worker threads runs one io_context for
// every spawned task; the main thread runs the program's body on an io_context of its own, so that
// start-up, the display loop and the shutdown never leave it. Shutting down stops the workers;
// tasks still suspended are neither resumed nor destroyed, nor awaited.
//
// Two workers by default. The workers carry one consumer, whose frames or deliveries are handled
// strictly one after the other, and tasks that mostly sleep (the interrupt and termination
// listeners, the binding check every five minutes); nothing on them blocks (a host name's lookup
// runs on the resolver's own thread, the AMQP client never waits on its socket). Every worker
// beyond what the work needs adds hand-offs: a handler posted from one thread wakes an idle other.
// Measured on 8 processors in interleaved runs on a shared machine (bench/broker_road_bench,
// bench/ws_intake_bench): with one worker per processor the WebSocket intake with nothing drawn
// took about a third of the frames that one or two workers take, and the broker road fell
// furthest behind the plain consume-and-ack loop; two workers kept the road closest to that loop
// in every round (presumably the socket's reading overlapping the handling of the delivery
// before), with the intake and one alert's latency at a steady 40 per second as good as on one
// worker. TALLYGLASS_WORKER_THREADS sets another count, for measuring.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "quillmore_common/async/channel.hpp"

namespace tallyglass_tui {

// Waits for the end of a spawned task, whatever its outcome; the outcome itself is not kept.
// Releasing the handle leaves the task running.
class JoinHandle {
 public:
  explicit JoinHandle(quillmore_common::async::Receiver<std::monostate> done)
      : done_(std::move(done)) {}
  boost::asio::awaitable<void> join();

 private:
  quillmore_common::async::Receiver<std::monostate> done_;  // ends when the task's frame is gone
};

namespace detail {
template <class T>
boost::asio::awaitable<void> run_then_release(boost::asio::awaitable<T> task,
                                              quillmore_common::async::Sender<std::monostate>) {
  co_await std::move(task);  // the sender goes with this frame, however the task ends
}
}  // namespace detail

// Starts `task` on a strand of its own over `ex` (so that what the task runs side by side never
// runs in parallel) and gives a handle to wait for its end; an exception ends it like a return.
template <class T>
JoinHandle spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
  auto [tx, rx] = quillmore_common::async::make_channel<std::monostate>();
  boost::asio::co_spawn(boost::asio::make_strand(ex),
                        detail::run_then_release(std::move(task), std::move(tx)),
                        [](std::exception_ptr) {});
  return JoinHandle(std::move(rx));
}

// Starts `task` on a strand of its own over `ex`, with no handle.
template <class T>
void spawn_detached(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
  boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task),
                        [](std::exception_ptr, auto&&...) {});
}

class Runtime {
 public:
  // The most workers that TALLYGLASS_WORKER_THREADS may ask for.
  static constexpr std::size_t kMaxWorkers = 1024;

  static constexpr std::size_t kDefaultWorkers = 2;

  // TALLYGLASS_WORKER_THREADS when it holds a count from 1 to kMaxWorkers (any other text is
  // ignored), else kDefaultWorkers.
  static std::size_t default_workers();

  // `workers` 0 means default_workers(). Fails with the system's description when an io_context
  // or a thread cannot be made.
  static std::expected<std::unique_ptr<Runtime>, std::string> create(std::size_t workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor workers() { return workers_->get_executor(); }
  std::size_t worker_count() const { return threads_.size(); }

  // Runs `body` on the calling thread until it has returned; rethrows what it threw.
  template <class T>
  T block_on(boost::asio::awaitable<T> body) {
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(*main_, std::move(body), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result.emplace(std::move(value));
    });
    main_->restart();
    main_->run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  // Stops the workers and waits for their threads; tasks still suspended stay as they are, never
  // resumed. Idempotent.
  void shutdown();

 private:
  Runtime() = default;

  std::optional<boost::asio::io_context> main_;
  std::unique_ptr<boost::asio::io_context> workers_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  bool shut_down_ = false;
};

}  // namespace tallyglass_tui
