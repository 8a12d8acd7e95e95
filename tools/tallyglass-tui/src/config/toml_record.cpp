/*
 * Turns TOML nodes into C++ values, or into a TomlFault whose message names what was found and
 * whose span points at the node. Each read_value overload checks the node's kind through its as_*
 * accessor and returns no fault on success. invalid_type builds the message from describe_found,
 * and span_of turns the library's source region into a TextSpan. in_file_order lists a table's
 * entries by where their keys begin in the text.
 */
#include "config/toml_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "quillmore_common/escaped_text.hpp"

namespace tallyglass_tui {
namespace {

// fmt prints 2.0 as "2", so ".0" is added to keep it reading as a float: 2.0 gives "2.0". Text
// holding a point, an exponent or the letters of "inf"/"nan" is left as it is, so 1e300 stays
// "1e+300".
std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
  return s;
}

template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Rejects negatives and anything above T's maximum with an "invalid value" fault. For example,
// 70000 read as u16 gives "invalid value: integer `70000`, expected u16".
template <class T>
ReadResult read_unsigned(const toml::node& node, T& out, std::string_view type_name) {
  const auto* integer = node.as_integer();
  if (!integer) return invalid_type(node, type_name);
  const std::int64_t v = integer->get();
  // The sign is tested first, so the cast to unsigned cannot wrap a negative into a large number.
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
    return TomlFault{fmt::format("invalid value: integer `{}`, expected {}", v, type_name),
                     span_of(node.source()),
                     {}};
  }
  out = static_cast<T>(v);
  return std::nullopt;
}

}  // namespace

std::optional<TextSpan> span_of(const toml::source_region& region) {
  if (region.begin.line == 0) return std::nullopt;
  TextSpan span{region.begin.line, region.begin.column, 1};
  // Width is only taken from a region that ends on its own line past its start: begin column 5 and
  // end column 9 give width 4. Any other region keeps width 1.
  if (region.end.line == region.begin.line && region.end.column > region.begin.column) {
    span.width = region.end.column - region.begin.column;
  }
  return span;
}

std::string describe_found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quillmore_common::debug_quoted(node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get() ? "true" : "false");
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::date:
      return fmt::format("date `{}`", streamed(*node.as_date()));
    case toml::node_type::time:
      return fmt::format("time `{}`", streamed(*node.as_time()));
    case toml::node_type::date_time:
      return fmt::format("date-time `{}`", streamed(*node.as_date_time()));
    // A node of no kind falls through to "nothing".
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

TomlFault invalid_type(const toml::node& node, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe_found(node), expected),
          span_of(node.source()),
          {}};
}

ReadResult read_value(const toml::node& node, std::string& out) {
  const auto* text = node.as_string();
  if (!text) return invalid_type(node, "a string");
  out = text->get();
  return std::nullopt;
}

// The text is read into a local first, so `out` is left unchanged when the node is not a string.
ReadResult read_value(const toml::node& node, std::optional<std::string>& out) {
  std::string text;
  if (auto fault = read_value(node, text)) return fault;
  out = std::move(text);
  return std::nullopt;
}

ReadResult read_value(const toml::node& node, bool& out) {
  const auto* flag = node.as_boolean();
  if (!flag) return invalid_type(node, "a boolean");
  out = flag->get();
  return std::nullopt;
}

ReadResult read_value(const toml::node& node, std::uint16_t& out) {
  return read_unsigned(node, out, "u16");
}

ReadResult read_value(const toml::node& node, std::uint64_t& out) {
  return read_unsigned(node, out, "u64");
}

std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(t.size());
  for (const auto& [key, value] : t) entries.emplace_back(&key, &value);
  // Sorts by line, then column, of each key's start. The stable sort keeps the table's own order
  // for keys that begin at the same place.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

}  // namespace tallyglass_tui
