/*
 * Parses an RFC 3339 timestamp into UTC seconds and nanoseconds along two paths. strict_form reads
 * the usual fixed layout by index and answers only true or false. read, built on Scanner, accepts
 * looser spellings (spaces, signed long years, 'UTC', a Unicode minus, loose offsets) and produces
 * every error text. read<true> tries strict_form first and scans only when it returns false. Both
 * paths turn the date into days with days_from_civil, subtract the offset and hold a leap second
 * as second 59.
 */
#include "quillmore_common/time/rfc3339.hpp"

#include <cstdint>

#include "time/rfc3339_paths.hpp"

namespace quillmore_common {
namespace {

using Result = std::string_view;  // empty: no error
// Each step returns kOk or an error text; callers pass the first non-empty one straight out.
constexpr Result kOk{};

// Length of the whitespace character at p (Unicode White_Space), or 0.
std::size_t whitespace_at(const char* p, const char* end) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  std::size_t n = static_cast<std::size_t>(end - p);
  unsigned char c = b(0);
  // ASCII space and 0x09..0x0D are one byte; the other cases match multi-byte UTF-8 white space,
  // each tested only when enough bytes remain.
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
      unsigned char c = static_cast<unsigned char>(*p);
      // Printable ASCII stops the skip at once without calling whitespace_at; any other byte that
      // starts no white space stops it too.
      if (c > ' ' && c < 0x80) return;
      std::size_t n = whitespace_at(p, end);
      if (n == 0) return;
      p += n;
    }
  }
  // min..max digits.
  Result number(int min, int max, std::int64_t& out) {
    // Fewer bytes left than min is too_short whatever they are; otherwise up to max digits are
    // read, stopping at the first non-digit, and fewer than min is invalid.
    if (end - p < min) return rfc3339::too_short;
    std::int64_t n = 0;
    int i = 0;
    for (; i < max && p != end; ++i, ++p) {
      unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d > 9) break;
      // Checked before multiplying so n stays within int64; the signed year, which may run to 2^30
      // digits, relies on this.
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

// Days since 1970-01-01 for a proleptic Gregorian date, with years counted from March so the leap
// day falls at the year's end; e.g. 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4*146097+135080-719468 = 0.
[[gnu::always_inline]] inline std::int64_t days_from_civil(std::int64_t y, std::int64_t m,
                                                           std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

// The usual strict form, read without the general scanner. Anything else (and every error) goes
// the general way.
[[gnu::always_inline]] inline bool strict_form(std::string_view t, UtcTimestamp& out) {
  // Fixed layout YYYY-MM-DDTHH:MM:SS at bytes 0..18, then an optional fraction and a Z or ±HH:MM
  // that must end the text; n >= 20 makes byte 19 readable and fits the shortest form ending in Z.
  const char* p = t.data();
  const std::size_t n = t.size();
  if (n < 20) return false;
  // Stores the pair's value even when a byte is not a digit; the caller then returns false, so
  // that value is never used.
  auto two = [&](std::size_t i, int& v) {
    unsigned a = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    unsigned b = static_cast<unsigned char>(p[i + 1]) - unsigned{'0'};
    v = static_cast<int>(a * 10 + b);
    return a <= 9 && b <= 9;
  };
  int y1, y2, month, day, hour, minute, second;
  if (!two(0, y1) || !two(2, y2) || p[4] != '-' || !two(5, month) || p[7] != '-' || !two(8, day) ||
      (p[10] != 'T' && p[10] != 't' && p[10] != ' ') || !two(11, hour) || p[13] != ':' ||
      !two(14, minute) || p[16] != ':' || !two(17, second))
    return false;
  std::size_t i = 19;
  std::uint32_t nanos = 0;
  if (p[i] == '.') {
    const std::size_t start = ++i;
    while (i < n && static_cast<unsigned char>(p[i]) - unsigned{'0'} <= 9) {
      // Only the first nine fraction digits count; further ones are consumed and dropped, as on
      // the general path.
      if (i - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(p[i] - '0');
      ++i;
    }
    if (i == start) return false;
    // Scales to nanoseconds: '.25' gives 25, then seven multiplications by 10 give 250000000.
    for (std::size_t k = i - start; k < 9; ++k) nanos *= 10;
  }
  if (i >= n) return false;
  int offset = 0;
  if (p[i] == 'Z' || p[i] == 'z') {
    if (i + 1 != n) return false;
  } else if (p[i] == '+' || p[i] == '-') {
    int oh, om;
    // The offset must be exactly '+HH:MM' and end the text; looser spellings are left to the
    // general scanner.
    if (i + 6 != n || !two(i + 1, oh) || p[i + 3] != ':' || !two(i + 4, om) || oh > 23 || om > 59)
      return false;
    // '-05:30' gives -(5*3600+30*60) = -19800, and subtracting it below adds 5h30m to reach UTC.
    offset = (oh * 3600 + om * 60) * (p[i] == '-' ? -1 : 1);
  } else {
    return false;
  }
  const std::int64_t year = y1 * 100 + y2;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  if (second == 60) second = 59;
  out.unix_seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nanoseconds = nanos;
  return true;
}

// The general scanner, behind the fast path when kFast: read<true> is parse_rfc3339, read<false>
// the general scanner alone for the test (rfc3339_paths.hpp). One template rather than a call from
// one to the other, so that parse_rfc3339, which reads every record's timestamps, is compiled as a
// single function; the fast path and the day count are inlined into every copy.
template <bool kFast>
std::expected<UtcTimestamp, std::string_view> read(std::string_view text) {
  if constexpr (kFast) {
    if (UtcTimestamp fast; strict_form(text, fast)) return fast;
  }
  Scanner s{text.data(), text.data() + text.size()};
  auto fail = [](Result r) { return std::unexpected(r); };
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;

  s.skip_space();
  // A signed year may be long and negative; an unsigned one takes 1..4 digits. The int32 check
  // comes at once, the ±262143 bound only after the offset is read.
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
    // Pads the digits read to nine: '.5' gives 5, then 500000000; digits past the ninth are
    // skipped by the loop that follows.
    for (auto n = s.p - digits; n < 9; ++n) nanos *= 10;
    while (!s.done() && static_cast<unsigned char>(*s.p) - unsigned{'0'} <= 9) ++s.p;
  }
  s.skip_space();

  // The offset.
  std::int64_t offset = 0;
  auto rest = [&] { return static_cast<std::size_t>(s.end - s.p); };
  auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  // Offset spellings: 'UTC' in any case, 'Z' or 'z', or a sign (ASCII or Unicode minus) with two
  // hour digits, any run of ':' and white space, and two minute digits, e.g. '+05 30', '+0530' or
  // '-05::30'.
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
    // Hours are not bounded here; up to 99 passes, and the whole offset is range-checked once the
    // end of the text is reached.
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
    // A minute tens digit of 6..9 is out_of_range, any other non-digit invalid; the units digit
    // was checked first.
    if (s.p[0] >= '6' && s.p[0] <= '9') return fail(rfc3339::out_of_range);
    if (s.p[0] < '0' || s.p[0] > '5') return fail(rfc3339::invalid);
    std::int64_t minutes = (s.p[0] - '0') * 10 + (s.p[1] - '0');
    s.p += 2;
    offset = hours * 3600 + minutes * 60;
    if (negative) offset = -offset;
  }
  s.skip_space();
  if (!s.done()) return fail(rfc3339::too_long);

  // Offsets must stay under a full day: '+24:00' gives 86400 and is rejected.
  if (offset <= -86400 || offset >= 86400) return fail(rfc3339::out_of_range);
  if (year < -262144 || year > 262143) return fail(rfc3339::out_of_range);
  // Day was bounded only by 31 so far; the month's real length, leap years included, is checked
  // once the year is final, e.g. 2023-02-29 is out_of_range.
  if (day > days_in_month(year, month)) return fail(rfc3339::out_of_range);
  // A leap second is held as the last second of its minute.
  if (second == 60) second = 59;

  std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // The instant itself must lie within the years above once the offset is applied.
  constexpr std::int64_t kFirst = -8334632851200;  // -262144-01-01T00:00:00Z
  constexpr std::int64_t kLast = 8210298412799;    // +262143-12-31T23:59:59Z
  // An edge year can still cross the bound through the offset: +262143-12-31T23:59:59-01:00 lands
  // an hour past kLast.
  if (seconds < kFirst || seconds > kLast) return fail(rfc3339::out_of_range);
  return UtcTimestamp{seconds, static_cast<std::uint32_t>(nanos)};
}

}  // namespace

// Every record's timestamps come through here: fast path first, general scanner on anything it
// declines.
std::expected<UtcTimestamp, std::string_view> parse_rfc3339(std::string_view text) {
  return read<true>(text);
}

bool rfc3339::parse_strict(std::string_view text, UtcTimestamp& out) {
  return strict_form(text, out);
}

std::expected<UtcTimestamp, std::string_view> rfc3339::parse_general(std::string_view text) {
  return read<false>(text);
}

}  // namespace quillmore_common
