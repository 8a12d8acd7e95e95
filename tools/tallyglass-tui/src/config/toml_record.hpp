// Fills plain records from TOML values by walking a description of each record's keys.
// A record is read from a table (keys in file order, unknown keys skipped, missing keys take their
// defaults), from an array (elements stand for the keys in declared order), or from a date-time
// (read like an empty table); anything else is the wrong kind. Included only where records are
// described, so that the TOML headers stay in few translation units.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/toml_fault.hpp"

namespace tallyglass_tui {

// Why a value could not be read: the message, where the value stands, and the keys leading to it.
struct TomlFault {
  std::string message;
  std::optional<TextSpan> at;
  std::vector<std::string> path;  // outermost key first
};

using ReadResult = std::optional<TomlFault>;  // none: the value was read

std::optional<TextSpan> span_of(const toml::source_region& region);

// "string \"x\"", "integer `5`", "map", ... as the "invalid type" message names what it found.
std::string describe_found(const toml::node& node);
TomlFault invalid_type(const toml::node& node, std::string_view expected);

ReadResult read_value(const toml::node& node, std::string& out);
ReadResult read_value(const toml::node& node, std::optional<std::string>& out);
ReadResult read_value(const toml::node& node, bool& out);
ReadResult read_value(const toml::node& node, std::uint16_t& out);
ReadResult read_value(const toml::node& node, std::uint64_t& out);

template <class R>
struct TomlField {
  std::string_view key;
  std::function<ReadResult(const toml::node&, R&)> read;
  std::function<void(R&)> set_default;  // empty for a required key
};

template <class R>
struct TomlRecord {
  std::string_view expecting;  // "struct DisplayConfig": what an "invalid type" failure expected
  std::vector<TomlField<R>> fields;
};

// A key with a default: a value of the member's type, or a function that makes one.
template <class R, class T, class D>
TomlField<R> toml_field(std::string_view key, T R::*member, D fallback) {
  return {key, [member](const toml::node& n, R& r) { return read_value(n, r.*member); },
          [member, fallback](R& r) {
            if constexpr (std::is_invocable_v<D>) {
              r.*member = fallback();
            } else {
              r.*member = fallback;
            }
          }};
}

template <class R, class T>
TomlField<R> required_toml_field(std::string_view key, T R::*member) {
  return {key, [member](const toml::node& n, R& r) { return read_value(n, r.*member); }, {}};
}

// The entries of a table in the order in which their keys first stand in the document.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& t);

namespace detail {

template <class R>
R with_defaults(const TomlRecord<R>& spec) {
  R r{};
  for (const auto& f : spec.fields) {
    if (f.set_default) f.set_default(r);
  }
  return r;
}

template <class R>
std::optional<TomlFault> missing(const TomlRecord<R>& spec, const std::vector<bool>& seen) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!seen[i] && !spec.fields[i].set_default) {
      return TomlFault{"missing field `" + std::string(spec.fields[i].key) + "`", {}, {}};
    }
  }
  return std::nullopt;
}

inline TomlFault under(TomlFault fault, std::string_view key) {
  fault.path.insert(fault.path.begin(), std::string(key));
  return fault;
}

}  // namespace detail

template <class R>
std::expected<R, TomlFault> read_toml_table(const toml::table& table, const TomlRecord<R>& spec) {
  R r = detail::with_defaults(spec);
  std::vector<bool> seen(spec.fields.size());
  for (const auto& [key, value] : in_file_order(table)) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].key != key->str()) continue;
      if (auto fault = spec.fields[i].read(*value, r)) {
        return std::unexpected(detail::under(std::move(*fault), key->str()));
      }
      seen[i] = true;
      break;
    }
  }
  if (auto fault = detail::missing(spec, seen)) return std::unexpected(std::move(*fault));
  return r;
}

template <class R>
std::expected<R, TomlFault> read_toml_record(const toml::node& node, const TomlRecord<R>& spec) {
  if (const auto* table = node.as_table()) return read_toml_table(*table, spec);
  if (const auto* array = node.as_array()) {
    R r = detail::with_defaults(spec);
    std::vector<bool> seen(spec.fields.size());
    // Elements past the last key are ignored.
    for (std::size_t i = 0; i < spec.fields.size() && i < array->size(); ++i) {
      if (auto fault = spec.fields[i].read(*array->get(i), r)) {
        return std::unexpected(detail::under(std::move(*fault), spec.fields[i].key));
      }
      seen[i] = true;
    }
    if (auto fault = detail::missing(spec, seen)) return std::unexpected(std::move(*fault));
    return r;
  }
  if (node.is_date() || node.is_time() || node.is_date_time()) return detail::with_defaults(spec);
  return std::unexpected(invalid_type(node, spec.expecting));
}

}  // namespace tallyglass_tui
