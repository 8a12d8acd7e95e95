// The wire over a socket pair whose far end the test reads at its own pace.
#include <amqp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rabbitmq/amqp_wire.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {
namespace {

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    wire_.attach(fds_[0]);
  }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // Appends `bytes` and writes what the socket takes; gives the mark of their last byte.
  std::uint64_t send(const std::string& bytes) {
    wire_.sink() += bytes;
    bool blocked = false;
    EXPECT_EQ(wire_.flush(blocked), AMQP_STATUS_OK);
    return wire_.queued();
  }

  // The peer reads until `total` bytes have arrived since the start.
  void peer_reads_up_to(std::uint64_t total) {
    char buffer[65536];
    while (read_ < total) {
      const auto want = std::min<std::uint64_t>(sizeof buffer, total - read_);
      const ssize_t n = ::read(fds_[1], buffer, want);
      ASSERT_GT(n, 0);
      read_ += static_cast<std::uint64_t>(n);
    }
  }

  // The peer reads what is out, and the wire writes more, until `mark` bytes are out; the peer has
  // read no byte past `mark`.
  void pump_until(std::uint64_t mark) {
    while (wire_.written() < mark) {
      peer_reads_up_to(std::min(wire_.written(), mark));
      bool blocked = false;
      ASSERT_EQ(wire_.flush(blocked), AMQP_STATUS_OK);
    }
  }

  int fds_[2] = {-1, -1};
  Wire wire_;
  std::uint64_t read_ = 0;
};

TEST_F(WireTest, WaitersAreHandedBackAsTheirBytesGoOutWhateverOrderTheyRegistered) {
  // Each far more than the socket pair buffers: the peer must read before either is out.
  const std::string first(4 << 20, 'a'), second(4 << 20, 'b');
  const std::uint64_t first_mark = send(first);
  const std::uint64_t second_mark = send(second);
  ASSERT_LT(wire_.written(), first_mark);

  std::vector<int> done;
  // The second sender registers first, as happens when the first is slower to take the lock.
  wire_.add_waiter(second_mark, Completion<void>([&](Result<void>) { done.push_back(2); }));
  wire_.add_waiter(first_mark, Completion<void>([&](Result<void>) { done.push_back(1); }));

  pump_until(first_mark);
  ASSERT_LT(wire_.written(), second_mark);
  for (auto& completion : wire_.take_written()) completion({});
  EXPECT_EQ(done, std::vector<int>{1});

  pump_until(second_mark);
  for (auto& completion : wire_.take_written()) completion({});
  EXPECT_EQ(done, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::detail
