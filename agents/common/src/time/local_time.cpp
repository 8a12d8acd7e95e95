#include <ctime>

#include "quillmore_common/timestamp.hpp"

namespace quillmore_common {

LocalTimestamp to_local(UtcTimestamp instant) {
  std::time_t t = static_cast<std::time_t>(instant.unix_seconds);
  std::tm local{};
  std::int32_t offset = 0;
  // An instant the C library cannot represent keeps offset 0 rather than failing the row.
  if (localtime_r(&t, &local) != nullptr) offset = static_cast<std::int32_t>(local.tm_gmtoff);
  return LocalTimestamp{instant, offset};
}

}  // namespace quillmore_common
