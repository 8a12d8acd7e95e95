// How a record is described, as data, and the compile-time tables that the readers build from a
// description: key lists, presences, the key index, and one reading function per field and path.
// Records are read through record.hpp; this header is what the exact read (record.hpp) and the
// straight read (straight.hpp) share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quillmore_common/json/codecs.hpp"
#include "quillmore_common/json/reader.hpp"
#include "quillmore_common/json/value.hpp"

namespace quillmore_common::json {

// ---- the description ---------------------------------------------------------------------------

enum class Presence : std::uint8_t {
  required,   // absent: "missing field `k`"
  optional,   // absent (or null, through an optional type): none; needs its element when positional
  defaulted,  // absent: T{}; may be left off the end of the positional form; null read as the type
};
inline constexpr Presence required = Presence::required;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence defaulted = Presence::defaulted;

enum class Shape : std::uint8_t { keyed, keyed_or_positional };

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using record = R;
  using type = T;
};

template <auto M, class C>
struct Field {
  static constexpr auto member = M;
  using codec = C;
  using type = typename MemberOf<M>::type;
  static_assert(std::is_same_v<typename C::type, type>, "the codec reads another type");
  std::string_view key;
  Presence presence;
};

template <auto M, class C = default_codec_t<typename MemberOf<M>::type>>
constexpr Field<M, C> field(std::string_view key, Presence presence = Presence::required) {
  return {key, presence};
}

template <auto M>
struct Merged {
  static constexpr auto member = M;
  using type = typename MemberOf<M>::type;
};
template <auto M>
constexpr Merged<M> merged() {
  return {};
}

template <class R>
struct Record;

template <class R>
concept described = requires {
  Record<R>::fields;
};

// ---- compile-time tables ------------------------------------------------------------------------

namespace detail {

// Open-addressing table from key text to field index, built at compile time.
template <std::size_t N>
struct KeyIndex {
  static constexpr std::size_t kSlots = [] {
    std::size_t s = 8;
    while (s < 2 * N) s *= 2;
    return s;
  }();
  std::array<std::string_view, N> keys{};
  std::array<std::uint8_t, kSlots> slots{};  // field index + 1; 0 is empty

  static constexpr std::size_t hash(std::string_view s) {
    std::size_t n = s.size();
    if (n == 0) return 0;
    return n * 31 + static_cast<unsigned char>(s[0]) * 7 +
           static_cast<unsigned char>(s[n - 1]) * 131 + static_cast<unsigned char>(s[n / 2]);
  }
  constexpr explicit KeyIndex(const std::array<std::string_view, N>& k) : keys(k) {
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t h = hash(k[i]) & (kSlots - 1);
      while (slots[h] != 0) h = (h + 1) & (kSlots - 1);
      slots[h] = static_cast<std::uint8_t>(i + 1);
    }
  }
  // The field index of a key, or -1: a key that names no field.
  int find(std::string_view s) const {
    std::size_t h = hash(s) & (kSlots - 1);
    while (slots[h] != 0) {
      std::size_t i = slots[h] - 1u;
      if (keys[i].size() == s.size() && same_bytes(keys[i].data(), s.data(), s.size()))
        return static_cast<int>(i);
      h = (h + 1) & (kSlots - 1);
    }
    return -1;
  }
};

template <class R>
struct Info {
  using D = Record<R>;
  using Fields = std::remove_cvref_t<decltype(D::fields)>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  static_assert(N <= 64, "a record of more than 64 fields");
  template <std::size_t I>
  using F = std::remove_cvref_t<std::tuple_element_t<I, Fields>>;

  static constexpr bool has_merged = requires { D::merged; };
  static constexpr bool positional = [] {
    if constexpr (requires { D::shape; }) return D::shape == Shape::keyed_or_positional;
    return false;
  }();
  static_assert(!(has_merged && positional), "a merged record accepts only the keyed form");

  static constexpr std::array<std::string_view, N> key_list = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, D::fields);
  static constexpr std::array<Presence, N> presence = std::apply(
      [](const auto&... f) { return std::array<Presence, N>{f.presence...}; }, D::fields);
  static constexpr KeyIndex<N> keys{key_list};

  using TextFn = bool (*)(Reader&, R&);
  using ValueFn = bool (*)(Reader&, const Value&, R&);
  using DefaultFn = void (*)(R&);

  template <std::size_t I>
  static bool text_field(Reader& r, R& out) {
    return F<I>::codec::from_text(r, out.*F<I>::member);
  }
  template <std::size_t I>
  static bool value_field(Reader& r, const Value& v, R& out) {
    return F<I>::codec::from_value(r, v, out.*F<I>::member);
  }
  template <std::size_t I>
  static void default_field(R& out) {
    out.*F<I>::member = typename F<I>::type{};
  }
  template <std::size_t... I>
  static constexpr std::array<TextFn, N> text_table(std::index_sequence<I...>) {
    return {&text_field<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<ValueFn, N> value_table(std::index_sequence<I...>) {
    return {&value_field<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<DefaultFn, N> default_table(std::index_sequence<I...>) {
    return {&default_field<I>...};
  }
  static constexpr auto text_fns = text_table(std::make_index_sequence<N>{});
  static constexpr auto value_fns = value_table(std::make_index_sequence<N>{});
  static constexpr auto default_fns = default_table(std::make_index_sequence<N>{});
};

template <class R>
std::string length_text() {
  constexpr std::size_t n = Info<R>::N;
  return std::string(Record<R>::expecting) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// The record merged into R.
template <class R>
using merged_part_t = typename std::remove_cvref_t<decltype(Record<R>::merged)>::type;

}  // namespace detail

}  // namespace quillmore_common::json
