// The program in a real terminal against a WebSocket alert server of the test suite: banner,
// legend, rows as they arrive, the tier filter, the quit keys, the stop line as the last text, and
// the API key shown and logged nowhere; a server's hostile texts inert on the screen and in the
// log; a quit that neither a server which never reads nor a nameserver which never answers can
// hold up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../display/terminal_bytes.hpp"
#include "alert_frames.hpp"
#include "e2e_support.hpp"
#include "ws_test_server.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;
using tallyglass_test::ReceivedFrame;
using tallyglass_test::WsTestServer;
using tallyglass_test::WsTestServerOptions;

constexpr const char* kApiKey = "e2e-ws-key-7d41b0";

WsTestServerOptions greeting_with(std::vector<std::string> greeting) {
  WsTestServerOptions o;
  o.greeting = std::move(greeting);
  return o;
}

// A test server, and the program in tmux against it. `then` runs in the same terminal after the
// program, whose exit status stays the one reported.
struct WsRun {
  ScratchDir dir;
  WsTestServer server;
  std::string config;
  std::unique_ptr<Terminal> tmux;

  explicit WsRun(std::vector<std::string> greeting, const std::string& options = "")
      : WsRun(greeting_with(std::move(greeting)), options) {}
  // `userinfo` ("user:password@") goes into the URL before the host.
  WsRun(WsTestServerOptions server_options, const std::string& options,
        const std::string& then = "", const std::string& userinfo = "")
      : server(std::move(server_options)) {
    std::string url = server.url("/ws");
    url.insert(url.find("://") + 3, userinfo);
    config = dir.write("ws.toml", "[agent]\nid = \"e2e\"\n[connection]\nwebsocket_url = \"" + url +
                                      "\"\napi_key = \"" + kApiKey +
                                      "\"\n[display]\ndisplay_lines = 5\naudio_alerts = false\n");
    std::string command = program() + " -c " + shell_quote(config) + " " + options;
    if (!then.empty()) command += "; status=$?; " + then + "; (exit $status)";
    tmux = std::make_unique<Terminal>(command);
  }
};

const std::vector<std::string> kGreeting = {alert_frame("AAAA", "A"), alert_frame("CCCC", "C"),
                                            alert_frame("BBBB", "B"), alert_frame("ZZZZ", "A")};

TEST(WebSocketMode, RowsTierFilterAndQuitWithQ) {
  WsRun run(kGreeting, "--tier B");
  ASSERT_TRUE(run.tmux->wait_for("ZZZZ", 10s)) << run.tmux->screen();
  const std::string screen = run.tmux->screen();
  EXPECT_NE(screen.find("AAAA"), std::string::npos) << screen;
  EXPECT_NE(screen.find("BBBB"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("CCCC"), std::string::npos) << "tier C is below the minimum B";
  EXPECT_NE(screen.find("3 alerts"), std::string::npos) << screen;
  const std::string history = run.tmux->history();
  EXPECT_NE(history.find("Starting Tallyglass\nConfig: " + run.config +
                         "\nConnection: WebSocket (" + run.server.url("/ws") + " (with auth))\n"),
            std::string::npos)
      << history;
  EXPECT_NE(history.find("Quality Tiers:"), std::string::npos) << "legend";

  // The key reaches the server, in the query of the handshake.
  ASSERT_EQ(run.server.connections().size(), 1u);
  EXPECT_EQ(run.server.connections()[0].target, std::string("/ws?api_key=") + kApiKey);

  run.tmux->send_keys("q");
  EXPECT_EQ(run.tmux->wait_exit(10s), std::optional<int>(0));
  EXPECT_EQ(last_text_line(run.tmux->screen()), "Tallyglass stopped") << run.tmux->screen();
  // The consumer said goodbye with a Close frame before the program ended.
  const auto received = run.server.connections()[0].received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().kind, ReceivedFrame::Close);

  const std::string logged = run.tmux->log().appended();
  EXPECT_NE(logged.find("Using WebSocket consumer"), std::string::npos) << logged;
  for (const std::string& seen : {run.tmux->history(), logged}) {
    EXPECT_EQ(seen.find(kApiKey), std::string::npos) << seen;
  }
}

// A password in the URL's user information shows nowhere: the banner and the connect line show
// the user name and the host with the password masked, and no line of the log holds it.
TEST(WebSocketMode, PasswordInTheUrlIsMaskedOnTheScreenAndInTheLog) {
  constexpr const char* kPassword = "Pw0rd8812";
  WsRun run(greeting_with({alert_frame("ZZZZ", "A")}), "", "",
            std::string("trader:") + kPassword + "@");
  ASSERT_TRUE(run.tmux->wait_for("ZZZZ", 10s)) << run.tmux->screen();
  const std::string masked = "ws://trader:***@" + run.server.url("/ws").substr(5);
  const std::string history = run.tmux->history();
  EXPECT_NE(history.find("\nConnection: WebSocket (" + masked + " (with auth))\n"),
            std::string::npos)
      << history;
  // A failed connection logs its error line, then connects again and logs the connect line again.
  run.server.send_close(1000, "bye");
  ASSERT_TRUE(eventually(
      [&] { return run.tmux->log().appended().find("WebSocket error: ") != std::string::npos; },
      10s));
  run.tmux->send_keys("q");
  EXPECT_EQ(run.tmux->wait_exit(10s), std::optional<int>(0));
  const std::string logged = run.tmux->log().appended();
  EXPECT_NE(logged.find("Connecting to WebSocket: " + masked + "\n"), std::string::npos) << logged;
  for (const std::string& seen : {run.tmux->history(), logged}) {
    EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kApiKey), std::string::npos) << seen;
  }
}

TEST(WebSocketMode, EscAndCtrlCQuitButCAloneDoesNot) {
  for (const char* quit : {"Escape", "C-c"}) {
    WsRun run(kGreeting);
    ASSERT_TRUE(run.tmux->wait_for("ZZZZ", 10s)) << run.tmux->screen();
    run.tmux->send_keys("cC", true);
    EXPECT_EQ(run.tmux->wait_exit(400ms), std::nullopt) << "c alone does not quit";
    run.tmux->send_keys(quit);
    EXPECT_EQ(run.tmux->wait_exit(10s), std::optional<int>(0)) << quit;
    EXPECT_EQ(last_text_line(run.tmux->screen()), "Tallyglass stopped") << quit;
  }
}

// Texts that set the window title, write the clipboard, clear the screen, break lines, ring the
// bell, reverse the rest of a line or split it, in every text of three rows and a news context (as
// JSON escapes), and in a frame that is no JSON at all (raw), which also tries to forge a log line.
std::string hostile_alert(const std::string& symbol, const std::string& tier,
                          const std::string& more) {
  return R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"hod_break","alert_type_code":"\u0007","alert_type_display":"HOD Break",)"
         R"("price":12.5,"move_amount":0.25,"move_percent":2.0,"volume":150000,)"
         R"("volume_display":"1\u001b5K","volume_ratio":3.5,"tier":")" +
         tier + R"(","tier_display":")" + tier +
         R"(","details":"\u001b]0;pwned\u0007","recommendation":"TAKE","confidence_score":0.8,)"
         R"("reasoning":["x\ny"],"country":"U\u009bS",)" +
         more + "}}";
}

const std::string kHostileNews =
    R"({"type":"NewsContext","data":{"symbol":"E\u001b[2JX","timestamp":"2024-05-01T13:31:00Z",)"
    R"("has_breaking_news":true,"articles":[{"provider":"p","article_id":"1",)"
    R"("headline":"\u001b]52;c;cHduZWQ=\u0007Deal\r\nagreed","article_time":"2024-05-01T13:29:00Z",)"
    R"("matched_keywords":[]}],"lookback_minutes":30,"keywords":["m\na","\u001b[31m"],)"
    R"("news_sentiment":0.9}})";

const std::string kForgingFrame =
    "not json\n2099-01-01T00:00:00.000000Z ERROR forged line\x1b[31m red\x1b]52;c;eA==\x07"
    " \u202e$1.00\u2028";

// Any control character in a text (C0, DEL, C1), or one that reorders or splits a line.
bool holds_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (tallyglass_test::reorders_or_splits(std::string_view(text).substr(i))) return true;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

std::size_t chars(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

TEST(WebSocketMode, HostileTextsAreInertOnTheScreenAndInTheLog) {
  WsTestServer server(greeting_with({
      hostile_alert("E\\u001b[2JX", "A", R"("company_name":"Acme")"),
      hostile_alert(
          "CO\\u009bX", "B",
          R"("company_name":"\u001b]0;pwned-title\u0007Acme","sector":"\u001b[2J\u001b[H",)"
          R"("industry":"Te\u007fch","data_source":"line\nbreak")"),
      hostile_alert("R\\u202eV", "B",
                    R"("company_name":"Ac\u2028me","sector":"\u2066S\u2069","industry":"\ufeffI")"),
      kHostileNews,
      kForgingFrame,
      alert_frame("ZZZZ", "B"),
  }));
  Program run("[agent]\nid = \"e2e\"\n[connection]\nwebsocket_url = \"" + server.url("/ws") +
                  "\"\n[display]\ndisplay_lines = 5\naudio_alerts = true\n",
              60, /*gated=*/true);
  const std::string output = run.dir.file("terminal");
  run.term->tmux().pipe_output(output);
  run.open_gate();
  // Written, whatever a hostile text may have done to the screen.
  ASSERT_TRUE(eventually([&] { return read_file(output).find("ZZZZ") != std::string::npos; }, 10s))
      << run.term->screen();
  ASSERT_TRUE(eventually(
      [&] { return run.log.appended().find("Failed to parse WebSocket") != std::string::npos; },
      10s));
  server.send_close(1000, "bye\n\x1b[2J");
  ASSERT_TRUE(eventually(
      [&] { return run.log.appended().find("received Close frame") != std::string::npos; }, 10s));
  const std::string screen = run.term->screen();
  run.quit();

  // The terminal got the drawing's own sequences only, and one bell: for the one tier-A row.
  const std::string bytes = read_file(output);
  EXPECT_EQ(tallyglass_test::foreign_control(bytes), "");
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\x07'), 1);
  for (const char* shown :
       {"E?[2JX", "CO?X", "1?5K", "U?S", ">> ?]52;c;cHduZWQ=?Deal??agreed", "m?a,?[31m",
        "?]0;pwned-title?Acme | ?[2J?[H/Te?ch | line?break", "R?V", "Ac?me | ?S?/?I"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  }
  // Every line of the box keeps its width.
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("│") || line.starts_with("┌") || line.starts_with("└")) {
      EXPECT_EQ(chars(line), 102u) << line;
    }
  }

  // One line per event; the only sequences in a line are the formatter's colours.
  static const std::regex kLine(
      "(\\x1b\\[2m)?\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z(\\x1b\\[0m)? "
      "(\\x1b\\[3[1-5]m)?(ERROR| WARN| INFO|DEBUG|TRACE)(\\x1b\\[0m)? (.*)");
  const std::string logged = run.log.appended();
  std::istringstream log_lines(logged);
  std::vector<std::string> messages;
  for (std::string line; std::getline(log_lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    EXPECT_FALSE(holds_control(m[6].str())) << line;
    messages.push_back(m[6].str());
  }
  EXPECT_EQ(logged.find("\n2099-01-01T00:00:00.000000Z ERROR forged"), std::string::npos) << logged;
  const auto logged_whole = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  };
  // The whole frame, after the decoder's failure text.
  const std::string frame_shown =
      R"( - not json\n2099-01-01T00:00:00.000000Z ERROR forged line\u{1b}[31m red\u{1b}]52;c;eA==\u{7})"
      R"( \u{202e}$1.00\u{2028})";
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [&](const std::string& m) {
                            return m.starts_with("Failed to parse WebSocket message: ") &&
                                   m.ends_with(frame_shown);
                          }),
            1)
      << logged;
  EXPECT_TRUE(logged_whole(
      R"(Alert WS: received Close frame from server: Some(CloseFrame { code: 1000, reason: "bye\n\u{1b}[2J" }))"))
      << logged;
}

// The words of `stty -a`: "icanon", or "-icanon" when the setting is off.
std::set<std::string> terminal_settings(const std::string& stty) {
  std::istringstream in(stty);
  std::set<std::string> words;
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// The program answers every ping with a pong of the same size. Against a server that reads
// nothing, its answers fill first the server's small receive buffer, then its own send buffer;
// then its pong write cannot finish, it reads no more, and what the server writes stops leaving.
// From then on its Close frame cannot be written either.
bool program_stopped_reading(const WsTestServer& server, std::size_t flood) {
  std::size_t last = 0;
  for (int look = 0; look < 60; ++look) {
    std::this_thread::sleep_for(1s);
    const std::size_t sent = server.connections().at(0).frames_sent;
    if (sent == last && sent > 1 && sent < flood + 1) return true;  // 1: the greeting
    last = sent;
  }
  return false;
}

TEST(WebSocketMode, QuitEndsTheProgramAgainstAServerThatNeverReads) {
  constexpr std::size_t kFlood = 200000;  // well beyond both sockets' largest buffers
  WsTestServerOptions o = greeting_with({alert_frame("AAAA", "A")});
  o.never_read = true;
  o.receive_buffer = 4096;
  ScratchDir scratch;
  const std::string stty = scratch.file("stty");
  WsRun run(std::move(o), "", "stty -a > " + stty);
  ASSERT_TRUE(run.tmux->wait_for("AAAA", 10s)) << run.tmux->screen();
  run.server.send_pings(kFlood, std::string(125, 'p'));
  ASSERT_TRUE(program_stopped_reading(run.server, kFlood))
      << "the program's answers never filled its send buffer";

  const auto quit = std::chrono::steady_clock::now();
  run.tmux->send_keys("q");
  EXPECT_EQ(run.tmux->wait_exit(10s), std::optional<int>(0));
  // The Close frame's write is given up after 1 s; the rest of the shutdown takes milliseconds.
  const auto took = std::chrono::steady_clock::now() - quit;
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_EQ(last_text_line(run.tmux->screen()), "Tallyglass stopped") << run.tmux->screen();
  const auto settings = terminal_settings(read_file(stty));
  for (const char* on : {"icanon", "echo", "isig"}) {
    EXPECT_EQ(settings.count(on), 1u) << on << " not restored: " << read_file(stty);
  }
}

// A nameserver on loopback that takes every query and answers none, as one does while the network
// is down: a lookup sent to it waits the resolver's whole timeout. On port 53 of an address in
// 127/8 of this process's own, so that parallel runs do not meet.
class SilentNameserver {
 public:
  SilentNameserver()
      : address_("127.53." + std::to_string(::getpid() / 256 % 256) + "." +
                 std::to_string(::getpid() % 256)),
        fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    ::inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~SilentNameserver() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentNameserver(const SilentNameserver&) = delete;
  SilentNameserver& operator=(const SilentNameserver&) = delete;

  bool bound() const { return bound_; }
  const std::string& address() const { return address_; }
  // True once a query has come: it stays unread.
  bool queried() const {
    int waiting = 0;
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
  }

 private:
  std::string address_;
  int fd_;
  bool bound_ = false;
};

// The network has just gone as the consumer looks up the server's host name: the quit must not
// wait for the lookup. The program sees a resolv.conf naming only the silent nameserver, bound over
// the system's in a mount namespace of its own.
TEST(WebSocketMode, QuitEndsTheProgramWhileTheHostNameLookupHangs) {
  SilentNameserver nameserver;
  if (!nameserver.bound()) GTEST_SKIP() << "cannot bind port 53 on " << nameserver.address();
  ScratchDir dir;
  const std::string resolv = dir.write(
      "resolv.conf", "nameserver " + nameserver.address() + "\noptions timeout:5 attempts:3\n");
  if (!binds_allowed()) GTEST_SKIP() << "mount namespaces are not allowed here";
  // Not in /etc/hosts, so the lookup goes to the nameserver.
  const std::string url = "ws://tallyglass-unresolvable.invalid:8080/x";
  const std::string config =
      dir.write("ws.toml", "[agent]\nid = \"e2e\"\n[connection]\nwebsocket_url = \"" + url +
                               "\"\n[display]\ndisplay_lines = 5\naudio_alerts = false\n");
  const std::string stty = dir.file("stty");
  Terminal term(with_binds({{resolv, "/etc/resolv.conf"}},
                           "exec " + program() + " -c " + shell_quote(config)) +
                "; status=$?; stty -a > " + stty + "; (exit $status)");
  ASSERT_TRUE(eventually(
      [&] {
        return term.log().appended().find("Connecting to WebSocket: " + url) != std::string::npos;
      },
      10s))
      << term.log().appended();
  ASSERT_TRUE(term.wait_for(" alerts (", 10s)) << term.screen();
  ASSERT_TRUE(eventually([&] { return nameserver.queried(); }, 10s)) << "no query came";

  const auto quit = std::chrono::steady_clock::now();
  term.send_keys("q");
  EXPECT_EQ(term.wait_exit(10s), std::optional<int>(0));
  const auto took = std::chrono::steady_clock::now() - quit;
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_EQ(last_text_line(term.screen()), "Tallyglass stopped") << term.screen();
  const auto settings = terminal_settings(read_file(stty));
  for (const char* on : {"icanon", "echo", "isig"}) {
    EXPECT_EQ(settings.count(on), 1u) << on << " not restored: " << read_file(stty);
  }
}

}  // namespace
}  // namespace tallyglass_e2e
