/*
 * Formats a double with a fixed number of decimals, either appended to a string or returned new,
 * with fixed spellings for NaN and the infinities.
 */
#include "number_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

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
  // With `plus`, a sign is always shown: 1.5 at one digit gives "+1.5", and 0.0 gives "+0.0".
  if (plus) {
    fmt::format_to(std::back_inserter(out), "{:+.{}f}", value, digits);
  } else {
    fmt::format_to(std::back_inserter(out), "{:.{}f}", value, digits);
  }
}

std::string fixed(double value, int digits, bool plus) {
  std::string out;
  append_fixed(out, value, digits, plus);
  return out;
}

}  // namespace tallyglass_tui
