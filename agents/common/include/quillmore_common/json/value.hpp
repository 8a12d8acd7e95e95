// Buffered JSON values: one value of any shape, held as it was written, for the records that can
// only be read once more of the document is known (tagged unions, merged records).
//
// A Value is a small trivially copyable node. Its texts point either into the document (no escape
// in the string) or into the read's Arena (arena.hpp); its children live in that Arena too.
// Nothing is freed one by one: the whole Arena goes when the read ends, so building and dropping
// values costs no more than bumping a pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmore_common::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // 0 to 2^64-1, written without fraction or exponent
  negative_integer,  // -2^63 to -1, written without fraction or exponent
  floating,          // every other number, -0 included
  string,
  array,
  object,
};

struct Member;

struct Value {
  Kind kind = Kind::null;
  bool boolean = false;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
    const char* chars;
    const Value* items;
    const Member* members;
  };
  std::size_t size = 0;  // bytes of a string, elements of an array, entries of an object

  std::string_view text() const { return {chars, size}; }
  std::span<const Value> elements() const { return {items, size}; }
  inline std::span<const Member> entries() const;
};

// One entry of an object: a key (escapes resolved) and its value. A key written twice gives two
// entries, in document order.
struct Member {
  std::string_view key;
  Value value;
};

inline std::span<const Member> Value::entries() const {
  return {members, size};
}

}  // namespace quillmore_common::json
