// Choosing the WebSocket URL and the API key, each on its own, and appending the key.
#include "command_line/websocket_url.hpp"

#include <gtest/gtest.h>

namespace tallyglass_tui {
namespace {

TEST(WebSocketUrl, ChoiceAndKeyAppending) {
  using O = std::optional<std::string>;
  struct Case {
    O arg_url, arg_key, file_url, file_key;
    O url, key;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, {}, {}},
      {{}, "k", {}, "f", {}, "k"},  // no URL: broker, whatever the key
      {"ws://h/a", {}, {}, {}, "ws://h/a", {}},
      {"ws://h/a", {}, {}, "", "ws://h/a", ""},
      {"ws://h/a", "", {}, "f", "ws://h/a", ""},
      {"ws://h/a", "k", {}, {}, "ws://h/a?api_key=k", "k"},
      {"ws://h/a?x=1", "k", {}, {}, "ws://h/a?x=1&api_key=k", "k"},
      {"ws://h/a?", "k&y=%2", {}, {}, "ws://h/a?&api_key=k&y=%2", "k&y=%2"},
      {"ws://opt", {}, "ws://file", "f", "ws://opt?api_key=f", "f"},
      {{}, "k", "ws://file", "f", "ws://file?api_key=k", "k"},
      {{}, {}, "ws://file", "f", "ws://file?api_key=f", "f"},
      {"", "k", "ws://file", {}, "?api_key=k", "k"},
      {{}, {}, "", {}, "", {}},
  };
  for (const Case& c : cases) {
    Args a;
    a.websocket_url = c.arg_url;
    a.api_key = c.arg_key;
    Config cfg;  // only its connection table is read
    cfg.connection.websocket_url = c.file_url;
    cfg.connection.api_key = c.file_key;
    const auto t = compose_websocket_url(a, cfg);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->url, c.url) << c.arg_url.value_or("-") << " " << c.file_url.value_or("-");
    EXPECT_EQ(t->api_key, c.key);
  }
}

// User information travels on as it is (the handshake never sends it); a fragment, which a
// WebSocket URL may not have and which would leave the key behind it unsent, refuses the start,
// with or without a key, naming the fragment and showing the URL as the banner would.
TEST(ComposeWebSocketUrl, UserInformationAndFragments) {
  using O = std::optional<std::string>;
  struct Case {
    std::string url;
    O key;
    O composed;
    const char* refusal;
  };
  const Case cases[] = {
      {"ws://trader:Pw0rd8812@h/a", {}, "ws://trader:Pw0rd8812@h/a", nullptr},
      {"ws://trader:Pw0rd8812@h/a", "k", "ws://trader:Pw0rd8812@h/a?api_key=k", nullptr},
      {"ws://h/a#top",
       {},
       {},
       "The WebSocket URL ws://h/a has the fragment \"#top\", which a WebSocket URL may not have"},
      {"ws://h/a#top",
       "k",
       {},
       "The WebSocket URL ws://h/a has the fragment \"#top\", which a WebSocket URL may not have"},
      {"ws://h/a#",
       "k",
       {},
       "The WebSocket URL ws://h/a has the fragment \"#\", which a WebSocket URL may not have"},
      {"wss://trader:Pw0rd8812@h:9/a?x=1#top",
       "k",
       {},
       "The WebSocket URL wss://trader:***@h:9/a has the fragment \"#top\", which a WebSocket URL "
       "may not have"},
      // A key pasted behind the "#" is cut from the quote as it is from the URL.
      {"ws://h/a#top?api_key=S3cr3t",
       {},
       {},
       "The WebSocket URL ws://h/a has the fragment \"#top\", which a WebSocket URL may not have"},
      // A "#" that the mask reads as a part of the password is no fragment, and never quoted.
      {"ws://trader:Pw#0rd@h/a", "k", "ws://trader:Pw#0rd@h/a?api_key=k", nullptr},
  };
  for (const Case& c : cases) {
    Args a;
    a.websocket_url = c.url;
    a.api_key = c.key;
    const auto t = compose_websocket_url(a, Config{});
    if (c.refusal) {
      ASSERT_FALSE(t.has_value()) << c.url;
      EXPECT_EQ(t.error().message(), c.refusal);
      EXPECT_TRUE(t.error().causes().empty());
    } else {
      ASSERT_TRUE(t.has_value()) << c.url;
      EXPECT_EQ(t->url, c.composed);
    }
  }
}

}  // namespace
}  // namespace tallyglass_tui
