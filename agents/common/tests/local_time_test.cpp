/*
 * Checks that to_local takes the zone offset in force at the given instant. It sets the process's
 * TZ variable to a zone with summer time and then to UTC, calling tzset after each change so the
 * new zone takes effect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "quillmore_common/timestamp.hpp"

namespace quillmore_common {
namespace {

TEST(ToLocal, TakesTheZoneOffsetAtThatInstant) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  // 2024-05-01T13:30:00Z is summer time there (-04:00); 2024-01-15T13:30:00Z winter (-05:00).
  EXPECT_EQ(to_local({1714570200, 5}), (LocalTimestamp{{1714570200, 5}, -4 * 3600}));
  EXPECT_EQ(to_local({1705325400, 0}).offset_seconds, -5 * 3600);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(to_local({1714570200, 0}).offset_seconds, 0);
}

}  // namespace
}  // namespace quillmore_common
