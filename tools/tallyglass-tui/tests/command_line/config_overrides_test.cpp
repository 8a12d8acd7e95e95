// The options that replace keys of the loaded configuration, each on its own.
#include "command_line/config_overrides.hpp"

#include <gtest/gtest.h>

namespace tallyglass_tui {
namespace {

Config smallest_config() {
  auto c = Config::parse("[agent]\n[display]\ndisplay_mode = 'compact'\n", "t.toml");
  return c.value();
}

TEST(Overrides, GivenOptionsReplaceTheirKeys) {
  Config c = smallest_config();
  apply_overrides(Args{}, c);
  EXPECT_EQ(c.rabbitmq.url, "");
  EXPECT_EQ(c.display.min_tier, "C");
  EXPECT_EQ(c.display.display_lines, 3u);
  EXPECT_EQ(c.display.display_mode, DisplayMode::Compact);
  EXPECT_EQ(c.rabbitmq.prefetch_count, 0);  // no rabbitmq table: the option adds only the url

  Args a;
  a.rabbitmq_url = "amqp://h";
  a.tier = "b";
  a.lines = 7;
  a.standard = true;
  a.websocket_url = "ws://not-copied";
  apply_overrides(a, c);
  EXPECT_EQ(c.rabbitmq.url, "amqp://h");
  EXPECT_EQ(c.display.min_tier, "b");
  EXPECT_EQ(c.display.display_lines, 7u);
  EXPECT_EQ(c.display.display_mode, DisplayMode::Standard);
  EXPECT_EQ(c.rabbitmq.alerts_exchange, "");
  EXPECT_FALSE(c.connection.websocket_url);

  a = Args{};
  a.rabbitmq_url = "";
  c.rabbitmq.url = "amqp://file";
  apply_overrides(a, c);
  EXPECT_EQ(c.rabbitmq.url, "");
}

}  // namespace
}  // namespace tallyglass_tui
