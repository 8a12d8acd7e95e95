#include "quillmore_common/common_error.hpp"

#include <gtest/gtest.h>

namespace quillmore_common {
namespace {

struct DisplayCase {
  CommonError error;
  std::string display;
  std::string debug;
};

TEST(CommonError, DisplayAndDebugOfEveryTextVariant) {
  const DisplayCase cases[] = {
      {CommonError::config("c"), "Configuration error: c", "ConfigError(\"c\")"},
      {CommonError::rabbitmq("abc"), "RabbitMQ error: abc", "RabbitMQError(\"abc\")"},
      {CommonError::rabbitmq(""), "RabbitMQ error: ", "RabbitMQError(\"\")"},
      // A broker's reply code is kept beside the text and shows in neither form.
      {CommonError::rabbitmq("abc", 404), "RabbitMQ error: abc", "RabbitMQError(\"abc\")"},
      {CommonError::websocket("w"), "WebSocket error: w", "WebSocketError(\"w\")"},
      {CommonError::async("a"), "Async error: a", "AsyncError(\"a\")"},
      {CommonError::health_check("h"), "Health check failed: h", "HealthCheckError(\"h\")"},
      {CommonError::processing("p"), "Message processing error: p", "ProcessingError(\"p\")"},
      {CommonError::channel("ch"), "Channel error: ch", "ChannelError(\"ch\")"},
      {CommonError::other("x"), "Unknown error: x", "Other(\"x\")"},
      {CommonError::other("q\"\\\n"), "Unknown error: q\"\\\n", "Other(\"q\\\"\\\\\\n\")"},
      {CommonError::other(std::string("a\0\x1b", 3)), std::string("Unknown error: a\0\x1b", 18),
       "Other(\"a\\0\\u{1b}\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.source(), std::nullopt) << c.display;
  }
}

TEST(CommonError, WrappingVariantsReportTheirCause) {
  auto ser = CommonError::serialization(ReadError{"expected value", 1, 5});
  EXPECT_EQ(ser.display(), "Serialization error: expected value at line 1 column 5");
  EXPECT_EQ(ser.debug(), "SerializationError(Error(\"expected value\", line: 1, column: 5))");
  EXPECT_EQ(ser.source(), "expected value at line 1 column 5");

  auto io = CommonError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.display(), "IO error: No such file or directory");
  EXPECT_EQ(io.source(), "No such file or directory");

  auto toml = CommonError::toml(TomlParseError{"bad table", "ParseError"});
  EXPECT_EQ(toml.display(), "TOML parse error: bad table");
  EXPECT_EQ(toml.source(), "bad table");
}

}  // namespace
}  // namespace quillmore_common
