#include "quillmore_common/os_error.hpp"

#include <cstring>

namespace quillmore_common {

std::string os_error_description(int code) {
  // strerror_r, unlike strerror, may be called from any thread (the GNU form returns the text,
  // which need not be the buffer).
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

std::string os_error_text(int code) {
  return os_error_description(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quillmore_common
