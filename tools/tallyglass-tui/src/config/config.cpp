/*
 * Loads the TOML configuration. Config::load reads the file with a 1 MiB cap. Config::parse drops
 * a leading byte order mark, checks the key-depth and table-name bounds, and parses with the TOML
 * reader. It then maps the root table onto Config through TomlRecord specs, which list each key
 * with its default. Each failure becomes an Error titled with the path. Its detail is the fault
 * drawn under its source line by describe_toml_fault.
 */
#include "config/config.hpp"

#include <fmt/format.h>

#include "config/text_file.hpp"
#include "config/toml_bounds.hpp"
#include "config/toml_record.hpp"
#include "display/display_mode.hpp"

namespace tallyglass_tui {

// These three are used as key defaults in the record specs below.
std::string default_agent_id() {
  return "tallyglass-1";
}
std::string default_log_level() {
  return "info";
}
std::string default_alerts_exchange() {
  return "quillmore.alerts.evaluated";
}

namespace {

// Compares the name exactly against kDisplayModes and writes out only on a match. Otherwise it
// returns a fault spanning `where`, and out is left unchanged.
std::optional<TomlFault> mode_named(std::string_view name, const toml::source_region& where,
                                    DisplayMode& out) {
  for (const auto& mode : kDisplayModes) {
    if (name == mode.name) {
      out = mode.mode;
      return std::nullopt;
    }
  }
  return TomlFault{fmt::format("unknown variant `{}`, expected `compact` or `standard`", name),
                   span_of(where),
                   {}};
}

// Only an empty table or array counts; any other node, an empty string included, does not.
bool is_empty_container(const toml::node& node) {
  if (const auto* t = node.as_table()) return t->empty();
  if (const auto* a = node.as_array()) return a->empty();
  return false;
}

// Each spec is a function-local static, built on the first call and shared by every later read.
const TomlRecord<AgentConfig>& agent_record() {
  static const TomlRecord<AgentConfig> r{
      "struct AgentConfig",
      {toml_field("id", &AgentConfig::id, default_agent_id),
       toml_field("log_level", &AgentConfig::log_level, default_log_level)}};
  return r;
}

const TomlRecord<ConnectionConfig>& connection_record() {
  static const TomlRecord<ConnectionConfig> r{
      "struct ConnectionConfig",
      {toml_field("websocket_url", &ConnectionConfig::websocket_url, std::optional<std::string>{}),
       toml_field("api_key", &ConnectionConfig::api_key, std::optional<std::string>{})}};
  return r;
}

// A present rabbitmq table without prefetch_count gets 10, but a left-out table gets
// RabbitMQConfig{} and so 0.
const TomlRecord<RabbitMQConfig>& rabbitmq_record() {
  static const TomlRecord<RabbitMQConfig> r{
      "struct RabbitMQConfig",
      {toml_field("url", &RabbitMQConfig::url, std::string{}),
       toml_field("alerts_exchange", &RabbitMQConfig::alerts_exchange, default_alerts_exchange),
       toml_field("prefetch_count", &RabbitMQConfig::prefetch_count, std::uint16_t{10})}};
  return r;
}

// A display key's default is the member's initial value in DisplayConfig.
template <class T>
TomlField<DisplayConfig> display_field(std::string_view key, T DisplayConfig::*member) {
  // Reads the member from a temporary DisplayConfig, so each display default follows that record's
  // initial value.
  return toml_field(key, member, DisplayConfig{}.*member);
}

const TomlRecord<DisplayConfig>& display_record() {
  static const TomlRecord<DisplayConfig> r{
      "struct DisplayConfig",
      {display_field("max_alerts", &DisplayConfig::max_alerts),
       display_field("min_tier", &DisplayConfig::min_tier),
       display_field("audio_alerts", &DisplayConfig::audio_alerts),
       display_field("update_interval_ms", &DisplayConfig::update_interval_ms),
       display_field("display_lines", &DisplayConfig::display_lines),
       display_field("display_mode", &DisplayConfig::display_mode),
       display_field("always_on_top", &DisplayConfig::always_on_top)}};
  return r;
}

// A missing optional table is a value-initialised record, not one with the per-key defaults.
const TomlRecord<Config>& config_record() {
  static const TomlRecord<Config> r{
      "struct Config",
      {required_toml_field("agent", &Config::agent),
       toml_field("connection", &Config::connection, ConnectionConfig{}),
       toml_field("rabbitmq", &Config::rabbitmq, RabbitMQConfig{}),
       required_toml_field("display", &Config::display)}};
  return r;
}

// Moves the record into out only on success, so out is left unchanged when the fault is returned.
template <class R>
ReadResult read_into(const toml::node& node, R& out, const TomlRecord<R>& spec) {
  auto r = read_toml_record(node, spec);
  if (!r) return std::move(r.error());
  out = std::move(*r);
  return std::nullopt;
}

// Dotted key path for the fault's "in" line: {"display", "max_alerts"} gives display.max_alerts,
// and an empty path gives empty text.
std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& key : path) out += (out.empty() ? "" : ".") + key;
  return out;
}

}  // namespace

// A mode is its name as text, or a table of one key naming it with an empty value.
ReadResult read_value(const toml::node& node, DisplayMode& out) {
  // The plain form, for example display_mode = "standard".
  if (const auto* text = node.as_string()) return mode_named(text->get(), node.source(), out);
  if (const auto* table = node.as_table()) {
    // The table form, for example display_mode = { standard = {} }; a table with two keys fails
    // with "found 2 elements".
    if (table->size() != 1) {
      return TomlFault{fmt::format("wanted exactly 1 element, found {} elements", table->size()),
                       span_of(node.source()),
                       {}};
    }
    // The entry is a proxy that lives inside the iterator, so the iterator must outlive it.
    const auto entry = table->begin();
    const auto& [key, value] = *entry;
    if (auto fault = mode_named(key.str(), key.source(), out)) return fault;
    // The key's value must be an empty table or array, so { standard = 1 } fails as an invalid
    // type.
    if (!is_empty_container(value)) {
      return invalid_type(value, fmt::format("unit variant `{}`", key.str()));
    }
    return std::nullopt;
  }
  return TomlFault{"wanted string or table", span_of(node.source()), {}};
}

ReadResult read_value(const toml::node& n, AgentConfig& out) {
  return read_into(n, out, agent_record());
}
ReadResult read_value(const toml::node& n, ConnectionConfig& out) {
  return read_into(n, out, connection_record());
}
ReadResult read_value(const toml::node& n, RabbitMQConfig& out) {
  return read_into(n, out, rabbitmq_record());
}
ReadResult read_value(const toml::node& n, DisplayConfig& out) {
  return read_into(n, out, display_record());
}

std::expected<Config, tallyglass_core::Error> Config::load(const std::string& path) {
  // 1024 * 1024 = 1048576 bytes; a larger file fails before any parsing.
  constexpr std::size_t kMaxBytes = 1024 * 1024;
  auto text = read_text_file(path, kMaxBytes);
  if (!text) {
    return std::unexpected(
        tallyglass_core::Error(fmt::format("Failed to read config: {}", path), {text.error()}));
  }
  return parse(*text, path);
}

std::expected<Config, tallyglass_core::Error> Config::parse(std::string_view document,
                                                            const std::string& path) {
  // The reader skips one leading byte order mark itself, refuses a second, and counts positions
  // from behind the first; faults are found and shown in the text behind it too.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string_view text = document;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const auto fail = [&](std::string description) {
    return std::unexpected(tallyglass_core::Error(fmt::format("Failed to parse config: {}", path),
                                                  {std::move(description)}));
  };
  // Bounds are checked first, so a too-deep or too-many-tables document never reaches the reader's
  // recursion or its slow table lookups.
  if (auto beyond = check_toml_bounds(text)) {
    return fail(describe_toml_fault(text, beyond->message, beyond->at));
  }
  toml::table root;
  try {
    root = toml::parse(document);
  } catch (const toml::parse_error& e) {
    // The reader's source region becomes a span for the excerpt.
    return fail(describe_toml_fault(text, e.description(), span_of(e.source())));
  }
  auto config = read_toml_table(root, config_record());
  if (!config) {
    const TomlFault& f = config.error();
    // The record reader's key path is joined so the message can name the key that is wrong.
    return fail(describe_toml_fault(text, f.message, f.at, joined(f.path)));
  }
  return std::move(*config);
}

}  // namespace tallyglass_tui
