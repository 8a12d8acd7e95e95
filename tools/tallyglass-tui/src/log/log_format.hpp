// The log file's line format: UTC time with microseconds and "Z", the level right-aligned in five
// columns, the message; never the target, thread or source location. With colour on, the time is
// dim and the level coloured by ANSI sequences; with colour off the line holds no escapes. The
// message's own unsafe characters (control, bidirectional and separator characters) are written
// escaped ("\n", "\u{1b}", "\u{202e}"), so each event is one line, read in the order it was
// written, and the only sequences in it are the formatter's.
#pragma once

#include <spdlog/formatter.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tallyglass_tui {

// One whole line, line break included.
void format_log_line(spdlog::level::level_enum level, std::chrono::system_clock::time_point time,
                     std::string_view message, bool colour, spdlog::memory_buf_t& out);
std::string format_log_line(spdlog::level::level_enum level,
                            std::chrono::system_clock::time_point time, std::string_view message,
                            bool colour);

class LogLineFormatter final : public spdlog::formatter {
 public:
  explicit LogLineFormatter(bool colour) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool colour_;
};

}  // namespace tallyglass_tui
