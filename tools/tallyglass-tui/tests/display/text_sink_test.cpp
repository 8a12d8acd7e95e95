// The file sink: what it writes goes out at once and after whatever the C stream still held.
#include "display/text_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tallyglass_tui {
namespace {

std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(FileSink, WritesAtOnceAfterWhatTheStreamStillHeld) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* stream = ::fdopen(fds[1], "w");
  ASSERT_NE(stream, nullptr);
  std::fputs("held in the stream's buffer, ", stream);  // a pipe's stream is fully buffered
  FileSink sink(stream);
  const std::string frame(3000, 'x');
  sink.write(frame);  // no flush: the bytes are in the pipe already
  sink.write("");
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);  // what is not in the pipe yet is not read
  EXPECT_EQ(drain(fds[0]), "held in the stream's buffer, " + frame);
  std::fclose(stream);
  ::close(fds[0]);
}

}  // namespace
}  // namespace tallyglass_tui
