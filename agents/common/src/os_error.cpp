#include "quillmore_common/os_error.hpp"

#include <cstring>

namespace quillmore_common {

std::string os_error_text(int code) {
  // strerror_r, unlike strerror, may be called from any thread (the GNU form returns the text,
  // which need not be the buffer).
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quillmore_common
