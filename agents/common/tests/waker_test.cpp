#include "quillmore_common/async/waker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <vector>

namespace quillmore_common::async {
namespace {

namespace asio = boost::asio;

// Waiting must neither take nor drop a reference to the waker, however often it waits.
asio::awaitable<std::vector<long>> wait_often(std::shared_ptr<Waker> waker) {
  const auto ex = co_await asio::this_coro::executor;
  std::vector<long> counts;
  for (int i = 0; i < 5; ++i) {
    auto notify = [waker] { waker->notify(); };
    asio::post(ex, std::move(notify));
    co_await waker->wait();
    counts.push_back(waker.use_count());
  }
  co_return counts;
}

TEST(Waker, RepeatedWaitsKeepItsReferenceCount) {
  asio::io_context io;
  auto waker = Waker::create();
  auto counts = asio::co_spawn(io, wait_often(waker), asio::use_future);
  io.run();
  EXPECT_EQ(counts.get(), std::vector<long>(5, 2));  // this test's and the coroutine's
  EXPECT_EQ(waker.use_count(), 1);
}

}  // namespace
}  // namespace quillmore_common::async
