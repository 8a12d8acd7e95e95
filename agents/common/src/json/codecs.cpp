/*
 * Decodes JSON values into native types, and each codec does so in two ways. from_text reads
 * straight from the reader's text and peeks the first byte to check the kind. from_value converts
 * a Value that buffer_value built earlier. Text-path errors carry the reader's current position
 * through fail_here, while value-path errors carry none through fail. An integer out of its type's
 * range is an invalid value, a value of the wrong kind is an invalid type, and local times convert
 * the result of the UTC RFC 3339 parse.
 */
#include "quillmore_common/json/codecs.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "quillmore_common/time/rfc3339.hpp"
#include "quillmore_common/utf8.hpp"

namespace quillmore_common::json {
namespace {

// Text path: the value at the reader must be a string; anything else is the invalid-type error.
[[gnu::always_inline]] inline bool text_string(Reader& r, std::string_view& s,
                                               std::string_view expected) {
  int c;
  if (!r.peek_value(c)) return false;
  // Any other first byte is an invalid-type error; invalid_type_here reads over the value to
  // describe it, as in invalid type: integer `5`, expected a string.
  if (c != '"') return r.invalid_type_here(expected);
  return r.read_string(s);
}

// Text path: the value at the reader must be a number.
[[gnu::always_inline]] inline bool text_number(Reader& r, Value& v, std::string_view expected) {
  int c;
  if (!r.peek_value(c)) return false;
  // The unsigned subtraction sends every byte outside '0'..'9' above 9, so one compare checks both
  // bounds; '-' is the only other byte that starts a number.
  if (c != '-' && static_cast<unsigned>(c - '0') > 9) return r.invalid_type_here(expected);
  Number n;
  if (!r.read_number(n)) return false;
  v.kind = n.kind;
  v.u = n.u;
  return true;
}

// On the text path the error points at the reader's position after the value; on the value path it
// has no position.
bool raise(Reader& r, bool text_path, std::string message) {
  return text_path ? r.fail_here(std::move(message)) : r.fail(std::move(message));
}

template <class T>
bool integer(Reader& r, const Value& v, T& out, std::string_view expected, bool text_path) {
  switch (v.kind) {
    case Kind::unsigned_integer:
      // Example: 3000000000 read as i32 exceeds its maximum and breaks to the invalid-value error.
      if (v.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) break;
      out = static_cast<T>(v.u);
      return true;
    case Kind::negative_integer:
      if constexpr (std::is_signed_v<T>) {
        if (v.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) break;
        out = static_cast<T>(v.i);
        return true;
      }
      // A negative number for an unsigned type, such as -1 as u32, gives invalid value: integer
      // `-1`, expected u32.
      break;
    default:
      // Floats, strings, booleans, null and containers are the wrong kind; 1.5 as i32 gives
      // invalid type: floating point `1.5`, expected i32.
      return raise(r, text_path, invalid_type(v, expected));
  }
  return raise(r, text_path, invalid_value(v, expected));
}

template <class T>
bool integer_text(Reader& r, T& out, std::string_view expected) {
  Value v;
  return text_number(r, v, expected) && integer(r, v, out, expected, true);
}

bool to_double(const Value& v, double& out) {
  switch (v.kind) {
    case Kind::unsigned_integer:
      out = static_cast<double>(v.u);
      return true;
    case Kind::negative_integer:
      out = static_cast<double>(v.i);
      return true;
    case Kind::floating:
      out = v.f;
      return true;
    default:
      return false;
  }
}

// A finite double beyond FLT_MAX is mapped by hand, because converting it to float is undefined in
// C++. kHalfway is FLT_MAX plus half the gap to 2^128, so 3.5e38 gives infinity. NaN, infinities
// and in-range values take the plain cast.
float narrow(double d) {
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
    // Halfway between the largest float and 2^128 rounds to infinity (ties to even).
    constexpr double kHalfway = static_cast<double>(FLT_MAX) + 0x1p103;
    float big = std::fabs(d) >= kHalfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return d < 0 ? -big : big;
  }
  return static_cast<float>(d);
}

bool to_float(const Value& v, float& out) {
  switch (v.kind) {
    case Kind::unsigned_integer:
      out = static_cast<float>(v.u);
      return true;
    case Kind::negative_integer:
      out = static_cast<float>(v.i);
      return true;
    case Kind::floating:
      out = narrow(v.f);
      return true;
    default:
      return false;
  }
}

// The one code point of a string, or false for any other length.
bool single_code_point(std::string_view s, char32_t& out) {
  // decode reads only the first character, so requiring its length to equal the whole string
  // rejects empty strings, two characters such as "ab", and bad UTF-8.
  auto d = utf8::decode(s);
  if (!d || d->length != s.size()) return false;
  out = d->code_point;
  return true;
}

// Wraps s as a string Value without copying, so that an error can describe it; the Value is valid
// only while s's bytes are.
Value string_value(std::string_view s) {
  Value v;
  v.kind = Kind::string;
  v.chars = s.data();
  v.size = s.size();
  return v;
}

constexpr std::string_view kTimeExpected = "an RFC 3339 formatted date and time string";

bool time_from(Reader& r, std::string_view s, UtcTimestamp& out, bool text_path) {
  auto t = parse_rfc3339(s);
  // The parser's own error text becomes the message.
  if (!t) return raise(r, text_path, std::string(t.error()));
  out = *t;
  return true;
}

}  // namespace

bool Text::from_text(Reader& r, std::string& out) {
  std::string_view s;
  if (!text_string(r, s, "a string")) return false;
  out.assign(s);
  return true;
}

bool Text::from_value(Reader& r, const Value& v, std::string& out) {
  if (v.kind != Kind::string) return r.fail(invalid_type(v, "a string"));
  out.assign(v.text());
  return true;
}

bool Char::from_text(Reader& r, char32_t& out) {
  std::string_view s;
  if (!text_string(r, s, "a character")) return false;
  // The position is the one after the string's closing quote.
  if (!single_code_point(s, out)) return r.fail_here(invalid_value(string_value(s), "a character"));
  return true;
}

bool Char::from_value(Reader& r, const Value& v, char32_t& out) {
  if (v.kind != Kind::string) return r.fail(invalid_type(v, "a character"));
  if (!single_code_point(v.text(), out)) return r.fail(invalid_value(v, "a character"));
  return true;
}

bool Bool::from_text(Reader& r, bool& out) {
  int c;
  if (!r.peek_value(c)) return false;
  if (c != 't' && c != 'f') return r.invalid_type_here("a boolean");
  return r.read_bool(out);
}

bool Bool::from_value(Reader& r, const Value& v, bool& out) {
  if (v.kind != Kind::boolean) return r.fail(invalid_type(v, "a boolean"));
  out = v.boolean;
  return true;
}

bool F64::from_text(Reader& r, double& out) {
  Value v;
  // Once text_number succeeds, to_double only ever sees a number kind, so it cannot fail here.
  return text_number(r, v, "f64") && to_double(v, out);
}

bool F64::from_value(Reader& r, const Value& v, double& out) {
  // Any kind other than a number gives the invalid-type error for f64.
  return to_double(v, out) || r.fail(invalid_type(v, "f64"));
}

bool F32::from_text(Reader& r, float& out) {
  Value v;
  return text_number(r, v, "f32") && to_float(v, out);
}

bool F32::from_value(Reader& r, const Value& v, float& out) {
  return to_float(v, out) || r.fail(invalid_type(v, "f32"));
}

bool I32::from_text(Reader& r, std::int32_t& out) {
  return integer_text(r, out, "i32");
}
bool I32::from_value(Reader& r, const Value& v, std::int32_t& out) {
  return integer(r, v, out, "i32", false);
}
bool I64::from_text(Reader& r, std::int64_t& out) {
  return integer_text(r, out, "i64");
}
bool I64::from_value(Reader& r, const Value& v, std::int64_t& out) {
  return integer(r, v, out, "i64", false);
}
bool U32::from_text(Reader& r, std::uint32_t& out) {
  return integer_text(r, out, "u32");
}
bool U32::from_value(Reader& r, const Value& v, std::uint32_t& out) {
  return integer(r, v, out, "u32", false);
}
bool U64::from_text(Reader& r, std::uint64_t& out) {
  return integer_text(r, out, "u64");
}
bool U64::from_value(Reader& r, const Value& v, std::uint64_t& out) {
  return integer(r, v, out, "u64", false);
}
bool Usize::from_text(Reader& r, std::uint64_t& out) {
  return integer_text(r, out, "usize");
}
bool Usize::from_value(Reader& r, const Value& v, std::uint64_t& out) {
  return integer(r, v, out, "usize", false);
}

bool UtcTime::from_text(Reader& r, UtcTimestamp& out) {
  std::string_view s;
  return text_string(r, s, kTimeExpected) && time_from(r, s, out, true);
}

bool UtcTime::from_value(Reader& r, const Value& v, UtcTimestamp& out) {
  if (v.kind != Kind::string) return r.fail(invalid_type(v, kTimeExpected));
  return time_from(r, v.text(), out, false);
}

bool LocalTime::from_text(Reader& r, LocalTimestamp& out) {
  UtcTimestamp t;
  if (!UtcTime::from_text(r, t)) return false;
  // Errors are those of UtcTime; only a successful UTC parse is converted.
  out = to_local(t);
  return true;
}

bool LocalTime::from_value(Reader& r, const Value& v, LocalTimestamp& out) {
  UtcTimestamp t;
  if (!UtcTime::from_value(r, v, t)) return false;
  out = to_local(t);
  return true;
}

}  // namespace quillmore_common::json
