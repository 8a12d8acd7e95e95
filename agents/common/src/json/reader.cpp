/*
 * Reads JSON from a byte range, moving cur_ from begin_ toward end_. Decoders peek a value's first
 * byte and call the matching read function, or walk objects with next_key, object_colon and
 * end_object and arrays with next_element and end_array. They can also pass over values with
 * skip_value, or build a Value tree with buffer_value, whose kept strings and child lists live in
 * the arena. Only the first error is kept: each fail or syntax function records a message and byte
 * offset when none is recorded yet, then returns false for callers to pass up. error() turns that
 * offset into a line and column.
 */
#include "quillmore_common/json/reader.hpp"

#include <charconv>
#include <cstring>
#include <utility>

#include "quillmore_common/json/errors.hpp"
#include "quillmore_common/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmore_common::json {
namespace {

// The subtraction wraps bytes below '0' to large unsigned values, so a single compare checks both
// bounds.
bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// The first byte at or after p that ends a plain run inside a string: a quote, a backslash, a
// control character or, when UTF-8 is checked, a byte of a multi-byte character.
const char* scan_string(const char* p, const char* end, bool utf8) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i limit = _mm_set1_epi8(0x1f);
  // Checks 16 bytes per step and leaves any shorter tail to the byte loop below.
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    // Signed compare: below 0x20 or at 0x80 and above; unsigned max: below 0x20 only.
    m = _mm_or_si128(
        m, utf8 ? _mm_cmplt_epi8(v, space) : _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit));
    // movemask takes one bit per byte, so the lowest set bit marks the first stopping byte: a mask
    // of 0b1000 returns p + 3.
    int mask = _mm_movemask_epi8(m);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The same test as the vector loop, one byte at a time; end is returned when no byte stops the
    // run.
    if (c == '"' || c == '\\' || c < 0x20 || (utf8 && c >= 0x80)) return p;
  }
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a non-hex byte, which lets hex4 test all four results at once by their sign.
  return -1;
}

// Every power of ten up to 1e22 is exact in a double, so the fast path's one multiply or divide of
// an exact mantissa rounds only once.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether a number text that the float conversion found out of range is too large (rather than
// too small): the decimal exponent of its first significant digit decides.
bool overflows(const char* p, const char* end) {
  if (*p == '-') ++p;
  long long position = 0;  // decimal exponent of the digit at p, relative to the point
  const char* q = p;
  while (q != end && is_digit(*q)) ++q;
  // position starts at the exponent of the first digit before any point: "123.4" gives 2 and
  // "0.05" gives 0.
  position = (q - p) - 1;
  long long first = 0;
  bool found = false;
  // Each leading zero lowers it by one, so in "0.005" the '5' sits at -3 and first is -3.
  for (const char* r = p; r != end && *r != 'e' && *r != 'E'; ++r) {
    if (*r == '.') continue;
    if (*r != '0') {
      first = position;
      found = true;
      break;
    }
    --position;
  }
  // A number made only of zeros cannot be too large.
  if (!found) return false;
  const char* e = p;
  while (e != end && *e != 'e' && *e != 'E') ++e;
  long long exp = 0;
  if (e != end) {
    ++e;
    bool neg = false;
    if (*e == '+' || *e == '-') neg = *e++ == '-';
    for (; e != end && is_digit(*e); ++e) {
      // Exponent digits stop growing the value past a billion, which keeps the long long from
      // overflowing on very long exponents.
      if (exp < 1'000'000'000) exp = exp * 10 + (*e - '0');
    }
    if (neg) exp = -exp;
  }
  // Example: "1e400" gives 0 + 400 > 0, too large; "0.001e-400" gives -3 - 400, too small.
  return first + exp > 0;
}

}  // namespace

// ---- errors --------------------------------------------------------------------------------

bool Reader::fail(std::string message) {
  // The first error wins; later calls only return false, so a caller can return the result of any
  // of them.
  if (!failed_) {
    failed_ = true;
    message_ = std::move(message);
    // With no position, error() leaves line and column at 0, which ReadError::display prints as
    // the bare message.
    err_index_ = kNoPosition;
  }
  return false;
}

bool Reader::fail_here(std::string message) {
  if (!failed_) {
    failed_ = true;
    message_ = std::move(message);
    err_index_ = consumed();
  }
  return false;
}

bool Reader::syntax_at_next(const char* message) {
  if (!failed_) {
    failed_ = true;
    message_ = message;
    // One byte beyond syntax_here's offset while input remains, so the column counts up to and
    // including the unexpected byte; at the end of input it stays put.
    err_index_ = cur_ == end_ ? consumed() : consumed() + 1;
  }
  return false;
}

bool Reader::syntax_here(const char* message) {
  if (!failed_) {
    failed_ = true;
    message_ = message;
    err_index_ = consumed();
  }
  return false;
}

ReadError Reader::error() const {
  ReadError e{message_, 0, 0};
  if (err_index_ == kNoPosition) return e;
  std::uint64_t line = 1;
  const char* line_start = begin_;
  const char* stop = begin_ + err_index_;
  for (const char* p = begin_; p != stop;) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    line_start = p;
    ++line;
  }
  e.line = line;
  e.column = static_cast<std::uint64_t>(stop - line_start);
  return e;
}

// ---- the value at hand -----------------------------------------------------------------------

// The one place where the grammar's first bytes are written down. A switch rather than a table:
// inlined into each caller it costs nothing beside the caller's own switch, where a table lookup
// slowed the news frames' reading by a tenth.
inline bool Reader::value_start(Start& out) {
  int c;
  if (!peek_value(c)) return false;
  switch (c) {
    case 'n':
      out = Start::null;
      return true;
    case 't':
    case 'f':
      out = Start::boolean;
      return true;
    case '"':
      out = Start::string;
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      out = Start::number;
      return true;
    case '[':
      out = Start::array;
      return true;
    case '{':
      out = Start::object;
      return true;
    default:
      // Any other byte, say 'x' or '}', gets expected_value at that byte.
      return syntax_at_next(syntax::expected_value);
  }
}

// ---- literals and numbers --------------------------------------------------------------------

bool Reader::literal(const char* rest) {
  for (; *rest != '\0'; ++rest) {
    if (cur_ == end_) return syntax_here(syntax::eof_value);
    // The mismatched byte is consumed first, so the error's position includes it: "nulx" fails
    // with expected_ident, and "nu" at the end fails with eof_value.
    if (*cur_++ != *rest) return syntax_here(syntax::expected_ident);
  }
  return true;
}

bool Reader::read_null() {
  // Steps over the 'n' that was already seen.
  ++cur_;
  return literal("ull");
}

bool Reader::read_bool(bool& out) {
  // Expects 't' or 'f' at cur_; that byte picks which remaining letters must follow.
  out = *cur_++ == 't';
  return literal(out ? "rue" : "alse");
}

bool Reader::read_number(Number& out) {
  return number_body(out);
}

// The number grammar with the reader's messages, the range included.
bool Reader::number_body(Number& out) {
  const char* start = cur_;
  bool negative = *cur_ == '-';
  if (negative) ++cur_;
  if (cur_ == end_) return syntax_here(syntax::eof_value);
  char c = *cur_++;
  std::uint64_t sig = 0;
  bool long_integer = false;
  if (c == '0') {
    // A leading zero may not be followed by another digit: "01" fails at the '1'.
    if (cur_ != end_ && is_digit(*cur_)) return syntax_at_next(syntax::invalid_number);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (cur_ != end_ && is_digit(*cur_)) {
      // Digits fold into a 64-bit significand. The first digit that would overflow it, as in
      // 18446744073709551616, turns the number into a float that from_chars reads later.
      if (__builtin_mul_overflow(sig, 10u, &sig) ||
          __builtin_add_overflow(sig, static_cast<unsigned>(*cur_ - '0'), &sig)) {
        long_integer = true;
        break;
      }
      ++cur_;
    }
    while (cur_ != end_ && is_digit(*cur_)) ++cur_;
  } else {
    // A '-' not followed by a digit fails here.
    return syntax_here(syntax::invalid_number);
  }

  bool is_float = long_integer;
  bool exact = !long_integer;  // the mantissa so far fits the exact fast path
  std::uint64_t mantissa = sig;
  int exp10 = 0;
  if (cur_ != end_ && *cur_ == '.') {
    is_float = true;
    ++cur_;
    const char* digits = cur_;
    while (cur_ != end_ && is_digit(*cur_)) {
      if (exact) {
        // Fraction digits join the mantissa only while it is below 2^53 / 10. The first digit
        // after that clears exact and sends the number to from_chars. Example: "12.5" gives
        // mantissa 125 and exp10 -1.
        if (mantissa < (1ULL << 53) / 10) {
          mantissa = mantissa * 10 + static_cast<unsigned>(*cur_ - '0');
          --exp10;
        } else {
          exact = false;
        }
      }
      ++cur_;
    }
    // A point needs at least one digit after it: "1." at the end fails with eof_value, and "1.x"
    // fails with invalid_number.
    if (cur_ == digits) {
      return syntax_at_next(cur_ == end_ ? syntax::eof_value : syntax::invalid_number);
    }
  }
  if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    is_float = true;
    ++cur_;
    bool exp_negative = false;
    if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) exp_negative = *cur_++ == '-';
    if (cur_ == end_) return syntax_here(syntax::eof_value);
    char e = *cur_++;
    if (!is_digit(e)) return syntax_here(syntax::invalid_number);
    int exp = e - '0';
    while (cur_ != end_ && is_digit(*cur_)) {
      // The exponent stops growing at 100000 so the int cannot overflow. exp10 only decides the
      // fast path; the slow path reads the exponent from the text itself.
      if (exp < 100000) exp = exp * 10 + (*cur_ - '0');
      ++cur_;
    }
    exp10 += exp_negative ? -exp : exp;
  }

  if (!is_float) {
    if (!negative) {
      out.kind = Kind::unsigned_integer;
      out.u = sig;
    } else if (sig == 0) {
      out.kind = Kind::floating;
      out.f = -0.0;
    } else if (sig <= (1ULL << 63)) {
      out.kind = Kind::negative_integer;
      out.i = static_cast<std::int64_t>(0 - sig);
    } else {
      out.kind = Kind::floating;
      out.f = -static_cast<double>(sig);
    }
    return true;
  }
  out.kind = Kind::floating;
  // Fast path: an exact mantissa and a power within the table give one correctly rounded
  // operation, so "12.5" is 125 / 10.
  if (exact && mantissa <= (1ULL << 53) && exp10 >= -22 && exp10 <= 22) {
    double d = static_cast<double>(mantissa);
    d = exp10 < 0 ? d / kPow10[-exp10] : d * kPow10[exp10];
    out.f = negative ? -d : d;
    return true;
  }
  double d = 0;
  // Every other float, long integers included, is converted from the whole text, sign and all.
  auto [ptr, ec] = std::from_chars(start, cur_, d);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // When from_chars reports out of range, too large is number_out_of_range and too small becomes
    // a zero of the number's sign: "1e400" fails, while "-1e-400" gives -0.0.
    if (overflows(start, cur_)) return syntax_here(syntax::number_out_of_range);
    d = negative ? -0.0 : 0.0;
  }
  out.f = d;
  return true;
}

// ---- strings -------------------------------------------------------------------------------

bool Reader::read_string(std::string_view& out) {
  return string_body(&out, false);
}

bool Reader::read_string_kept(std::string_view& out) {
  return string_body(&out, true);
}

bool Reader::hex4(unsigned& out) {
  if (end_ - cur_ < 4) {
    // With fewer than four bytes left the reader moves to the end, so the error's position is the
    // end of input.
    cur_ = end_;
    return syntax_here(syntax::eof_string);
  }
  int a = hex_digit(cur_[0]), b = hex_digit(cur_[1]), c = hex_digit(cur_[2]),
      d = hex_digit(cur_[3]);
  cur_ += 4;
  // The OR is negative exactly when some digit was -1; the error's position is after all four
  // bytes.
  if ((a | b | c | d) < 0) return syntax_here(syntax::invalid_escape);
  out = static_cast<unsigned>((a << 12) | (b << 8) | (c << 4) | d);
  return true;
}

// One escape after its backslash, checked in full; out == nullptr (a skipped string) keeps nothing.
bool Reader::escape(std::string* out) {
  if (cur_ == end_) return syntax_here(syntax::eof_string);
  char c = *cur_++;
  char plain;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      unsigned n;
      if (!hex4(n)) return false;
      // A trailing surrogate with no leading one before it is rejected with
      // lone_leading_surrogate.
      if (n >= 0xDC00 && n <= 0xDFFF) return syntax_here(syntax::lone_leading_surrogate);
      if (n < 0xD800 || n > 0xDBFF) {
        if (out != nullptr) utf8::append(*out, n);
        return true;
      }
      if (cur_ == end_) return syntax_here(syntax::eof_string);
      if (*cur_++ != '\\') return syntax_here(syntax::unexpected_end_of_hex_escape);
      if (cur_ == end_) return syntax_here(syntax::eof_string);
      if (*cur_++ != 'u') return syntax_here(syntax::unexpected_end_of_hex_escape);
      unsigned n2;
      if (!hex4(n2)) return false;
      // The second escape must be a trailing surrogate.
      if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax_here(syntax::lone_leading_surrogate);
      if (out != nullptr) utf8::append(*out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
      return true;
    }
    default:
      return syntax_here(syntax::invalid_escape);
  }
  if (out != nullptr) *out += plain;
  return true;
}

// The string whose opening quote is the next byte. out == nullptr skips it.
bool Reader::string_body(std::string_view* out, bool keep) {
  // Steps over the opening quote, so start is the string's first content byte.
  const char* start = ++cur_;
  // Most strings are one plain run up to the closing quote.
  const char* p = scan_string(start, end_, validate_utf8_);
  if (p != end_ && *p == '"') {
    cur_ = p + 1;
    // The view points into the input, so a string without escapes is never copied.
    if (out != nullptr) *out = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
  }
  cur_ = p;
  // cur_ stops at the first byte that needs care, and start begins the pending plain segment.
  return string_rest(out, keep, start);
}

// The rest of a string after its first plain run: escapes, control characters, UTF-8 checks.
bool Reader::string_rest(std::string_view* out, bool keep, const char* segment) {
  // Until the first escape the result is a view of the input from segment. After it, plain
  // segments and decoded escapes are collected in scratch_.
  bool escaped = false;
  bool bad_utf8 = false;
  for (;;) {
    cur_ = scan_string(cur_, end_, validate_utf8_);
    if (cur_ == end_) return syntax_here(syntax::eof_string);
    unsigned char c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      // Appends the last plain segment before the closing quote.
      if (escaped) scratch_.append(segment, cur_);
      const char* stop = cur_;
      ++cur_;
      // The reader checks a string's UTF-8 once it has the whole string.
      if (bad_utf8) return syntax_here(syntax::invalid_unicode_code_point);
      if (out == nullptr) return true;
      if (!escaped) {
        *out = std::string_view(segment, static_cast<std::size_t>(stop - segment));
      } else {
        *out = keep ? arena_.copy(std::string_view(scratch_)) : std::string_view(scratch_);
      }
      return true;
    }
    if (c == '\\') {
      // A skipped string collects nothing, but its escapes are still checked.
      if (out != nullptr) {
        if (!escaped) {
          scratch_.clear();
          escaped = true;
        }
        scratch_.append(segment, cur_);
      }
      ++cur_;
      if (!escape(out != nullptr ? &scratch_ : nullptr)) return false;
      segment = cur_;
      continue;
    }
    if (c < 0x20) {
      // A raw control byte is an error whose position includes that byte.
      ++cur_;
      return syntax_here(syntax::control_character);
    }
    // Only bytes of 0x80 and above reach here, and only when validate_utf8_ is set. A valid
    // character is passed whole, while a bad byte marks the string and is passed alone.
    auto character = utf8::decode(std::string_view(cur_, static_cast<std::size_t>(end_ - cur_)));
    if (!character) {
      bad_utf8 = true;
      ++cur_;
    } else {
      cur_ += character->length;
    }
  }
}

// ---- containers ----------------------------------------------------------------------------

// The step to an object's next key or an array's next element: has = false at the closing
// bracket (left unread); otherwise past the comma that must stand between two entries, at the
// entry's first byte.
inline bool Reader::next_entry(bool& first, char close, const char* eof_container,
                               const char* expected_comma_or_end, bool& has) {
  int c = peek();
  if (c == close) {
    has = false;
    return true;
  }
  // A comma is taken only between entries, and peek then looks at the next entry's first byte. A
  // leading comma is left for the caller's next step to reject.
  if (c == ',' && !first) {
    ++cur_;
    c = peek();
  } else if (c < 0) {
    return syntax_at_next(eof_container);
  } else if (!first) {
    return syntax_at_next(expected_comma_or_end);
  }
  first = false;
  // "[1,]" reaches here and fails with trailing_comma.
  if (c == close) return syntax_at_next(syntax::trailing_comma);
  if (c < 0) return syntax_at_next(syntax::eof_value);
  has = true;
  return true;
}

// The key scanner behind next_key and skip_key: key == nullptr reads over the key's text.
inline bool Reader::scan_key(bool& first, std::string_view* key, bool& has, bool keep) {
  if (!next_entry(first, '}', syntax::eof_object, syntax::expected_object_comma_or_end, has)) {
    return false;
  }
  if (!has) return true;
  // Object keys must be strings: {1:2} fails at the '1'.
  if (*cur_ != '"') return syntax_at_next(syntax::key_must_be_a_string);
  return string_body(key, keep);
}

bool Reader::next_key(bool& first, std::string_view& key, bool& has, bool keep) {
  return scan_key(first, &key, has, keep);
}

bool Reader::skip_key(bool& first, bool& has) {
  // skip_key also takes the colon, which leaves cur_ at the value.
  return scan_key(first, nullptr, has, false) && (!has || object_colon());
}

bool Reader::colon_after_space() {
  int c = peek();
  if (c == ':') {
    ++cur_;
    return true;
  }
  // Example: {"a" 1} fails with expected_colon at the '1'.
  return syntax_at_next(c < 0 ? syntax::eof_object : syntax::expected_colon);
}

bool Reader::end_object() {
  int c = peek();
  if (c == '}') {
    ++cur_;
    leave();
    return true;
  }
  // A comma where the caller expects the object's end is reported as trailing_comma.
  if (c == ',') return syntax_at_next(syntax::trailing_comma);
  return syntax_at_next(c < 0 ? syntax::eof_object : syntax::trailing_characters);
}

bool Reader::next_element(bool& first, bool& has) {
  return next_entry(first, ']', syntax::eof_list, syntax::expected_list_comma_or_end, has);
}

bool Reader::end_array() {
  int c = peek();
  if (c == ']') {
    ++cur_;
    leave();
    return true;
  }
  if (c == ',') {
    ++cur_;
    // After the comma, ']' gives trailing_comma and anything else gives trailing_characters.
    return syntax_at_next(peek() == ']' ? syntax::trailing_comma : syntax::trailing_characters);
  }
  return syntax_at_next(c < 0 ? syntax::eof_list : syntax::trailing_characters);
}

void Reader::close_after_error(char bracket) {
  // Whitespace is only read over on the way to the bracket: a repeated key keeps the position
  // of its own end.
  const char* at = cur_;
  int c = peek();
  if (c == bracket) {
    ++cur_;
  } else if (bracket == ']' && c == ',') {
    ++cur_;
    peek();
  } else {
    cur_ = at;
  }
  leave();
}

bool Reader::end_document() {
  // Any byte other than whitespace left after the document is trailing_characters.
  if (peek() >= 0) return syntax_at_next(syntax::trailing_characters);
  return true;
}

// ---- skipping and buffering -------------------------------------------------------------------

bool Reader::skip_value() {
  // One bit per open level (1: object); levels are not counted against the nesting allowance.
  SmallStack<std::uint64_t, 4> frames;
  // Walks nested containers in a loop instead of recursing; level 70 is bit 6 of frames[1].
  std::size_t depth = 0;
  auto is_object = [&](std::size_t level) { return (frames[level / 64] >> (level % 64)) & 1; };
  auto push = [&](bool object) {
    // A level that starts a new word clears it, reusing words left behind by deeper levels that
    // have closed.
    if (depth % 64 == 0) {
      if (depth / 64 == frames.size()) frames.push_back(0);
      frames[depth / 64] = 0;
    }
    if (object) frames[depth / 64] |= std::uint64_t{1} << (depth % 64);
    ++depth;
  };
  for (;;) {
    Start start;
    if (!value_start(start)) return false;
    bool closed_value = true;
    switch (start) {
      case Start::null:
        if (!read_null()) return false;
        break;
      case Start::boolean: {
        bool b;
        if (!read_bool(b)) return false;
        break;
      }
      case Start::string:
        if (!string_body(nullptr, false)) return false;
        break;
      case Start::number: {
        // Read in full: a skipped number must be in range as well.
        Number n;
        if (!number_body(n)) return false;
        break;
      }
      case Start::array:
      case Start::object: {
        ++cur_;
        const bool object = start == Start::object;
        bool first = true, has;
        if (object ? !skip_key(first, has) : !next_element(first, has)) return false;
        if (has) {
          push(object);
          closed_value = false;
        } else {
          // An empty container has its closing bracket consumed here, because next_entry leaves it
          // unread.
          ++cur_;
        }
        break;
      }
    }
    if (!closed_value) continue;
    // A value ended: close every level that ends with it, then go on with the next value.
    for (;;) {
      // Depth zero means the outermost value is complete and cur_ is just past it.
      if (depth == 0) return true;
      bool first = false, has;
      bool object = is_object(depth - 1);
      if (object ? !skip_key(first, has) : !next_element(first, has)) return false;
      if (has) break;
      // has is false, so cur_ is at this level's closing bracket; consuming it closes the level.
      ++cur_;
      --depth;
    }
  }
}

// Recurses once per nesting level, with enter() and leave() around each container. Children pile
// up on the shared items_ or members_ stacks above a saved base. At the closing bracket that slice
// is copied into the arena and the stack shrinks back, so a nested container's children never mix
// with its parent's.
bool Reader::buffer_value(Value& out) {
  Start start;
  if (!value_start(start)) return false;
  switch (start) {
    case Start::null:
      out.kind = Kind::null;
      return read_null();
    case Start::boolean:
      out.kind = Kind::boolean;
      return read_bool(out.boolean);
    case Start::string: {
      std::string_view s;
      // keep = true makes the view outlive the next string with an escape.
      if (!string_body(&s, true)) return false;
      out.kind = Kind::string;
      out.chars = s.data();
      out.size = s.size();
      return true;
    }
    case Start::number: {
      Number n;
      if (!number_body(n)) return false;
      out.kind = n.kind;
      out.u = n.u;
      return true;
    }
    case Start::array: {
      if (!enter()) return false;
      std::size_t base = items_.size();
      bool first = true, has;
      for (;;) {
        if (!next_element(first, has)) return false;
        if (!has) break;
        Value v;
        if (!buffer_value(v)) return false;
        items_.push_back(v);
      }
      // Consumes the closing bracket that next_element left unread.
      ++cur_;
      leave();
      std::size_t n = items_.size() - base;
      out.kind = Kind::array;
      out.items = arena_.copy(items_.data() + base, n);
      out.size = n;
      items_.shrink(base);
      return true;
    }
    case Start::object: {
      if (!enter()) return false;
      std::size_t base = members_.size();
      bool first = true, has;
      for (;;) {
        Member m;
        if (!next_key(first, m.key, has, true)) return false;
        if (!has) break;
        if (!object_colon() || !buffer_value(m.value)) return false;
        members_.push_back(m);
      }
      ++cur_;
      leave();
      std::size_t n = members_.size() - base;
      out.kind = Kind::object;
      out.members = arena_.copy(members_.data() + base, n);
      out.size = n;
      members_.shrink(base);
      return true;
    }
  }
  std::unreachable();
}

bool Reader::invalid_type_here(std::string_view expected) {
  // Containers are not read and are named sequence or map. A scalar is buffered so the message can
  // show it, as in invalid type: boolean `true`, expected a string, with the position after the
  // scalar.
  Start start;
  if (!value_start(start)) return false;
  switch (start) {
    case Start::array:
      return fail_here(invalid_type("sequence", expected));
    case Start::object:
      return fail_here(invalid_type("map", expected));
    case Start::null:
    case Start::boolean:
    case Start::string:
    case Start::number: {
      Value v;
      if (!buffer_value(v)) return false;
      return fail_here(invalid_type(v, expected));
    }
  }
  std::unreachable();
}

}  // namespace quillmore_common::json
