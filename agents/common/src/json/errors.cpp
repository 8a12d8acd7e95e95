/*
 * Builds the messages for decoding errors, such as invalid type: <found>, expected <what>, where
 * describe names the offending Value by its kind and, for scalars, by its contents. format_float
 * prints the shortest round-trip digits that to_chars gives for a double. It writes them
 * positionally for moderate magnitudes and in exponent form otherwise, and whole numbers get a
 * trailing .0.
 */
#include "quillmore_common/json/errors.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "quillmore_common/escaped_text.hpp"

namespace quillmore_common::json {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  std::size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  // to_chars writes a signed exponent such as e+02; the plus is dropped because from_chars does
  // not accept it.
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  const int length = static_cast<int>(digits.size());
  const int kk = exp + 1;  // 10^(kk-1) <= |value| < 10^kk
  // Positional when 10^-5 <= |value| < 10^16. For 1.5 (digits 15, kk 1) the result is 1.5, for 100
  // (digits 1, kk 3) it is 100.0, and for 0.001 (kk -2) it is 0.001.
  if (kk > -5 && kk <= 16) {
    if (kk <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-kk), '0');
      out += digits;
    } else if (kk >= length) {
      out += digits;
      out.append(static_cast<std::size_t>(kk - length), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(kk));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(kk));
    }
  } else {
    // Exponent form otherwise: 1e16 gives 1e16, 1.5e20 gives 1.5e20 and 1e-6 gives 1e-6.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe(const Value& found) {
  switch (found.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return found.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return fmt::format("integer `{}`", found.u);
    case Kind::negative_integer:
      return fmt::format("integer `{}`", found.i);
    case Kind::floating:
      return fmt::format("floating point `{}`", format_float(found.f));
    case Kind::string:
      return "string " + debug_quoted(found.text());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  // Only a kind outside the listed cases reaches this empty description.
  return "";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return invalid_type(describe(found), expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string elements_in_sequence(std::size_t fields) {
  // One field is written in the singular, 1 element in sequence; 2 gives 2 elements in sequence.
  return fields == 1 ? "1 element in sequence" : fmt::format("{} elements in sequence", fields);
}

std::string unknown_variant(std::string_view found, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", found, expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

}  // namespace quillmore_common::json
