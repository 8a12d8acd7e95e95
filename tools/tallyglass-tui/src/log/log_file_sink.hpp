// LogFileSink: the log file as a logging sink. Opened for appending without blocking and never
// through a symbolic link; created with mode 0600 when missing, never truncated, and used only when
// it is a regular file owned by the user running the program. Each line is formatted whole and
// written with one write under the sink's lock, with no buffering of its own, so lines from
// different threads never interleave. A line whose write fails (a full disk, a file past the size
// limit) is dropped and handed to LogWriteFailures, which reports it; the next line is tried
// again. A write cut short leaves the head of its line in the file, never glued to the next.
#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "log/log_format.hpp"
#include "log/log_write_failures.hpp"

namespace tallyglass_tui {

class LogFileSink final : public spdlog::sinks::sink {
 public:
  // None when the file cannot be opened or is not the user's own regular file.
  static std::shared_ptr<LogFileSink> open(const std::string& path, bool colour,
                                           std::shared_ptr<LogWriteFailures> failures);
  ~LogFileSink() override;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  // The line format is fixed: a pattern or formatter handed down from a logger is not taken.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  LogFileSink(int fd, bool colour, std::shared_ptr<LogWriteFailures> failures)
      : fd_(fd), formatter_(colour), failures_(std::move(failures)) {}
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 private:
  std::mutex mutex_;
  int fd_;
  LogLineFormatter formatter_;
  std::shared_ptr<LogWriteFailures> failures_;
  bool ends_mid_line_ = false;  // the file's last bytes are the head of a line cut short
};

}  // namespace tallyglass_tui
