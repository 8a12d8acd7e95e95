// The program's ways of not starting, each with its report and exit status, and --version.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <thread>

#include "e2e_support.hpp"
#include "loopback_listener.hpp"

namespace tallyglass_e2e {
namespace {

constexpr const char* kApiKey = "e2e-api-key-1f3a9c";

TEST(Startup, MissingConfigurationFile) {
  const Captured r = run_detached(program() + " -c /nonexistent/tallyglass.toml");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Failed to load config from /nonexistent/tallyglass.toml\n"
            "\n"
            "Caused by:\n"
            "    0: Failed to read config: /nonexistent/tallyglass.toml\n"
            "    1: No such file or directory (os error 2)\n");
}

TEST(Startup, ConfigurationThatDoesNotParse) {
  ScratchDir dir;
  const std::string path = dir.write("bad.toml", "[agent]\n[display]\nmax_alerts = \"many\"\n");
  const Captured r = run_detached(program() + " --config " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("Starting Tallyglass"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("Error: Failed to load config from " + path +
                            "\n\nCaused by:\n    0: "
                            "Failed to parse config: " +
                            path + "\n    1: ",
                        0),
            0u)
      << r.err;
  // The reader's description spans lines; each one after the first is indented under the number.
  EXPECT_NE(r.err.find("\n       3 | max_alerts = \"many\"\n"), std::string::npos) << r.err;
}

TEST(Startup, NoTerminal) {
  ScratchDir dir;
  // A WebSocket source on a port where nobody listens: nothing to wait for before raw mode.
  const std::string config = dir.write(
      "ws.toml", std::string("[agent]\n[display]\ndisplay_lines = 2\n[connection]\n"
                             "websocket_url = \"ws://127.0.0.1:9/alerts\"\napi_key = \"") +
                     kApiKey + "\"\n");
  const Captured r = run_detached(program() + " -c " + config);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Starting Tallyglass\nConfig: " + config +
                            "\nConnection: WebSocket (ws://127.0.0.1:9/alerts (with auth))\n\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("Quality Tiers:"), std::string::npos) << "legend";
  const std::string report = "Error: Failed to enable raw mode\n\nCaused by:\n    ";
  const auto at = r.err.find(report);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n', at + report.size()), r.err.size() - 1) << "one cause, then the end";
  EXPECT_EQ(r.err.find(kApiKey), std::string::npos);
  EXPECT_EQ(r.out.find(kApiKey), std::string::npos);
  EXPECT_EQ(r.log.find(kApiKey), std::string::npos);
}

// A fragment would be cut from the handshake, with the API key behind it: the start is refused, and
// the report names the fragment, with the URL shown as the banner would show it.
TEST(Startup, WebSocketUrlWithAFragmentIsRefused) {
  ScratchDir dir;
  const std::string config =
      dir.write("ws.toml",
                std::string("[agent]\n[display]\n[connection]\n"
                            "websocket_url = \"ws://trader:Pw0rd8812@127.0.0.1:9/alerts?x=1#top\"\n"
                            "api_key = \"") +
                    kApiKey + "\"\n");
  const Captured r = run_detached(program() + " -c " + config);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: The WebSocket URL ws://trader:***@127.0.0.1:9/alerts has the fragment "
            "\"#top\", which a WebSocket URL may not have\n");
}

TEST(Startup, WrongOptionAndVersion) {
  const Captured wrong = run_detached(program() + " --no-such-option");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("--no-such-option"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.out, "");

  const Captured lines = run_detached(program() + " --lines many");
  EXPECT_EQ(lines.status, 2);

  const Captured version = run_detached(program() + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tallyglass 0.1.0\n");
  EXPECT_EQ(version.err, "");
}

TEST(Startup, UpdateIntervalOfZeroIsRefusedBeforeRawMode) {
  ScratchDir dir;
  const std::string config = dir.write("zero.toml",
                                       "[agent]\n[display]\nupdate_interval_ms = 0\n[connection]\n"
                                       "websocket_url = \"ws://127.0.0.1:9/alerts\"\n");
  const Captured r = run_detached(program() + " -c " + config);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Invalid update_interval_ms: 0"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("raw mode"), std::string::npos) << r.err;
}

// Files that a start must neither wait on, nor read without end, nor crash on: each ends the run
// at once with the report of a load failure. Every run is bounded, so that a start that waits
// fails its case instead of holding the suite.
TEST(Startup, ConfigurationThatCouldHoldOrCrashTheStart) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo.toml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto dotted = [](std::size_t levels) {
    std::string key = "x";
    for (std::size_t i = 0; i < levels; ++i) key += ".a";
    return key;
  };
  const auto repeated = [](std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  const std::string head = "Error: Failed to load config from ";
  const auto read_failure = [&](const std::string& path, const std::string& cause) {
    return head + path + "\n\nCaused by:\n    0: Failed to read config: " + path +
           "\n    1: " + cause + "\n";
  };
  const auto parse_failure = [&](const std::string& path, const std::string& cause) {
    return head + path + "\n\nCaused by:\n    0: Failed to parse config: " + path +
           "\n    1: " + cause + "\n";
  };
  // A fault in a long line: the reader's description with the line cut to 80 characters around
  // the fault, each cut end marked.
  const std::string cut = "\u2026";
  const auto cut_line = [](const std::string& line, const std::string& column,
                           const std::string& shown, std::size_t pad, const std::string& message) {
    return "TOML parse error at line " + line + ", column " + column + "\n         |\n       " +
           line + " | " + shown + "\n         | " + std::string(pad, ' ') + "^\n       " + message;
  };
  const std::string big = dir.write("big.toml", "[agent]\n[display]\n" + std::string(2 << 20, '#'));
  const std::string deep_key = dir.write("deep_key.toml", dotted(100000) + " = 1\n");
  const std::string deep_header = dir.write("deep_header.toml", "[" + dotted(100000) + "]\n");
  const std::string long_line =
      dir.write("long_line.toml", "[agent]\n[display]\nmax_alerts = [" + repeated("1, ", 300000) +
                                      "x" + repeated(", 1", 1000) + "]\n");
  struct Case {
    std::string path;
    std::string report;
  };
  const Case cases[] = {
      {fifo, read_failure(fifo, "not a regular file (a FIFO)")},
      {"/dev/zero", read_failure("/dev/zero", "not a regular file (a character device)")},
      {big, read_failure(big, "file is larger than 1048576 bytes")},
      // Part 129 of a key is the first beyond the bound.
      {deep_key, parse_failure(deep_key, cut_line("1", "257", cut + repeated("a.", 40) + cut, 41,
                                                  "exceeded maximum key nesting depth of 128"))},
      {deep_header,
       parse_failure(deep_header, cut_line("1", "258", cut + repeated("a.", 40) + cut, 41,
                                           "exceeded maximum key nesting depth of 128"))},
      {long_line,
       parse_failure(long_line,
                     cut_line("3", "900015",
                              cut + " " + repeated("1, ", 13) + "x" + repeated(", 1", 13) + cut, 41,
                              "Error while parsing value: could not "
                              "determine value type"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Captured r = run_detached("timeout 60 " + program() + " -c " + c.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report);
  }
}

// A FIFO at the log path, as the run's own log: the start neither waits in the open nor logs into
// it, and goes on to its next failure (no terminal).
TEST(Startup, FifoAtTheLogPathDoesNotHoldTheStart) {
  ScratchDir dir;
  const std::string fifo = dir.file("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ProgramLog log(fifo);
  if (!log.own()) GTEST_SKIP() << "no mount namespace here";
  const std::string config = dir.write(
      "ws.toml", "[agent]\n[display]\n[connection]\nwebsocket_url = \"ws://127.0.0.1:9/alerts\"\n");
  const Captured r = run_detached("timeout 60 " + program() + " -c " + config, log);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Starting Tallyglass\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Error: Failed to enable raw mode"), std::string::npos) << r.err;
}

// A broker on loopback that refuses the login with a reply text of its choosing: it answers the
// protocol header with connection.start and the client's start-ok with connection.close.
class RefusingBroker {
 public:
  explicit RefusingBroker(std::string reply_text) : reply_text_(std::move(reply_text)) {
    const auto listener = quillmore_common::testing::listen_on_loopback(1);
    EXPECT_GE(listener.fd, 0);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~RefusingBroker() {
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept that nobody came to
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  static std::string method_frame(std::uint16_t method, const std::string& arguments) {
    const std::string payload = std::string{0, 10, 0, static_cast<char>(method)} + arguments;
    const auto size = static_cast<std::uint32_t>(payload.size());
    return std::string{1,
                       0,
                       0,
                       static_cast<char>(size >> 24),
                       static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8),
                       static_cast<char>(size)} +
           payload + '\xce';
  }
  static std::string long_string(const std::string& text) {
    return std::string{0, 0, 0, static_cast<char>(text.size())} + text;
  }
  void serve() {
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buffer[4096];
    const auto send = [&](const std::string& bytes) {
      (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    if (::recv(c, buffer, 8, MSG_WAITALL) == 8) {  // the protocol header
      send(method_frame(
          10, std::string{0, 9} + long_string("") + long_string("PLAIN") + long_string("en_US")));
      if (::recv(c, buffer, sizeof buffer, 0) > 0) {                    // start-ok
        send(method_frame(50, std::string{1, static_cast<char>(147)} +  // 403
                                  static_cast<char>(reply_text_.size()) + reply_text_ +
                                  std::string(4, '\0')));
        while (::recv(c, buffer, sizeof buffer, 0) > 0) {
        }
      }
    }
    ::close(c);
  }

  std::string reply_text_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Texts that the fatal report quotes from a broker's refusal or from the configuration file reach
// the terminal inert: no title, clipboard write or cleared screen, each control character one "?".
TEST(Startup, TextsQuotedInTheFatalReportCannotDriveTheTerminal) {
  const std::string hostile = "\x1b]0;title\x07\x1b]52;c;eA==\x07\x1b[2J";
  const std::string shown = "?]0;title??]52;c;eA==??[2J";
  ScratchDir dir;
  RefusingBroker broker("ACCESS_REFUSED - " + hostile);
  const std::string broker_config = dir.write(
      "broker.toml", "[agent]\n[display]\n[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:" +
                         std::to_string(broker.port()) + "/\"\n");
  const std::string bad_line =
      dir.write("line.toml", "[agent]\n[display]\nmin_tier = \"" + hostile + "\"\n");
  for (const std::string& config : {broker_config, bad_line}) {
    SCOPED_TRACE(config);
    const Captured r = run_detached("timeout 60 " + program() + " -c " + config);
    EXPECT_EQ(r.status, 1);
    const std::string report = r.err.substr(std::min(r.err.find("Error: "), r.err.size()));
    EXPECT_NE(report.find(shown), std::string::npos) << report;
    EXPECT_EQ(report.find_first_of("\x1b\x07"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace tallyglass_e2e
