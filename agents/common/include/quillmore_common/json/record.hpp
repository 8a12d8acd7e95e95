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
// none or their default (T{}); a merged part is read after the record's own fields (a message
// that reads without error takes a faster road through a merged record: straight.hpp). Positional
// form: fields in declared order, defaulted fields may be left off the end; too few elements fail
// with "invalid length n, expected struct X with N elements"; too many fail with "trailing
// characters" (text) or "invalid length n, expected N elements in sequence" (buffered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <type_traits>

#include "quillmore_common/json/codecs.hpp"
#include "quillmore_common/json/description.hpp"
#include "quillmore_common/json/enum_codec.hpp"
#include "quillmore_common/json/errors.hpp"
#include "quillmore_common/json/reader.hpp"
#include "quillmore_common/json/straight.hpp"
#include "quillmore_common/json/value.hpp"
#include "quillmore_common/read_error.hpp"

namespace quillmore_common::json {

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
    if constexpr (I::has_merged) {
      if constexpr (detail::Straight<R>::usable) {
        const Reader::Mark mark = r.mark();
        if (detail::Straight<R>::read(r, out)) return r.end_object();
        r.rewind(mark);
        out = R{};
      }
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
  // Its unknown keys are skipped from the text without counting their nesting, which counts
  // once they are buffered.
  static constexpr bool reads_alike = false;
  static bool from_text(Reader& r, R& out) { return read_text(r, out); }
  static bool from_value(Reader& r, const Value& v, R& out) { return read_value(r, v, out); }
};

template <class R>
requires described<R>
struct DefaultCodec<R, void> {
  using type = RecordCodec<R>;
};

// Reads a whole document with a codec: its value, then only whitespace. Only the codec's type and
// from_text are used, so a reader of whole documents alone may stand in for a codec.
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
