// The JSON document reader: the text path of every record read.
//
// A Reader walks one document held by the caller (never copied) from front to back. It reads
// scalars, strings and numbers in place, skips values it is told to skip (iteratively, at any
// depth), and buffers values into Values when a record needs them later. It checks the whole JSON
// grammar, with the nesting allowance (at most 127 arrays or objects open at once while read or
// buffered; skipped values do not count).
//
// Errors are values: every operation returns false on failure and leaves exactly one error in the
// reader; the first error wins and the read must stop. An error has a message and the byte index
// it points at. Errors raised away from the text (a wrong type found in a buffered value, a
// missing field) start without a position and take the position of the last consumed byte when
// they come back to the text reader (fix_position). position() turns the index into the line
// (from 1) and the column (bytes of that line up to and including the byte; 0 at a line start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "quillmore_common/json/arena.hpp"
#include "quillmore_common/json/value.hpp"
#include "quillmore_common/read_error.hpp"

namespace quillmore_common::json {

// Syntax error messages, to the letter.
namespace syntax {
inline constexpr const char* eof_list = "EOF while parsing a list";
inline constexpr const char* eof_object = "EOF while parsing an object";
inline constexpr const char* eof_string = "EOF while parsing a string";
inline constexpr const char* eof_value = "EOF while parsing a value";
inline constexpr const char* expected_colon = "expected `:`";
inline constexpr const char* expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr const char* expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr const char* expected_ident = "expected ident";
inline constexpr const char* expected_value = "expected value";
inline constexpr const char* key_must_be_a_string = "key must be a string";
inline constexpr const char* invalid_number = "invalid number";
inline constexpr const char* number_out_of_range = "number out of range";
inline constexpr const char* control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* invalid_escape = "invalid escape";
inline constexpr const char* invalid_unicode_code_point = "invalid unicode code point";
inline constexpr const char* lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr const char* unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr const char* trailing_comma = "trailing comma";
inline constexpr const char* trailing_characters = "trailing characters";
inline constexpr const char* recursion_limit_exceeded = "recursion limit exceeded";
}  // namespace syntax

namespace detail {

// Byte equality for short keys without a library call: overlapping word compares.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(a + i) != load8(b + i)) return false;
    }
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace detail

// How the document arrived. Bytes (a broker message body) are checked for UTF-8 inside every
// string; text (a WebSocket text frame) is valid UTF-8 already.
enum class Input : std::uint8_t { text, bytes };

// A stack with its first N slots inside the object, for trivially copyable T.
template <class T, std::size_t N>
class SmallStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SmallStack() = default;
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;
  ~SmallStack() {
    if (data_ != inline_data()) ::operator delete(data_);
  }
  std::size_t size() const { return size_; }
  T* data() { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  void push_back(const T& v) {
    if (size_ == capacity_) grow();
    data_[size_++] = v;
  }
  void shrink(std::size_t n) { size_ = n; }

 private:
  T* inline_data() { return reinterpret_cast<T*>(storage_); }
  void grow() {
    std::size_t cap = capacity_ * 2;
    T* d = static_cast<T*>(::operator new(cap * sizeof(T)));
    std::memcpy(static_cast<void*>(d), data_, size_ * sizeof(T));
    if (data_ != inline_data()) ::operator delete(data_);
    data_ = d;
    capacity_ = cap;
  }
  alignas(T) unsigned char storage_[N * sizeof(T)];
  T* data_ = inline_data();
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

// A number as the grammar classifies it (see Kind): unsigned, negative or float.
struct Number {
  Kind kind = Kind::unsigned_integer;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
  };
};

class Reader {
 public:
  static constexpr int kMaxDepth = 127;

  explicit Reader(std::string_view document, Input input = Input::text)
      : begin_(document.data()),
        cur_(document.data()),
        end_(document.data() + document.size()),
        validate_utf8_(input == Input::bytes) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- errors ------------------------------------------------------------------------------
  bool failed() const { return failed_; }
  bool positioned() const { return err_index_ != kNoPosition; }
  const std::string& error_message() const { return message_; }
  // Raises an error without a position; always returns false.
  bool fail(std::string message);
  // Raises an error at the last consumed byte.
  bool fail_here(std::string message);
  // A syntax error at the byte about to be read (at the end of the input: the last byte).
  bool syntax_at_next(const char* message);
  // A syntax error at the last consumed byte.
  bool syntax_here(const char* message);
  // Gives an error without a position the position of the last consumed byte.
  void fix_position() {
    if (failed_ && err_index_ == kNoPosition) err_index_ = consumed();
  }
  // The error with its line and column.
  ReadError error() const;

  // ---- position ----------------------------------------------------------------------------
  std::size_t consumed() const { return static_cast<std::size_t>(cur_ - begin_); }
  bool at_end() const { return cur_ == end_; }

  // A place to come back to after an attempt that gave up: rewinding restores the position and
  // the nesting, and drops the attempt's error. What the attempt buffered stays in the arena.
  struct Mark {
    const char* at;
    int depth;
  };
  Mark mark() const { return {cur_, depth_}; }
  void rewind(const Mark& m) {
    cur_ = m.at;
    depth_ = m.depth;
    failed_ = false;
    err_index_ = kNoPosition;
    message_.clear();
  }

  // ---- low level ---------------------------------------------------------------------------
  // Skips whitespace; the next byte, or -1 at the end of the input.
  int peek() {
    while (cur_ != end_) {
      unsigned char c = static_cast<unsigned char>(*cur_);
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) return c;
      ++cur_;
    }
    return -1;
  }
  // Skips whitespace; the first byte of a value, or "EOF while parsing a value".
  bool peek_value(int& c) {
    c = peek();
    if (c < 0) return syntax_at_next(syntax::eof_value);
    return true;
  }
  void bump() { ++cur_; }

  // The literal starting at the next byte ('n', 't' or 'f' peeked); "expected ident" on a
  // misspelling.
  bool read_null();
  bool read_bool(bool& out);
  // A number starting at the next byte ('-' or a digit peeked).
  bool read_number(Number& out);
  // A string starting at the next byte ('"' peeked); escapes resolved. The view points into the
  // document, or into a scratch buffer that the next string read overwrites.
  bool read_string(std::string_view& out);
  // The same, but the view stays valid for the whole read (escaped texts go to the arena).
  bool read_string_kept(std::string_view& out);
  // Reads over one value of any shape and depth, checked as a read value is (grammar, escapes,
  // number range) but keeping nothing; depth is not counted.
  bool skip_value();
  // Reads one value of any shape into a buffered value; nesting counts.
  bool buffer_value(Value& out);

  // The found-value description of a value that is not of the expected kind, as the invalid-type
  // error reports it. Scalars are read first (the error points at their last byte); an array or
  // object is left unread (the error points at the byte before it). A byte that starts no value
  // is the syntax error "expected value".
  bool invalid_type_here(std::string_view expected);

  // ---- nesting -----------------------------------------------------------------------------
  // Opens an array or object whose bracket is the next byte: counts a level and consumes it.
  bool enter() {
    if (++depth_ > kMaxDepth) return syntax_at_next(syntax::recursion_limit_exceeded);
    ++cur_;
    return true;
  }
  void leave() { --depth_; }

  // ---- objects (after enter() on '{') ------------------------------------------------------
  // The next key, or has = false at the closing brace (left unread for end_object). `first` is the
  // caller's state for this object, true before its first key. With `keep` the key stays valid for
  // the whole read.
  bool next_key(bool& first, std::string_view& key, bool& has, bool keep = false);
  // Whether the next key is written exactly as `expected` (no whitespace before it, no escape in
  // it), consuming it when it is; otherwise nothing is consumed. `expected` holds no quote,
  // backslash or control character.
  bool next_key_is(bool& first, std::string_view expected) {
    const char* p = cur_;
    if (!first) {
      if (p == end_ || *p != ',') return false;
      ++p;
    }
    const std::size_t n = expected.size();
    if (static_cast<std::size_t>(end_ - p) < n + 2 || p[0] != '"' || p[n + 1] != '"' ||
        !detail::same_bytes(p + 1, expected.data(), n))
      return false;
    cur_ = p + n + 2;
    first = false;
    return true;
  }
  bool object_colon() {
    // Usually the very next byte.
    if (cur_ != end_ && *cur_ == ':') {
      ++cur_;
      return true;
    }
    return colon_after_space();
  }
  // Consumes the closing brace after next_key reported the end; leaves the level.
  bool end_object();
  // ---- arrays (after enter() on '[') -------------------------------------------------------
  // Whether another element follows (has = false at the closing bracket, left unread).
  bool next_element(bool& first, bool& has);
  // Consumes the closing bracket: "trailing characters" or "trailing comma" when more follows.
  bool end_array();
  // After a record inside a container failed with an error that has no position yet: reads on
  // through the closing bracket when only whitespace stands before it (otherwise reads nothing), as
  // the reader does before it positions the error; leaves the level.
  void close_after_error(char bracket);

  // After the document's value: only whitespace may follow.
  bool end_document();

  // ---- buffered values ---------------------------------------------------------------------
  Arena& arena() { return arena_; }

 private:
  static constexpr std::size_t kNoPosition = ~std::size_t{0};

  // The kinds of value, told apart by their first byte.
  enum class Start : std::uint8_t { null = 1, boolean, string, number, array, object };

  // Skips whitespace; the kind of the value that starts at the next byte, or "EOF while parsing
  // a value" or "expected value". Every read of a value of any kind starts here.
  bool value_start(Start& out);
  bool string_body(std::string_view* out, bool keep);
  [[gnu::noinline]] bool string_rest(std::string_view* out, bool keep, const char* segment);
  bool escape(std::string* out);
  bool hex4(unsigned& out);
  bool number_body(Number& out);
  bool literal(const char* rest);
  bool next_entry(bool& first, char close, const char* eof_container,
                  const char* expected_comma_or_end, bool& has);
  bool scan_key(bool& first, std::string_view* key, bool& has, bool keep);
  // The next key read over, and its colon; has = false at the closing brace (left unread).
  bool skip_key(bool& first, bool& has);
  bool colon_after_space();

  const char* begin_;
  const char* cur_;
  const char* end_;
  bool validate_utf8_;
  bool failed_ = false;
  int depth_ = 0;
  std::size_t err_index_ = kNoPosition;
  std::string message_;
  std::string scratch_;
  SmallStack<Value, 32> items_;
  SmallStack<Member, 64> members_;
  Arena arena_;
};

}  // namespace quillmore_common::json
