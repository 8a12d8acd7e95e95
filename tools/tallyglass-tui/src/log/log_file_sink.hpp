// LogFileSink: the log file as a logging sink. Opened for appending without blocking and never
// through a symbolic link; created with mode 0600 when missing, never truncated, and used only when
// it is a regular file owned by the user running the program. Each line is formatted whole and
// written with one write under the sink's lock, with no buffering of its own, so lines from
// different threads never interleave. A failed write is reported on the standard error stream and
// the line dropped; the next line is tried again.
#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "log/log_format.hpp"

namespace tallyglass_tui {

class LogFileSink final : public spdlog::sinks::sink {
 public:
  // None when the file cannot be opened or is not the user's own regular file.
  static std::shared_ptr<LogFileSink> open(const std::string& path, bool colour);
  ~LogFileSink() override;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  // The line format is fixed: a pattern or formatter handed down from a logger is not taken.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  LogFileSink(int fd, bool colour) : fd_(fd), formatter_(colour) {}
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 private:
  std::mutex mutex_;
  int fd_;
  LogLineFormatter formatter_;
};

}  // namespace tallyglass_tui
