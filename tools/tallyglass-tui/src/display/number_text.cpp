#include "display/number_text.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cmath>

namespace tallyglass_tui {

void append_fixed(std::string& out, double value, int digits, bool plus) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : (plus ? "+inf" : "inf");
    return;
  }
  // The table redraws every row on every tick: the usual precisions take a compiled format into
  // a stack buffer (the longest finite double, 309 integer digits, fits).
  char buf[400];
  char* end = nullptr;
  switch (plus ? digits + 10 : digits) {
    case 0:
      end = fmt::format_to(buf, FMT_COMPILE("{:.0f}"), value);
      break;
    case 1:
      end = fmt::format_to(buf, FMT_COMPILE("{:.1f}"), value);
      break;
    case 2:
      end = fmt::format_to(buf, FMT_COMPILE("{:.2f}"), value);
      break;
    case 12:
      end = fmt::format_to(buf, FMT_COMPILE("{:+.2f}"), value);
      break;
    default: {
      fmt::memory_buffer b;
      if (plus) {
        fmt::format_to(fmt::appender(b), "{:+.{}f}", value, digits);
      } else {
        fmt::format_to(fmt::appender(b), "{:.{}f}", value, digits);
      }
      out.append(b.data(), b.size());
      return;
    }
  }
  out.append(buf, end);
}

}  // namespace tallyglass_tui
