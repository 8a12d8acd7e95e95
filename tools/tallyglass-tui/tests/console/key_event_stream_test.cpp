#include "console/key_event_stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tallyglass_tui {
namespace {

namespace asio = boost::asio;

// Takes `n` items from the stream on an Asio executor, woken by the console-input thread.
std::vector<std::optional<ConsoleInput>> receive(KeyEventStream& stream, std::size_t n) {
  asio::io_context io;
  std::vector<std::optional<ConsoleInput>> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (got.size() < n) {
          auto item = co_await stream.events().receive();
          if (!item) co_return;
          got.push_back(std::move(*item));
          if (!got.back()) co_return;  // the end
        }
      },
      asio::detached);
  io.run();
  return got;
}

TEST(KeyEventStream, KeysThenTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto stream = KeyEventStream::open(fds[0]);
  ASSERT_TRUE(stream);
  ASSERT_EQ(::write(fds[1], "q\x1b[A", 4), 4);
  const auto first = receive(*stream, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], ConsoleInput(KeyEvent{KeyCode::character(U'q')}));
  EXPECT_EQ(first[1], ConsoleInput(KeyEvent{KeyCode::named(Key::Up)}));

  ::close(fds[1]);
  const auto rest = receive(*stream, 1);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_FALSE(rest[0]);  // the thread ended with the input, and so did the channel
  ::close(fds[0]);
}

TEST(KeyEventStream, ReleasingStopsTheThread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    auto stream = KeyEventStream::open(fds[0]);
    ASSERT_TRUE(stream);
  }  // joins a thread blocked on a console that never speaks
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tallyglass_tui
