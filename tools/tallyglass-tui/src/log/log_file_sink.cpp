#include "log/log_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tallyglass_tui {

namespace {

// The file lives in a folder that anyone may write to. A link planted there must not redirect the
// log into some other file, a FIFO must not hold the start in `open` or hand the log to whoever
// reads it, and a file that someone else made must not receive the user's lines.
constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

int open_own_log(const char* path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      // Made just now: 0600 whatever the umask took away or left.
      if (::fchmod(fd, 0600) == 0) return fd;
      ::close(fd);
      return -1;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path, kFlags);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return -1;  // removed between the two opens: try again
  }
  return -1;
}

bool is_own_regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::shared_ptr<LogFileSink> LogFileSink::open(const std::string& path, bool colour,
                                               std::shared_ptr<LogWriteFailures> failures) {
  const int fd = open_own_log(path.c_str());
  if (fd < 0) return nullptr;
  if (!is_own_regular_file(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<LogFileSink>(fd, colour, std::move(failures));
}

LogFileSink::~LogFileSink() {
  ::close(fd_);
}

void LogFileSink::log(const spdlog::details::log_msg& msg) {
  // Room for a line break ahead of the line, written only while the file ends in the head of a
  // line cut short: the next line that fits then starts on a line of its own, and nothing that
  // another program appended since is taken back.
  spdlog::memory_buf_t line;
  line.push_back('\n');
  formatter_.format(msg, line);
  std::lock_guard lock(mutex_);
  const std::size_t skip = ends_mid_line_ ? 0 : 1;
  const char* data = line.data() + skip;
  std::size_t left = line.size() - skip;
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failures_->dropped(written < 0 ? errno : EIO);
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
    ends_mid_line_ = data[-1] != '\n';
  }
}

}  // namespace tallyglass_tui
