// CommonError: the error value of the shared library. Exactly one of eleven variants, each shown as
// a fixed prefix and its payload. Three variants wrap an error of another kind and report it as
// their cause; the text variants report none. A RabbitMQError over a refusal by the broker also
// keeps the broker's reply code, so that callers decide on the code, never on the text; the code
// shows in no text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "quillmore_common/read_error.hpp"

namespace quillmore_common {

// The TOML reader's failure, kept as the texts it gave so the shared library needs no TOML reader.
struct TomlParseError {
  std::string description;
  std::string debug;
};

class CommonError {
 public:
  enum class Kind {
    ConfigError,
    RabbitMQError,
    WebSocketError,
    SerializationError,
    TomlError,
    IoError,
    AsyncError,
    HealthCheckError,
    ProcessingError,
    ChannelError,
    Other,
  };

  static CommonError config(std::string text) { return {Kind::ConfigError, std::move(text)}; }
  static CommonError rabbitmq(std::string text, std::uint16_t reply_code = 0) {
    return {Kind::RabbitMQError, std::move(text), reply_code};
  }
  static CommonError websocket(std::string text) { return {Kind::WebSocketError, std::move(text)}; }
  static CommonError serialization(ReadError e) { return {Kind::SerializationError, std::move(e)}; }
  static CommonError toml(TomlParseError e) { return {Kind::TomlError, std::move(e)}; }
  static CommonError io(std::error_code e) { return {Kind::IoError, e}; }
  static CommonError async(std::string text) { return {Kind::AsyncError, std::move(text)}; }
  static CommonError health_check(std::string text) { return {Kind::HealthCheckError, std::move(text)}; }
  static CommonError processing(std::string text) { return {Kind::ProcessingError, std::move(text)}; }
  static CommonError channel(std::string text) { return {Kind::ChannelError, std::move(text)}; }
  static CommonError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload of a text variant; empty for the three wrapping variants.
  const std::string& text() const;

  // The AMQP reply code of the broker's refusal that a RabbitMQError reports (404 NOT_FOUND, 406
  // PRECONDITION_FAILED, ...); none when no refusal is behind the failure.
  std::optional<std::uint16_t> reply_code() const;
  bool is_not_found() const { return reply_code_ == 404; }
  bool is_precondition_failed() const { return reply_code_ == 406; }

  // "RabbitMQ error: {}" and so on: the variant's prefix and the payload's display text.
  std::string display() const;
  // The variant's name and the payload's debug form in parentheses.
  std::string debug() const;
  // The display text of the wrapped error, for the three wrapping variants only.
  std::optional<std::string> source() const;

 private:
  using Payload = std::variant<std::string, ReadError, TomlParseError, std::error_code>;
  CommonError(Kind kind, Payload payload, std::uint16_t reply_code = 0)
      : kind_(kind), payload_(std::move(payload)), reply_code_(reply_code) {}

  Kind kind_;
  Payload payload_;
  std::uint16_t reply_code_;  // 0: none
};

// Free-function spellings used where a CommonError is written into another text.
inline std::string common_error_display(const CommonError& e) { return e.display(); }
inline std::string common_error_debug(const CommonError& e) { return e.debug(); }
inline std::optional<std::string> common_error_source(const CommonError& e) { return e.source(); }

}  // namespace quillmore_common
