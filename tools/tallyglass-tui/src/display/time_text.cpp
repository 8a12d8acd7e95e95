/*
 * Turns stored instants into clock, month/day and RFC 3339 texts. It splits Unix seconds into
 * whole days and seconds of the day, both floored, so instants before 1970 fall on the right date
 * and time. std::chrono's calendar turns the day count into a date.
 */
#include "display/time_text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <iterator>

namespace tallyglass_tui {

namespace {

constexpr std::int64_t kDay = 86400;

// C++ division truncates toward zero, so -1 / 86400 gives day 0. This subtracts one when there is
// a remainder and the signs differ, giving day -1 (1969-12-31).
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::chrono::year_month_day civil_date(std::int64_t seconds) {
  return std::chrono::year_month_day{
      std::chrono::sys_days{std::chrono::days{floor_div(seconds, kDay)}}};
}

void append_two_digits(std::string& out, unsigned n) {
  // The extra % 10 keeps only the last two digits of a value above 99, never a non-digit
  // character.
  out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

void append_time_of_day(std::string& out, std::int64_t seconds) {
  // Always 0..86399. For seconds = -1, floor_div gives -1 and s = -1 + 86400 = 86399, written
  // 23:59:59.
  auto s = static_cast<unsigned>(seconds - floor_div(seconds, kDay) * kDay);
  append_two_digits(out, s / 3600);
  out += ':';
  append_two_digits(out, s / 60 % 60);
  out += ':';
  append_two_digits(out, s % 60);
}

}  // namespace

void append_clock(std::string& out, LocalTimestamp t) {
  // The offset is added before the split, so the clock shows local time while the date functions
  // use the UTC instant.
  append_time_of_day(out, t.instant.unix_seconds + t.offset_seconds);
}

void append_month_day(std::string& out, UtcTimestamp t) {
  auto date = civil_date(t.unix_seconds);
  append_two_digits(out, static_cast<unsigned>(date.month()));
  out += '/';
  append_two_digits(out, static_cast<unsigned>(date.day()));
}

std::string rfc3339_utc(UtcTimestamp t) {
  std::string out;
  auto date = civil_date(t.unix_seconds);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  append_time_of_day(out, t.unix_seconds);
  std::uint32_t ns = t.nanoseconds;
  // No fraction for zero nanoseconds. 250,000,000 gives ".250"; 1,500,000 is not a whole
  // millisecond but is whole microseconds, so it gives ".001500".
  if (ns % 1'000'000'000 != 0) {
    if (ns % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", ns / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", ns);
    }
  }
  out += "+00:00";
  return out;
}

LocalTimestamp local_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return quillmore_common::to_local(
      UtcTimestamp{secs.count(), static_cast<std::uint32_t>(ns.count())});
}

}  // namespace tallyglass_tui
