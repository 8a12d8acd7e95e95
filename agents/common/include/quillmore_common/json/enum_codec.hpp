// Enumerations without payload, read from their JSON names (byte for byte, case counting).
//
// An enumeration E is made readable by specialising EnumNames<E> with its names in index order and
// the expected text of its unknown-variant error:
//   template <> struct json::EnumNames<QualityTier> {
//     static constexpr std::array<std::string_view, 3> names{"A", "B", "C"};
//     static constexpr std::string_view expected = "one of `A`, `B`, `C`";
//   };
// Accepted forms: the name as a string, or an object whose one key is the name and whose value is
// null (unit). On the buffered path an empty object also counts as unit unless the field asks for
// UnitValue::null_only.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "quillmore_common/json/codecs.hpp"

namespace quillmore_common::json {

template <class E>
struct EnumNames;

// The value whose name equals the text, if any.
template <class E>
std::optional<E> enum_from_name(std::string_view text) {
  constexpr auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == text.size() &&
        std::memcmp(names[i].data(), text.data(), text.size()) == 0)
      return static_cast<E>(i);
  }
  return std::nullopt;
}

// The name match with its error: "unknown variant `{}`, expected one of ...".
template <class E>
bool match_name(Reader& r, std::string_view text, E& out, bool text_path) {
  if (auto e = enum_from_name<E>(text)) {
    out = *e;
    return true;
  }
  std::string m = unknown_variant(text, EnumNames<E>::expected);
  return text_path ? r.fail_here(std::move(m)) : r.fail(std::move(m));
}

enum class UnitValue : std::uint8_t { null_or_empty_object, null_only };

template <class E, UnitValue U = UnitValue::null_or_empty_object>
struct EnumCodec {
  using type = E;
  static constexpr bool reads_alike = true;

  // The name as a string, or {"Name": null}; the object takes one nesting level.
  static bool from_text(Reader& r, E& out) {
    int c = r.peek();
    if (c < 0) return r.syntax_at_next(syntax::eof_value);
    std::string_view name;
    if (c == '"') return r.read_string(name) && match_name(r, name, out, true);
    if (c != '{') return r.syntax_at_next(syntax::expected_value);
    if (!r.enter()) return false;
    if (!r.peek_value(c)) return false;
    if (c != '"') return r.invalid_type_here("variant identifier");
    if (!r.read_string(name) || !match_name(r, name, out, true) || !r.object_colon()) return false;
    if (!r.peek_value(c)) return false;
    if (c != 'n') return r.invalid_type_here("unit");
    if (!r.read_null()) return false;
    c = r.peek();
    if (c == '}') {
      r.bump();
      r.leave();
      return true;
    }
    // Whatever stands where the closing brace is due is the offending byte.
    return r.syntax_at_next(c < 0 ? syntax::eof_object : syntax::expected_value);
  }

  static bool from_value(Reader& r, const Value& v, E& out) {
    if (v.kind == Kind::string) return match_name(r, v.text(), out, false);
    if (v.kind != Kind::object) return r.fail(invalid_type(v, "string or map"));
    if (v.size != 1) return r.fail("invalid value: map, expected map with a single key");
    const Member& m = v.members[0];
    if (!match_name(r, m.key, out, false)) return false;
    bool unit = m.value.kind == Kind::null || (U == UnitValue::null_or_empty_object &&
                                               m.value.kind == Kind::object && m.value.size == 0);
    return unit || r.fail(invalid_type(m.value, "unit"));
  }
};

template <class E>
requires std::is_enum_v<E>
struct DefaultCodec<E, void> {
  using type = EnumCodec<E>;
};

}  // namespace quillmore_common::json
