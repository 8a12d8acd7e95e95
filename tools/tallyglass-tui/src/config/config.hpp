// Config: the settings read once at start-up from the TOML configuration file.
// Four tables: `agent` and `display` must be present; `connection` and `rabbitmq` may be left out.
// A key missing from a present table takes its default; an optional table that is left out takes
// the values of a value-initialised record (both connection keys absent; empty broker url and
// exchange, prefetch 0), which are not the per-key defaults. The display table is the display's
// own record (display/display_config.hpp), and its defaults are that record's initial values.
// Keys and tables the program does not define are ignored. The loader checks kinds and ranges
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "display/display_config.hpp"
#include "tallyglass_core/error.hpp"

namespace tallyglass_tui {

std::string default_agent_id();         // "tallyglass-1"
std::string default_log_level();        // "info"
std::string default_alerts_exchange();  // "quillmore.alerts.evaluated"

struct AgentConfig {
  std::string id;
  std::string log_level;  // read and not applied: the log level is fixed

  bool operator==(const AgentConfig&) const = default;
};

struct ConnectionConfig {
  std::optional<std::string> websocket_url;
  std::optional<std::string> api_key;

  bool operator==(const ConnectionConfig&) const = default;
};

struct RabbitMQConfig {
  std::string url;
  std::string alerts_exchange;
  std::uint16_t prefetch_count = 0;

  bool operator==(const RabbitMQConfig&) const = default;
};

struct Config {
  AgentConfig agent;
  ConnectionConfig connection;
  RabbitMQConfig rabbitmq;
  DisplayConfig display;

  bool operator==(const Config&) const = default;

  // Reads and parses the file at `path` (used as given), which must be a regular file of at most
  // 1 MiB. Failures read "Failed to read config: {path}" over the system's text or what is wrong
  // with the file (its kind, its size, its bytes that are not UTF-8), or
  // "Failed to parse config: {path}" over the TOML reader's description.
  static std::expected<Config, tallyglass_core::Error> load(const std::string& path);

  // Parses a document that has already been read; `path` only names it in failures. Keys nested
  // too deep for the reader, or too many tables named, fail as parse failures (toml_bounds.hpp).
  static std::expected<Config, tallyglass_core::Error> parse(std::string_view text,
                                                             const std::string& path);
};

}  // namespace tallyglass_tui
