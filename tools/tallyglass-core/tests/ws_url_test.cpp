/*
 * Checks parse_ws_url against two tables of URLs. The first test gives URLs that must parse and
 * compares each field of the result. The second gives URLs that must be refused and compares the
 * whole error text. Each case runs in a loop under SCOPED_TRACE, so a failure names its URL. The
 * result converts to bool, is read with -> on success and gives its message through error() on
 * failure.
 */
#include "ws_consumer/ws_url.hpp"

#include <gtest/gtest.h>

namespace tallyglass_core::ws {
namespace {

TEST(ParseWsUrl, TakesWhatTheConnectionNeeds) {
  // One expected parse. The port comes back as text and the host without IPv6 brackets. The host
  // header keeps the brackets and the port exactly as written ("0080" stays). The resource is the
  // path plus the query, or "/" when the path is empty.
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
           // The scheme in any case of letters.
           Case{"WS://alerts.example/ws", false, "alerts.example", "80", "alerts.example", "/ws"},
           Case{"WSS://alerts.example", true, "alerts.example", "443", "alerts.example", "/"},
           Case{"Ws://alerts.example:81", false, "alerts.example", "81", "alerts.example:81", "/"},
           // An empty port is the scheme's default.
           Case{"ws://127.0.0.1:/ws", false, "127.0.0.1", "80", "127.0.0.1", "/ws"},
           Case{"wss://[::1]:?api_key=k", true, "::1", "443", "[::1]", "/?api_key=k"},
           Case{"ws://alerts.example:0080/", false, "alerts.example", "80", "alerts.example:0080",
                "/"},
           Case{"ws://alerts.example:65535/", false, "alerts.example", "65535",
                "alerts.example:65535", "/"},
       }) {
    SCOPED_TRACE(c.url);
    auto u = parse_ws_url(c.url);
    // ASSERT ends the whole test at the first URL that fails to parse, so the field checks below
    // never read a missing value, and the later cases go unchecked.
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    // The port is normalised even where the header keeps it as written: "0080" becomes "80", and
    // an empty port after the colon becomes 80 or 443 by scheme.
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->host_header, c.host_header);
    EXPECT_EQ(u->resource, c.resource);
  }
}

// The text names the problem, and never more of the URL than one character or the host name.
TEST(ParseWsUrl, RefusesWhatItCannotConnectTo) {
  for (const auto& [url, error] : {
           std::pair<std::string, std::string>{"http://alerts.example/",
                                               "URL error: URL scheme not supported: http"},
           {"ws:///live", "URL error: no host name in the URL"},
           // A port above 65535 is not wrapped around to another one.
           {"ws://127.0.0.1:70000/ws",
            "URL error: the port 70000 is out of range: a port is at most 65535"},
           {"wss://localhost:99999999999999999999/",
            "URL error: the port 99999999999999999999 is out of range: a port is at most 65535"},
           // Nor is a port with a letter cut short.
           {"ws://alerts.example:80x/ws",
            "URL error: the character \"x\" at position 23, in the port, cannot stand there"},
           {"ws://alerts.example:x/ws",
            "URL error: the character \"x\" at position 21, in the port, cannot stand there"},
           {"ws://127.0.0.1:9001/ws?api_key=my key",
            "URL error: the character \" \" at position 34, in the query, cannot stand there"},
           {"ws://tr ader@alerts.example/",
            "URL error: the character \" \" at position 8, in the user information, cannot stand "
            "there"},
           {"ws://alerts.example/a\x01"
            "b",
            "URL error: the character \"\\u{1}\" at position 22, in the path, cannot stand there"},
           {"ws://alerts.example/\xff",
            "URL error: the byte 0xff at position 21, in the path, cannot stand there"},
           {"ws://alerts.example/%zz",
            "URL error: the character \"z\" at position 22, in the path, cannot stand there"},
           {"ws://al[erts.example/",
            "URL error: the character \"[\" at position 8, in the host name, cannot stand there"},
           {"not a url", "URL error: the character \" \" at position 4 cannot stand there"},
           // A host name beyond ASCII, raw or percent-encoded, and its ASCII form.
           {"ws://b\xc3\xbc"
            "cher.example:9001/ws",
            "URL error: the host name \"b\xc3\xbc"
            "cher.example\" is not ASCII: write it as "
            "xn--bcher-kva.example"},
           {"wss://B%C3%9C"
            "cher.example/ws",
            "URL error: the host name \"B\xc3\x9c"
            "cher.example\" is not ASCII: write it as "
            "xn--bcher-kva.example"},
           {"ws://\xc3\xbc"
            "b\xc3\xa9r\xe2\x80\xae/",  // no ASCII form: a bidi control
            "URL error: the host name \"\xc3\xbc"
            "b\xc3\xa9r\xe2\x80\xae\" is not ASCII: write it "
            "in its ASCII (punycode) form"},
       }) {
    SCOPED_TRACE(url);
    auto u = parse_ws_url(url);
    // The error is read only after this check has stopped any URL that parsed.
    ASSERT_FALSE(u);
    // Messages are compared whole, so any change of wording in the parser breaks these cases.
    EXPECT_EQ(u.error(), error);
  }
}

}  // namespace
}  // namespace tallyglass_core::ws
