// The RFC 3339 fast path against the general scanner over generated texts: strict-form
// timestamps with every field at and beyond its range edges, fractions of 0 to 12 digits, "Z",
// "z" and numeric offsets, the three separators, leap days and leap seconds, and the same texts
// cut, stretched and with a byte changed. Whatever the fast path takes, the general scanner must
// take with the same instant; what it refuses is the general scanner's to decide.
#include "time/rfc3339_paths.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quillmore_common/time/rfc3339.hpp"

namespace quillmore_common {
namespace {

class Texts {
 public:
  explicit Texts(std::uint64_t seed) : random_(seed) {}

  // A timestamp in the strict shape; its fields may lie outside their ranges.
  std::string strict() {
    std::string t;
    static const int kYears[] = {0, 1, 1600, 1899, 1900, 1969, 1970, 2000, 2023, 2024, 2100, 9999};
    number(t, pick(kYears, 10000), 4);
    t += '-';
    number(t, edge({0, 1, 2, 11, 12, 13}, 13), 2);
    t += '-';
    number(t, edge({0, 1, 28, 29, 30, 31, 32}, 32), 2);
    static const char kSeparators[] = {'T', 't', ' '};
    t += kSeparators[below(3)];
    number(t, edge({0, 23, 24}, 24), 2);
    t += ':';
    number(t, edge({0, 59, 60}, 60), 2);
    t += ':';
    number(t, edge({0, 59, 60, 61}, 61), 2);
    if (below(3) != 0) {
      t += '.';
      const std::size_t digits = below(13);
      for (std::size_t i = 0; i < digits; ++i) t += static_cast<char>('0' + below(10));
    }
    switch (below(4)) {
      case 0:
        t += 'Z';
        break;
      case 1:
        t += 'z';
        break;
      default:
        t += below(2) == 0 ? '+' : '-';
        number(t, edge({0, 1, 23, 24, 99}, 99), 2);
        t += ':';
        number(t, edge({0, 30, 59, 60, 99}, 99), 2);
    }
    return t;
  }

  // The text with one change near the strict shape: a byte changed, dropped or added, or the
  // text cut short.
  std::string near(std::string t) {
    static const char kBytes[] = "0123456789-:.+TtZz x\t";
    const std::size_t at = below(t.size() + 1);
    const char byte = kBytes[below(sizeof kBytes - 1)];
    switch (below(4)) {
      case 0:
        if (at < t.size()) t[at] = byte;
        break;
      case 1:
        if (at < t.size()) t.erase(at, 1);
        break;
      case 2:
        t.insert(at, 1, byte);
        break;
      default:
        t.resize(at);
    }
    return t;
  }

 private:
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  // Half the time one of the edge values, otherwise any value from 0 to max.
  int edge(std::initializer_list<int> edges, int max) {
    if (below(2) == 0) return edges.begin()[below(edges.size())];
    return static_cast<int>(below(static_cast<std::size_t>(max) + 1));
  }
  template <std::size_t N>
  int pick(const int (&values)[N], int limit) {
    if (below(2) == 0) return values[below(N)];
    return static_cast<int>(below(static_cast<std::size_t>(limit)));
  }
  static void number(std::string& t, int value, int width) {
    std::string digits = std::to_string(value);
    if (digits.size() < static_cast<std::size_t>(width)) t.append(width - digits.size(), '0');
    t += digits;
  }

  std::mt19937_64 random_;
};

TEST(Rfc3339Paths, TheFastPathGivesTheGeneralResultWheneverItTakesAText) {
  Texts texts(20240501);
  std::size_t taken = 0, refused_but_valid = 0;
  auto check = [&](const std::string& text) {
    UtcTimestamp fast{-1, 7};
    const bool took = rfc3339::parse_strict(text, fast);
    const auto general = rfc3339::parse_general(text);
    if (took) {
      ++taken;
      ASSERT_TRUE(general) << '"' << text << "\": the fast path read it, the general one says "
                           << general.error();
      ASSERT_EQ(fast, *general) << '"' << text << "\": " << fast.unix_seconds << " s "
                                << fast.nanoseconds << " ns fast, " << general->unix_seconds
                                << " s " << general->nanoseconds << " ns general";
    } else {
      EXPECT_EQ(fast, (UtcTimestamp{-1, 7})) << '"' << text << "\": refused but written";
      if (general) ++refused_but_valid;
    }
    const auto whole = parse_rfc3339(text);
    ASSERT_EQ(whole.has_value(), general.has_value()) << '"' << text << '"';
    if (whole) {
      ASSERT_EQ(*whole, *general) << '"' << text << '"';
    }
  };
  for (int i = 0; i < 100000; ++i) {
    const std::string text = texts.strict();
    check(text);
    if (::testing::Test::HasFatalFailure()) return;
    std::string changed = text;
    for (int k = 0; k < 3; ++k) {
      changed = texts.near(changed);
      check(changed);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Both sides of the comparison were reached often.
  EXPECT_GT(taken, 20000u);
  EXPECT_GT(refused_but_valid, 1000u);
}

}  // namespace
}  // namespace quillmore_common
