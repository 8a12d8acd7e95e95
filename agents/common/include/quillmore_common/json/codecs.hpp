// Value readers: one codec per field type, each reading its value on the text path (from_text, at
// the reader's current place) and on the buffered path (from_value). Every codec writes its
// expected text into its errors ("a string", "i64", "a sequence", ...).
//
// On the text path a codec positions its own errors (the last byte of a scalar just read; the byte
// before an array or object found where something else was due). On the buffered path errors
// have no position; the text reader gives them one when they come back to it.
//
// A codec is any type with
//   using type = T;
//   static bool from_text(Reader&, T&);
//   static bool from_value(Reader&, const Value&, T&);
//   static constexpr bool reads_alike = ...;
// reads_alike says whether every value that from_text reads without error would, once buffered
// (its nesting counted), read through from_value to the same result. A merged record is read
// straight from the text only when every codec of its parts says so (straight.hpp); a codec that
// does not say stops the build there.
// DefaultCodec<T> names the codec that a field of type T gets unless its table names another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quillmore_common/json/errors.hpp"
#include "quillmore_common/json/reader.hpp"
#include "quillmore_common/json/value.hpp"
#include "quillmore_common/timestamp.hpp"

namespace quillmore_common::json {

// Whether codec C reads alike from the text and buffered (see above).
template <class C>
constexpr bool codec_reads_alike() {
  constexpr bool declared = requires {
    requires std::is_same_v<decltype(C::reads_alike), const bool>;
  };
  static_assert(declared,
                "a codec that does not say whether it reads alike from the text and buffered: "
                "give it `static constexpr bool reads_alike`");
  if constexpr (declared) {
    return C::reads_alike;
  } else {
    return false;
  }
}

struct Text {
  using type = std::string;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, std::string& out);
  static bool from_value(Reader& r, const Value& v, std::string& out);
};

// Exactly one Unicode code point.
struct Char {
  using type = char32_t;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, char32_t& out);
  static bool from_value(Reader& r, const Value& v, char32_t& out);
};

struct Bool {
  using type = bool;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, bool& out);
  static bool from_value(Reader& r, const Value& v, bool& out);
};

struct F64 {
  using type = double;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, double& out);
  static bool from_value(Reader& r, const Value& v, double& out);
};

// Any number, to the nearest 32-bit float; beyond its range, infinity of the same sign.
struct F32 {
  using type = float;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, float& out);
  static bool from_value(Reader& r, const Value& v, float& out);
};

// Integers: a number without fraction or exponent within the range; "-0" counts as a float.
struct I32 {
  using type = std::int32_t;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, std::int32_t& out);
  static bool from_value(Reader& r, const Value& v, std::int32_t& out);
};
struct I64 {
  using type = std::int64_t;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, std::int64_t& out);
  static bool from_value(Reader& r, const Value& v, std::int64_t& out);
};
struct U32 {
  using type = std::uint32_t;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, std::uint32_t& out);
  static bool from_value(Reader& r, const Value& v, std::uint32_t& out);
};
struct U64 {
  using type = std::uint64_t;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, std::uint64_t& out);
  static bool from_value(Reader& r, const Value& v, std::uint64_t& out);
};
// An unsigned 64-bit size count: the range of U64, the expected text "usize".
struct Usize {
  using type = std::uint64_t;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, std::uint64_t& out);
  static bool from_value(Reader& r, const Value& v, std::uint64_t& out);
};

// RFC 3339 text held in UTC, or with the local time zone's offset at that instant.
struct UtcTime {
  using type = UtcTimestamp;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, UtcTimestamp& out);
  static bool from_value(Reader& r, const Value& v, UtcTimestamp& out);
};
struct LocalTime {
  using type = LocalTimestamp;
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, LocalTimestamp& out);
  static bool from_value(Reader& r, const Value& v, LocalTimestamp& out);
};

// null reads as none; anything else as the inner type.
template <class C>
struct Opt {
  using type = std::optional<typename C::type>;
  static constexpr bool reads_alike = codec_reads_alike<C>();
  static bool from_text(Reader& r, type& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    return C::from_text(r, out.emplace());
  }
  static bool from_value(Reader& r, const Value& v, type& out) {
    if (v.kind == Kind::null) {
      out.reset();
      return true;
    }
    return C::from_value(r, v, out.emplace());
  }
};

// An array of any length; the first element that fails ends the read.
template <class C>
struct List {
  using type = std::vector<typename C::type>;
  static constexpr bool reads_alike = codec_reads_alike<C>();
  static bool from_text(Reader& r, type& out) {
    int c;
    if (!r.peek_value(c)) return false;
    if (c != '[') return r.invalid_type_here("a sequence");
    if (!r.enter()) return false;
    out.clear();
    bool first = true, has;
    for (;;) {
      if (!r.next_element(first, has)) return false;
      if (!has) return r.end_array();
      // Lists are short: room for a few at once rather than growing by one, two, four.
      if (out.empty()) out.reserve(4);
      if (!C::from_text(r, out.emplace_back())) return false;
    }
  }
  static bool from_value(Reader& r, const Value& v, type& out) {
    if (v.kind != Kind::array) return r.fail(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.size);
    for (const Value& e : v.elements()) {
      if (!C::from_value(r, e, out.emplace_back())) return false;
    }
    return true;
  }
};

template <class T, class = void>
struct DefaultCodec;  // records: see record.hpp; enumerations: see enum_codec.hpp

template <>
struct DefaultCodec<std::string> {
  using type = Text;
};
template <>
struct DefaultCodec<char32_t> {
  using type = Char;
};
template <>
struct DefaultCodec<bool> {
  using type = Bool;
};
template <>
struct DefaultCodec<double> {
  using type = F64;
};
template <>
struct DefaultCodec<float> {
  using type = F32;
};
template <>
struct DefaultCodec<std::int32_t> {
  using type = I32;
};
template <>
struct DefaultCodec<std::int64_t> {
  using type = I64;
};
template <>
struct DefaultCodec<std::uint32_t> {
  using type = U32;
};
template <>
struct DefaultCodec<std::uint64_t> {
  using type = U64;
};
template <>
struct DefaultCodec<UtcTimestamp> {
  using type = UtcTime;
};
template <>
struct DefaultCodec<LocalTimestamp> {
  using type = LocalTime;
};
template <class T>
struct DefaultCodec<std::optional<T>> {
  using type = Opt<typename DefaultCodec<T>::type>;
};
template <class T>
struct DefaultCodec<std::vector<T>> {
  using type = List<typename DefaultCodec<T>::type>;
};

template <class T>
using default_codec_t = typename DefaultCodec<T>::type;

}  // namespace quillmore_common::json
