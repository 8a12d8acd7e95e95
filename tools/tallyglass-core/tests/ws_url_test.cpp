#include "ws_consumer/ws_url.hpp"

#include <gtest/gtest.h>

namespace tallyglass_core::ws {
namespace {

TEST(ParseWsUrl, TakesWhatTheConnectionNeeds) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, port, host_header, resource;
  };
  for (const Case& c : {
           Case{"ws://alerts.example/live?api_key=k&x=1", false, "alerts.example", "80",
                "alerts.example", "/live?api_key=k&x=1"},
           Case{"wss://alerts.example", true, "alerts.example", "443", "alerts.example", "/"},
           Case{"wss://alerts.example:8443?api_key=k", true, "alerts.example", "8443",
                "alerts.example:8443", "/?api_key=k"},
           Case{"ws://[::1]:9001/ws", false, "::1", "9001", "[::1]:9001", "/ws"},
       }) {
    SCOPED_TRACE(c.url);
    auto u = parse_ws_url(c.url);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->host_header, c.host_header);
    EXPECT_EQ(u->resource, c.resource);
  }
}

TEST(ParseWsUrl, RefusesWhatItCannotConnectTo) {
  for (const auto& [url, error] : {
           std::pair<std::string, std::string>{"http://alerts.example/",
                                               "URL error: URL scheme not supported: http"},
           {"ws:///live", "URL error: no host name in the URL"},
       }) {
    SCOPED_TRACE(url);
    auto u = parse_ws_url(url);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), error);
  }
  auto u = parse_ws_url("not a url");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().rfind("URL error: ", 0), 0u) << u.error();
}

}  // namespace
}  // namespace tallyglass_core::ws
