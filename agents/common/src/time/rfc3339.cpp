#include "quillmore_common/time/rfc3339.hpp"

#include <cstdint>

namespace quillmore_common {
namespace {

using Result = std::string_view;  // empty: no error
constexpr Result kOk{};

// Length of the whitespace character at p (Unicode White_Space), or 0.
std::size_t whitespace_at(const char* p, const char* end) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  std::size_t n = static_cast<std::size_t>(end - p);
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && n >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (n >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
      return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  }
  return 0;
}

struct Scanner {
  const char* p;
  const char* end;

  bool done() const { return p == end; }
  void skip_space() {
    while (p != end) {
      std::size_t n = whitespace_at(p, end);
      if (n == 0) return;
      p += n;
    }
  }
  // min..max digits.
  Result number(int min, int max, std::int64_t& out) {
    if (end - p < min) return rfc3339::too_short;
    std::int64_t n = 0;
    int i = 0;
    for (; i < max && p != end; ++i, ++p) {
      unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d > 9) break;
      if (n > (INT64_MAX - d) / 10) return rfc3339::out_of_range;
      n = n * 10 + d;
    }
    if (i < min) return rfc3339::invalid;
    out = n;
    return kOk;
  }
  Result literal(char c) {
    if (p == end) return rfc3339::too_short;
    if (*p != c) return rfc3339::invalid;
    ++p;
    return kOk;
  }
  Result field(int max, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    skip_space();
    if (Result r = number(1, max, out); !r.empty()) return r;
    if (out < lo || out > hi) return rfc3339::out_of_range;
    return kOk;
  }
};

bool leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::expected<UtcTimestamp, std::string_view> parse_rfc3339(std::string_view text) {
  Scanner s{text.data(), text.data() + text.size()};
  auto fail = [](Result r) { return std::unexpected(r); };
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;

  s.skip_space();
  if (!s.done() && (*s.p == '-' || *s.p == '+')) {
    bool negative = *s.p++ == '-';
    if (Result r = s.number(1, 1 << 30, year); !r.empty()) return fail(r);
    if (negative) year = -year;
  } else if (Result r = s.number(1, 4, year); !r.empty()) {
    return fail(r);
  }
  if (year < INT32_MIN || year > INT32_MAX) return fail(rfc3339::out_of_range);
  s.skip_space();
  if (Result r = s.literal('-'); !r.empty()) return fail(r);
  if (Result r = s.field(2, 1, 12, month); !r.empty()) return fail(r);
  s.skip_space();
  if (Result r = s.literal('-'); !r.empty()) return fail(r);
  if (Result r = s.field(2, 1, 31, day); !r.empty()) return fail(r);

  if (s.done()) return fail(rfc3339::too_short);
  if (*s.p != 'T' && *s.p != 't' && *s.p != ' ') return fail(rfc3339::invalid);
  ++s.p;

  if (Result r = s.field(2, 0, 23, hour); !r.empty()) return fail(r);
  s.skip_space();
  if (Result r = s.literal(':'); !r.empty()) return fail(r);
  if (Result r = s.field(2, 0, 59, minute); !r.empty()) return fail(r);
  s.skip_space();
  if (Result r = s.literal(':'); !r.empty()) return fail(r);
  if (Result r = s.field(2, 0, 60, second); !r.empty()) return fail(r);
  if (!s.done() && *s.p == '.') {
    ++s.p;
    const char* digits = s.p;
    if (Result r = s.number(1, 9, nanos); !r.empty()) return fail(r);
    for (auto n = s.p - digits; n < 9; ++n) nanos *= 10;
    while (!s.done() && static_cast<unsigned char>(*s.p) - unsigned{'0'} <= 9) ++s.p;
  }
  s.skip_space();

  // The offset.
  std::int64_t offset = 0;
  auto rest = [&] { return static_cast<std::size_t>(s.end - s.p); };
  auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  if (rest() >= 3 && upper(s.p[0]) == 'U' && upper(s.p[1]) == 'T' && upper(s.p[2]) == 'C') {
    s.p += 3;
  } else if (!s.done() && (*s.p == 'Z' || *s.p == 'z')) {
    ++s.p;
  } else {
    bool negative;
    if (s.done()) return fail(rfc3339::too_short);
    if (*s.p == '+' || *s.p == '-') {
      negative = *s.p++ == '-';
    } else if (rest() >= 3 && static_cast<unsigned char>(s.p[0]) == 0xE2 &&
               static_cast<unsigned char>(s.p[1]) == 0x88 &&
               static_cast<unsigned char>(s.p[2]) == 0x92) {  // U+2212 minus sign
      negative = true;
      s.p += 3;
    } else {
      return fail(rfc3339::invalid);
    }
    auto digit = [](char c) { return static_cast<unsigned char>(c) - unsigned{'0'} <= 9; };
    if (rest() < 2) return fail(rfc3339::too_short);
    if (!digit(s.p[0]) || !digit(s.p[1])) return fail(rfc3339::invalid);
    std::int64_t hours = (s.p[0] - '0') * 10 + (s.p[1] - '0');
    s.p += 2;
    while (!s.done()) {
      if (*s.p == ':') {
        ++s.p;
      } else if (std::size_t n = whitespace_at(s.p, s.end); n != 0) {
        s.p += n;
      } else {
        break;
      }
    }
    if (rest() < 2) return fail(rfc3339::too_short);
    if (!digit(s.p[1])) return fail(rfc3339::invalid);
    if (s.p[0] >= '6' && s.p[0] <= '9') return fail(rfc3339::out_of_range);
    if (s.p[0] < '0' || s.p[0] > '5') return fail(rfc3339::invalid);
    std::int64_t minutes = (s.p[0] - '0') * 10 + (s.p[1] - '0');
    s.p += 2;
    offset = hours * 3600 + minutes * 60;
    if (negative) offset = -offset;
  }
  s.skip_space();
  if (!s.done()) return fail(rfc3339::too_long);

  if (offset <= -86400 || offset >= 86400) return fail(rfc3339::out_of_range);
  if (year < -262144 || year > 262143) return fail(rfc3339::out_of_range);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month_days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day > month_days) return fail(rfc3339::out_of_range);
  // A leap second is held as the last second of its minute.
  if (second == 60) second = 59;

  std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return UtcTimestamp{seconds, static_cast<std::uint32_t>(nanos)};
}

}  // namespace quillmore_common
