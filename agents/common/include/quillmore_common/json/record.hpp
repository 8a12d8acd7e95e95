// Records read from JSON: described once, as data, and read by one generic reader on either path.
//
// Usage. Describe a record by specialising json::Record<R>:
//
//   template <>
//   struct json::Record<NewsContextArticle> {
//     static constexpr std::string_view expecting = "struct NewsContextArticle";
//     static constexpr json::Shape shape = json::Shape::keyed_or_positional;
//     static constexpr auto fields = std::tuple{
//         json::field<&NewsContextArticle::provider>("provider"),
//         json::field<&NewsContextArticle::article_time>("article_time"),
//         json::field<&NewsContextArticle::matched_keywords>("matched_keywords"),
//         // presence: json::required (the default), json::optional, json::defaulted
//         // codec: deduced from the member type, or named: field<&R::n, json::Usize>(...)
//     };
//     // A merged record also names the member whose record is read from the keys it does not
//     // claim (it then accepts only the keyed form, and buffers every key it does not claim):
//     //   static constexpr auto merged = json::merged<&EvaluatedAlert::enriched>();
//   };
//
// Then read it:
//   json::read_text<R>(reader, out)            text path, at the reader's current place
//   json::read_value<R>(reader, value, out)    buffered path, from one buffered value
//   json::read_entries<R>(reader, entries, out) a merged part, from its container's entries
//   json::parse_document<R>(text, input)       a whole document: R, then only whitespace
// A record field of type R (or a vector or optional of R) gets the record's codec by itself.
// Readers that are not records (a tagged union, a message with its own key rules) are written
// against the Reader of reader.hpp (next_key, object_colon, skip_value, buffer_value, ...) and
// call these for their parts. A buffered value lives only as long as its Reader.
//
// The rules: keys compare byte for byte after escapes are resolved; unknown keys are skipped
// (their values still well-formed, any depth) or, in a merged record, buffered; a known key met
// twice fails with "duplicate field `k`" before its value is read; after the last key, fields are
// checked in declared order: a required one unset fails with "missing field `k`", the others take
// none or their default (T{}); a merged part is read after the record's own fields. Positional
// form: fields in declared order, defaulted fields may be left off the end; too few elements fail
// with "invalid length n, expected struct X with N elements"; too many fail with "trailing
// characters" (text) or "invalid length n, expected N elements in sequence" (buffered).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quillmore_common/json/codecs.hpp"
#include "quillmore_common/json/enum_codec.hpp"
#include "quillmore_common/json/errors.hpp"
#include "quillmore_common/json/reader.hpp"
#include "quillmore_common/json/value.hpp"
#include "quillmore_common/read_error.hpp"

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

}  // namespace detail

template <class R>
bool read_text(Reader& r, R& out);
template <class R>
bool read_value(Reader& r, const Value& v, R& out);
template <class R>
bool read_entries(Reader& r, std::span<const Member> entries, R& out);

// ---- the generic reader ---------------------------------------------------------------------

namespace detail {

template <class A, class B>
constexpr bool disjoint_keys() {
  for (std::string_view a : Info<A>::key_list) {
    for (std::string_view b : Info<B>::key_list) {
      if (a == b) return false;
    }
  }
  if constexpr (Info<B>::has_merged) {
    return disjoint_keys<A, typename std::remove_cvref_t<decltype(Record<B>::merged)>::type>();
  }
  return true;
}

// After the last entry: the own fields in declared order, then the merged part.
template <class R>
bool finish(Reader& r, std::uint64_t seen, std::span<const Member> rest, R& out) {
  using I = Info<R>;
  for (std::size_t i = 0; i < I::N; ++i) {
    if ((seen >> i) & 1) continue;
    if (I::presence[i] == Presence::required) return r.fail(missing_field(I::key_list[i]));
    I::default_fns[i](out);
  }
  if constexpr (I::has_merged) {
    using Part = typename std::remove_cvref_t<decltype(Record<R>::merged)>::type;
    // The part reads the container's entries as they stand: with disjoint key sets it sees
    // exactly the entries that the container did not claim.
    static_assert(disjoint_keys<R, Part>(), "a merged part shares a key with its container");
    return read_entries<Part>(r, rest, out.*Record<R>::merged.member);
  } else {
    (void)rest;
    return true;
  }
}

// Keyed form on the text path, after the opening brace; stops at the closing brace (unread).
template <class R>
bool keyed_text(Reader& r, R& out) {
  using I = Info<R>;
  std::uint64_t seen = 0;
  bool first = true, has;
  SmallStack<Member, I::has_merged ? 64 : 1> pending;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, key, has, I::has_merged)) return false;
    if (!has) break;
    int i = I::keys.find(key);
    if (i < 0) {
      if (!r.object_colon()) return false;
      if constexpr (I::has_merged) {
        Member m{key, {}};
        if (!r.buffer_value(m.value)) return false;
        pending.push_back(m);
      } else if (!r.skip_value()) {
        return false;
      }
      continue;
    }
    std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return r.fail(duplicate_field(I::key_list[static_cast<std::size_t>(i)]));
    seen |= bit;
    if (!r.object_colon() || !I::text_fns[static_cast<std::size_t>(i)](r, out)) return false;
  }
  return finish(r, seen, std::span<const Member>(pending.data(), pending.size()), out);
}

// Positional form on the text path, after the opening bracket; stops before the closing bracket.
template <class R>
bool positional_text(Reader& r, R& out) {
  using I = Info<R>;
  bool first = true, has = true;
  std::size_t present = 0;
  for (std::size_t i = 0; i < I::N; ++i) {
    if (has && !r.next_element(first, has)) return false;
    if (!has) {
      if (I::presence[i] != Presence::defaulted)
        return r.fail(invalid_length(present, length_text<R>()));
      I::default_fns[i](out);
      continue;
    }
    ++present;
    if (!I::text_fns[i](r, out)) return false;
  }
  return true;
}

// Keyed form over buffered entries (an object's, or a merged container's).
template <class R>
bool keyed_entries(Reader& r, std::span<const Member> entries, R& out) {
  using I = Info<R>;
  std::uint64_t seen = 0;
  for (const Member& m : entries) {
    int i = I::keys.find(m.key);
    if (i < 0) continue;
    std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return r.fail(duplicate_field(I::key_list[static_cast<std::size_t>(i)]));
    seen |= bit;
    if (!I::value_fns[static_cast<std::size_t>(i)](r, m.value, out)) return false;
  }
  return finish(r, seen, entries, out);
}

// ---- the straight read of a merged record ------------------------------------------------------
//
// The exact read of a merged record buffers every key that it does not claim and reads its parts
// from there afterwards; that fixes which error is found first and where it points. A message that
// reads without error needs none of that: the straight read takes the keys of the record and of
// all its parts from the text as they come, and gives up at the first thing that would fail (a
// value, a key given twice, a required key missing). Only a complete success counts; otherwise
// the caller rewinds and reads the object the exact way, which then finds the error.

template <class R>
using merged_part_t = typename std::remove_cvref_t<decltype(Record<R>::merged)>::type;

// Level L of the chain of a record and its merged parts (0: the record itself).
template <class R, std::size_t L>
struct Level {
  using Up = Level<R, L - 1>;
  using type = merged_part_t<typename Up::type>;
  static type& of(R& root) { return Up::of(root).*Record<typename Up::type>::merged.member; }
};
template <class R>
struct Level<R, 0> {
  using type = R;
  static R& of(R& root) { return root; }
};

template <class R>
constexpr std::size_t chain_length() {
  if constexpr (Info<R>::has_merged) {
    return 1 + chain_length<merged_part_t<R>>();
  } else {
    return 1;
  }
}

// Whether a value that a codec reads from the text would read alike, and to the same result, once
// buffered. Not so for a record, whose skipped keys would count their depth once buffered.
template <class C>
inline constexpr bool reads_alike = false;
template <>
inline constexpr bool reads_alike<Text> = true;
template <>
inline constexpr bool reads_alike<Char> = true;
template <>
inline constexpr bool reads_alike<Bool> = true;
template <>
inline constexpr bool reads_alike<F64> = true;
template <>
inline constexpr bool reads_alike<F32> = true;
template <>
inline constexpr bool reads_alike<I32> = true;
template <>
inline constexpr bool reads_alike<I64> = true;
template <>
inline constexpr bool reads_alike<U32> = true;
template <>
inline constexpr bool reads_alike<U64> = true;
template <>
inline constexpr bool reads_alike<Usize> = true;
template <>
inline constexpr bool reads_alike<UtcTime> = true;
template <>
inline constexpr bool reads_alike<LocalTime> = true;
template <class E, UnitValue U>
inline constexpr bool reads_alike<EnumCodec<E, U>> = true;
template <class C>
inline constexpr bool reads_alike<Opt<C>> = reads_alike<C>;
template <class C>
inline constexpr bool reads_alike<List<C>> = reads_alike<C>;

template <class R>
struct Straight {
  static constexpr std::size_t kLevels = chain_length<R>();
  template <std::size_t L>
  using At = typename Level<R, L>::type;

  static constexpr std::size_t kFields = [] {
    std::size_t n = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
      ((n += Info<At<L>>::N), ...);
    }
    (std::make_index_sequence<kLevels>{});
    return n;
  }();
  static_assert(kFields <= 64, "a merged record of more than 64 fields");

  // Flat field k: its level and its index there.
  static constexpr std::array<std::pair<std::size_t, std::size_t>, kFields> places = [] {
    std::array<std::pair<std::size_t, std::size_t>, kFields> p{};
    std::size_t k = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
      (([&] {
         for (std::size_t i = 0; i < Info<At<L>>::N; ++i) p[k++] = {L, i};
       }()),
       ...);
    }
    (std::make_index_sequence<kLevels>{});
    return p;
  }();

  static constexpr std::array<std::string_view, kFields> key_list = [] {
    std::array<std::string_view, kFields> keys{};
    std::size_t k = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
      (([&] {
         for (std::string_view key : Info<At<L>>::key_list) keys[k++] = key;
       }()),
       ...);
    }
    (std::make_index_sequence<kLevels>{});
    return keys;
  }();
  static constexpr KeyIndex<kFields> keys{key_list};
  static_assert(
      [] {
        for (std::string_view key : key_list) {
          for (char c : key) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
          }
        }
        return true;
      }(),
      "a key that is written with an escape");

  // Every part's own fields are read on the text path by the exact read too (level 0), so only
  // the parts' fields (levels 1 and on) need to read alike.
  static constexpr bool usable = [] {
    bool ok = true;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((ok =
            ok &&
            (places[K].first == 0 ||
             reads_alike<typename Info<At<places[K].first>>::template F<places[K].second>::codec>)),
       ...);
    }
    (std::make_index_sequence<kFields>{});
    return ok;
  }();

  // Whether every field, the record's own included, reads alike (for a record that is itself
  // buffered by the exact read).
  static constexpr bool all_read_alike = [] {
    bool ok = true;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((ok = ok &&
             reads_alike<typename Info<At<places[K].first>>::template F<places[K].second>::codec>),
       ...);
    }
    (std::make_index_sequence<kFields>{});
    return ok;
  }();

  static constexpr std::uint64_t required_mask = [] {
    std::uint64_t m = 0;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((m |= Info<At<places[K].first>>::presence[places[K].second] == Presence::required
                 ? std::uint64_t{1} << K
                 : 0),
       ...);
    }
    (std::make_index_sequence<kFields>{});
    return m;
  }();

  template <std::size_t K>
  static bool read_field(Reader& r, R& root) {
    constexpr std::size_t L = places[K].first;
    return Info<At<L>>::template text_field<places[K].second>(r, Level<R, L>::of(root));
  }
  template <std::size_t K>
  static void default_field(R& root) {
    constexpr std::size_t L = places[K].first;
    Info<At<L>>::template default_field<places[K].second>(Level<R, L>::of(root));
  }
  using ReadFn = bool (*)(Reader&, R&);
  using DefaultFn = void (*)(R&);
  static constexpr auto read_fns = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<ReadFn, kFields>{&read_field<K>...};
  }
  (std::make_index_sequence<kFields>{});
  static constexpr auto default_fns = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<DefaultFn, kFields>{&default_field<K>...};
  }
  (std::make_index_sequence<kFields>{});

  // After the opening brace (or, with `first` false, after a key and value that the caller read
  // itself); stops at the closing brace (unread). False: give up, also at a key `reserved` that
  // names no field (one that the caller's exact read treats on its own).
  static bool read(Reader& r, R& out, std::string_view reserved = {}, bool first = true) {
    std::uint64_t seen = 0;
    std::size_t expect = 0;  // keys usually come in declared order: try that one first
    bool has;
    for (;;) {
      int i;
      std::string_view key;
      if (expect < kFields && r.next_key_is(first, key_list[expect])) {
        i = static_cast<int>(expect);
      } else {
        if (!r.next_key(first, key, has)) return false;
        if (!has) break;
        i = keys.find(key);
      }
      if (!r.object_colon()) return false;
      if (i < 0) {
        if (!reserved.empty() && key == reserved) return false;
        // Buffered, as the exact read does, so that its nesting counts alike.
        Value v;
        if (!r.buffer_value(v)) return false;
        continue;
      }
      std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      if (!read_fns[static_cast<std::size_t>(i)](r, out)) return false;
      expect = static_cast<std::size_t>(i) + 1;
    }
    if ((required_mask & ~seen) != 0) return false;
    for (std::size_t k = 0; k < kFields; ++k) {
      if (((seen >> k) & 1) == 0) default_fns[k](out);
    }
    return true;
  }
};

template <class R>
bool positional_value(Reader& r, const Value& v, R& out) {
  using I = Info<R>;
  std::span<const Value> items = v.elements();
  for (std::size_t i = 0; i < I::N; ++i) {
    if (i >= items.size()) {
      if (I::presence[i] != Presence::defaulted)
        return r.fail(invalid_length(items.size(), length_text<R>()));
      I::default_fns[i](out);
      continue;
    }
    if (!I::value_fns[i](r, items[i], out)) return false;
  }
  if (items.size() > I::N) return r.fail(invalid_length(items.size(), elements_in_sequence(I::N)));
  return true;
}

}  // namespace detail

template <class R>
bool read_text(Reader& r, R& out) {
  using I = detail::Info<R>;
  int c;
  if (!r.peek_value(c)) return false;
  if (c == '{') {
    if (!r.enter()) return false;
    if constexpr (I::has_merged && detail::Straight<R>::usable) {
      const Reader::Mark mark = r.mark();
      if (detail::Straight<R>::read(r, out)) return r.end_object();
      r.rewind(mark);
      out = R{};
    }
    if (detail::keyed_text(r, out)) return r.end_object();
    if (!r.positioned()) {
      r.close_after_error('}');
      r.fix_position();
    }
    return false;
  }
  if (I::positional && c == '[') {
    if (!r.enter()) return false;
    if (detail::positional_text(r, out)) return r.end_array();
    if (!r.positioned()) {
      r.close_after_error(']');
      r.fix_position();
    }
    return false;
  }
  return r.invalid_type_here(Record<R>::expecting);
}

template <class R>
bool read_value(Reader& r, const Value& v, R& out) {
  if (v.kind == Kind::object) return detail::keyed_entries(r, v.entries(), out);
  if (detail::Info<R>::positional && v.kind == Kind::array) {
    return detail::positional_value(r, v, out);
  }
  return r.fail(invalid_type(v, Record<R>::expecting));
}

template <class R>
bool read_entries(Reader& r, std::span<const Member> entries, R& out) {
  return detail::keyed_entries(r, entries, out);
}

// The key matcher of a record: the index of the field that a key names, or -1 for a key that
// names no field. Byte for byte, escapes already resolved.
template <class R>
int match_key(std::string_view key) {
  return detail::Info<R>::keys.find(key);
}

// The codec of a described record (used for record fields, lists of records, ...).
template <class R>
struct RecordCodec {
  using type = R;
  static bool from_text(Reader& r, R& out) { return read_text(r, out); }
  static bool from_value(Reader& r, const Value& v, R& out) { return read_value(r, v, out); }
};

template <class R>
requires described<R>
struct DefaultCodec<R, void> {
  using type = RecordCodec<R>;
};

// Reads a whole document with a codec: its value, then only whitespace.
template <class C>
std::expected<typename C::type, ReadError> parse_with(std::string_view document, Input input) {
  Reader r(document, input);
  // Read into the result itself: a record of many fields is not moved once more on return.
  std::expected<typename C::type, ReadError> result{std::in_place};
  if (!C::from_text(r, *result) || !r.end_document()) {
    r.fix_position();
    result = std::unexpected(r.error());
  }
  return result;
}

template <class R>
std::expected<R, ReadError> parse_document(std::string_view document, Input input = Input::text) {
  return parse_with<default_codec_t<R>>(document, input);
}

}  // namespace quillmore_common::json
