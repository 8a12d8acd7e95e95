/*
 * Writes one log line into an spdlog buffer: the UTC time from gmtime_r with microseconds, a level
 * label, the message and a line feed. Both the string overload and LogLineFormatter go through the
 * buffer version, so tests see the same bytes as the file.
 */
#include "log/log_format.hpp"

#include <fmt/format.h>

#include <ctime>
#include <iterator>

#include "quillmore_common/escaped_text.hpp"

namespace tallyglass_tui {
namespace {

struct LevelStyle {
  std::string_view text;
  std::string_view colour;
};

// Every label is five characters wide, so messages start in one column. Any level not listed, err
// and critical among them, falls to ERROR.
LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug:
      return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info:
      return {" INFO", "\x1b[32m"};
    case spdlog::level::warn:
      return {" WARN", "\x1b[33m"};
    default:
      return {"ERROR", "\x1b[31m"};  // err and critical
  }
}

}  // namespace

void format_log_line(spdlog::level::level_enum level, std::chrono::system_clock::time_point time,
                     std::string_view message, bool colour, spdlog::memory_buf_t& out) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  auto seconds_part = duration_cast<seconds>(since_epoch);
  // duration_cast truncates toward zero, so -1.5 s would give -1 s and a negative fraction.
  // Stepping back one gives -2 s and micros 500000, keeping micros in 0..999999.
  if (seconds_part > since_epoch) seconds_part -= seconds(1);  // floor before 1970
  const auto micros = (since_epoch - seconds_part).count();
  const std::time_t t = static_cast<std::time_t>(seconds_part.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);

  const LevelStyle style = style_of(level);
  auto it = std::back_inserter(out);
  // The dim sequence opens before the time; the reset that closes it is written with the level.
  if (colour) fmt::format_to(it, "\x1b[2m");
  fmt::format_to(it, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  if (colour) {
    fmt::format_to(it, "\x1b[0m {}{}\x1b[0m ", style.colour, style.text);
  } else {
    fmt::format_to(it, " {} ", style.text);
  }
  // Whatever a message quotes from outside stays on its one line, in its order, and cannot drive a
  // terminal that shows the file.
  if (quillmore_common::has_unsafe(message)) {
    // Escaping is paid only when has_unsafe finds something; otherwise the message bytes go in
    // unchanged.
    const std::string inert = quillmore_common::escaped(message);
    out.append(inert.data(), inert.data() + inert.size());
  } else {
    out.append(message.data(), message.data() + message.size());
  }
  out.push_back('\n');
}

std::string format_log_line(spdlog::level::level_enum level,
                            std::chrono::system_clock::time_point time, std::string_view message,
                            bool colour) {
  spdlog::memory_buf_t out;
  format_log_line(level, time, message, colour, out);
  return fmt::to_string(out);
}

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  format_log_line(msg.level, msg.time, std::string_view(msg.payload.data(), msg.payload.size()),
                  colour_, dest);
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
  // The copy carries only the colour choice, the formatter's only state.
  return std::make_unique<LogLineFormatter>(colour_);
}

}  // namespace tallyglass_tui
