/*
 * CommonError holds a kind and a payload that is plain text, a ReadError, a TomlParseError or an
 * error code. display puts the kind's prefix before the payload's message. debug wraps a debug
 * rendering of the payload in the kind's name. source gives the payload's message for every
 * payload except plain text.
 */
#include "quillmore_common/common_error.hpp"

#include <fmt/format.h>

#include "quillmore_common/escaped_text.hpp"

namespace quillmore_common {
namespace {

// Both tables are indexed by the numeric value of kind_, so their eleven entries must stay in the
// order of the kind enumeration.
constexpr const char* kPrefixes[] = {
    "Configuration error: ", "RabbitMQ error: ",     "WebSocket error: ",
    "Serialization error: ", "TOML parse error: ",   "IO error: ",
    "Async error: ",         "Health check failed: ", "Message processing error: ",
    "Channel error: ",       "Unknown error: ",
};

constexpr const char* kNames[] = {
    "ConfigError",      "RabbitMQError",   "WebSocketError", "SerializationError",
    "TomlError",        "IoError",         "AsyncError",     "HealthCheckError",
    "ProcessingError",  "ChannelError",    "Other",
};

// Renders an error code as Os { code: 2, category: ..., message: "..." }; the doubled braces are
// literal braces for fmt.
std::string io_debug(const std::error_code& e) {
  return fmt::format("Os {{ code: {}, category: {}, message: {} }}", e.value(), e.category().name(),
                     debug_quoted(e.message()));
}

}  // namespace

std::string ReadError::display() const {
  // A line of zero marks an error without a position, which is shown as the bare message.
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quoted(message), line, column);
}

const std::string& CommonError::text() const {
  // A static empty string gives non-text payloads a reference that outlives the call.
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&payload_);
  return s ? *s : empty;
}

std::optional<std::uint16_t> CommonError::reply_code() const {
  // Zero stands for no reply code.
  if (reply_code_ == 0) return std::nullopt;
  return reply_code_;
}

std::string CommonError::display() const {
  std::string out = kPrefixes[static_cast<int>(kind_)];
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string>) out += p;
        else if constexpr (std::is_same_v<P, ReadError>) out += p.display();
        else if constexpr (std::is_same_v<P, TomlParseError>) out += p.description;
        else out += p.message();
      },
      payload_);
  return out;
}

std::string CommonError::debug() const {
  std::string inner = std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string>) return debug_quoted(p);
        else if constexpr (std::is_same_v<P, ReadError>) return p.debug();
        else if constexpr (std::is_same_v<P, TomlParseError>) return p.debug;
        else return io_debug(p);
      },
      payload_);
  // Example: a ConfigError with the text bad port gives ConfigError("bad port").
  return fmt::format("{}({})", kNames[static_cast<int>(kind_)], inner);
}

std::optional<std::string> CommonError::source() const {
  return std::visit(
      [](const auto& p) -> std::optional<std::string> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string>) return std::nullopt;
        else if constexpr (std::is_same_v<P, ReadError>) return p.display();
        else if constexpr (std::is_same_v<P, TomlParseError>) return p.description;
        else return p.message();
      },
      payload_);
}

}  // namespace quillmore_common
