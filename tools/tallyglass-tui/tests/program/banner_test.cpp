#include "program/banner.hpp"

#include <gtest/gtest.h>

namespace tallyglass_tui {
namespace {

std::string whole(const StartBanner& b) {
  return b.starting + b.config + b.connection + b.blank;
}

TEST(StartBanner, WebSocketMode) {
  using O = std::optional<std::string>;
  struct Case {
    O url, key;
    const char* line;
  };
  const Case cases[] = {
      {"ws://h:8080/api/ws/alerts", {}, "Connection: WebSocket (ws://h:8080/api/ws/alerts)\n"},
      {"ws://h/a?api_key=s3cret", "s3cret", "Connection: WebSocket (ws://h/a (with auth))\n"},
      {"ws://h/a?x=1&api_key=s3cret", "s3cret", "Connection: WebSocket (ws://h/a (with auth))\n"},
      // A present but empty key: the URL went out without it, yet the banner says so.
      {"ws://h/a?x=1", "", "Connection: WebSocket (ws://h/a (with auth))\n"},
      // Without a key the query is cut all the same: a key may have been written into it.
      {"ws://h/a?x=1", {}, "Connection: WebSocket (ws://h/a)\n"},
      {"wss://h:443/a?api_key=s3cret", {}, "Connection: WebSocket (wss://h:443/a)\n"},
      {"", {}, "Connection: WebSocket ()\n"},
      {"?api_key=k", "k", "Connection: WebSocket ( (with auth))\n"},
      // A password in the user information is masked, the user name stays, as for a broker.
      {"ws://trader:Pw0rd8812@host/api/ws/alerts",
       {},
       "Connection: WebSocket (ws://trader:***@host/api/ws/alerts)\n"},
      {"ws://trader:Pw0rd8812@host/api/ws/alerts?api_key=k", "k",
       "Connection: WebSocket (ws://trader:***@host/api/ws/alerts (with auth))\n"},
      // A '?' in the password does not end the part that is masked.
      {"wss://u:a?b@c@host:9/a?x=1", {}, "Connection: WebSocket (wss://u:***@host:9/a)\n"},
      {"ws://trader@host/a", {}, "Connection: WebSocket (ws://trader@host/a)\n"},
  };
  for (const Case& c : cases) {
    const StartBanner b =
        start_banner("conf/t.toml", WebSocketTarget{c.url, c.key}, "amqp://u:p@h");
    EXPECT_EQ(whole(b), std::string("Starting Tallyglass\nConfig: conf/t.toml\n") + c.line + "\n");
  }
}

TEST(StartBanner, BrokerModeMasksThePassword) {
  const StartBanner b =
      start_banner("tallyglass.toml", WebSocketTarget{}, "amqp://user:pa55@host:5672/vh");
  EXPECT_EQ(b.connection.find("pa55"), std::string::npos) << b.connection;
  EXPECT_TRUE(b.connection.starts_with("Connection: RabbitMQ (amqp://user:")) << b.connection;
  EXPECT_TRUE(b.connection.ends_with("@host:5672/vh)\n")) << b.connection;
  EXPECT_EQ(start_banner("t", WebSocketTarget{}, "amqp://host/").connection,
            "Connection: RabbitMQ (amqp://host/)\n");
  EXPECT_EQ(start_banner("t", WebSocketTarget{}, "").connection, "Connection: RabbitMQ ()\n");
}

// The path and the URLs are shown inert, as the fatal report shows them: each control character one
// "?", a tab kept; masking and the cut at "?" happen first, on the text as given.
TEST(StartBanner, PathAndUrlsAreShownInert) {
  const std::string osc52 = "\x1b]52;c;eA==\x07";
  const StartBanner ws = start_banner("conf/\x1b[2J\tt.toml",
                                      WebSocketTarget{"ws://h/" + osc52 + "?api_key=k", "k"}, "");
  EXPECT_EQ(ws.config, "Config: conf/?[2J\tt.toml\n");
  EXPECT_EQ(ws.connection, "Connection: WebSocket (ws://h/?]52;c;eA==? (with auth))\n");
  const StartBanner broker =
      start_banner("t", WebSocketTarget{}, "amqp://u:pa55@h/" + osc52 + "\u2028");
  EXPECT_EQ(broker.connection,
            "Connection: RabbitMQ (amqp://u:***@h/?]52;c;eA==?"
            "?)\n");
}

}  // namespace
}  // namespace tallyglass_tui
