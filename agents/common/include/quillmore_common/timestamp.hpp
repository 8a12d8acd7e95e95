// The two kinds of time the records hold: an instant in UTC, and an instant together with the
// local time zone's offset at that instant (fixed when the value was made).
#pragma once

#include <compare>
#include <cstdint>

namespace quillmore_common {

// Seconds since 1970-01-01T00:00:00Z plus a fraction; wide enough for any year RFC 3339 text names.
struct UtcTimestamp {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999'999'999

  auto operator<=>(const UtcTimestamp&) const = default;
};

struct LocalTimestamp {
  UtcTimestamp instant;
  std::int32_t offset_seconds = 0;  // east of UTC, as the OS reports it for `instant`

  auto operator<=>(const LocalTimestamp&) const = default;
};

}  // namespace quillmore_common

namespace quillmore_common {

// The instant with the offset that the machine's local time zone has at it (honours TZ).
LocalTimestamp to_local(UtcTimestamp instant);

}  // namespace quillmore_common
