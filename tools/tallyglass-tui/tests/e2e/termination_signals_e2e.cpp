// SIGTERM, SIGHUP and a terminal that hangs up, sent to the program running as a background child
// of a non-interactive shell (its standard input is not the terminal, so it reads /dev/tty): the
// run ends as after a quit key, with the table erased, the stop line last, the terminal back in
// line mode with echo and exit status 0. A second signal during a slow shutdown ends the process at
// once, the terminal still given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

// A loopback proxy to the test broker that goes silent at the program's first exchange.declare:
// its connection and channel are open, and its queue set-up then waits for an answer that never
// comes, like a broker that stops answering. One connection.
class StallingBrokerProxy {
 public:
  StallingBrokerProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StallingBrokerProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  bool stalled() const { return stalled_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }

  // Whole frames from `pending` that may pass: up to the first exchange.declare (class 40,
  // method 10). The protocol header (8 bytes) comes first.
  std::size_t passable(const std::string& pending) {
    std::size_t at = header_seen_ ? 0 : 8;
    if (pending.size() < at) return 0;
    header_seen_ = true;
    while (pending.size() >= at + 7) {
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(pending[at + i]); };
      const std::size_t size =
          (std::size_t{byte(3)} << 24) | (byte(4) << 16) | (byte(5) << 8) | byte(6);
      if (pending.size() < at + 7 + size + 1) break;
      if (byte(0) == 1 && size >= 4 && byte(7) == 0 && byte(8) == 40 && byte(9) == 0 &&
          byte(10) == 10) {
        stalled_ = true;
        break;
      }
      at += 7 + size + 1;
    }
    return at;
  }

  void run() {
    int client = -1;
    while (!stop_ && client < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    const int broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(broker_port());
    if (::connect(broker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      ::close(broker);
      return;
    }
    std::string pending;  // from the client, not yet passed on
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {broker, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[1].revents != 0) {
        const ssize_t n = ::read(broker, buf, sizeof buf);
        if (n <= 0 || ::write(client, buf, static_cast<std::size_t>(n)) != n) break;
      }
      if (p[0].revents != 0) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        if (stalled_) continue;  // silent from now on
        pending.append(buf, static_cast<std::size_t>(n));
        const std::size_t pass = passable(pending);
        if (pass > 0 && ::write(broker, pending.data(), pass) != static_cast<ssize_t>(pass)) break;
        pending.erase(0, pass);
      }
    }
    ::close(client);
    ::close(broker);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  bool header_seen_ = false;
};

// The program in tmux, started in the background by the pane's shell. After it ends the shell
// records its exit status, then the terminal's settings as `stty -a` shows them. With
// `forward_hangup` the shell survives a hangup of its terminal and passes SIGHUP on to the
// program, as an interactive shell does with its jobs when its terminal goes away.
struct BackgroundRun {
  ScratchDir dir;
  std::string config;
  std::unique_ptr<Terminal> term;
  int pid = 0;

  // `source`: the configuration's table that names the alert source. `output`: where the
  // program's standard output goes, when not to the terminal (a shell redirection, run first).
  explicit BackgroundRun(const std::string& source, bool forward_hangup = false,
                         const std::string& output = "") {
    config = dir.write("run.toml",
                       "[agent]\n[display]\ndisplay_lines = 3\naudio_alerts = false\n" + source);
    const std::string pid_file = dir.file("pid"), stty_file = dir.file("stty");
    const std::string start = program() + " -c " + shell_quote(config) + output +
                              " & p=$!; echo $p > " + pid_file + ".part && mv " + pid_file +
                              ".part " + pid_file + "; ";
    const std::string wait =
        forward_hangup
            // A trapped signal cuts `wait` short; the loop waits again until the program is gone.
            ? "while :; do wait $p; s=$?; kill -0 $p 2>/dev/null || break; done; "
            : "wait $p; s=$?; stty -a > " + stty_file + "; ";
    term = std::make_unique<Terminal>((forward_hangup ? "trap 'kill -HUP $p' HUP; " : "") + start +
                                      wait + "(exit $s)");
    EXPECT_TRUE(
        eventually([&] { return (pid = std::atoi(read_file(pid_file).c_str())) > 0; }, 10s));
  }

  std::string stty() const { return read_file(dir.file("stty")); }
};

// `stty -a` lists a flag that is off with a leading "-".
bool flag_on(const std::string& stty, const std::string& flag) {
  const auto has = [&](const std::string& word) {
    for (std::size_t at = stty.find(word); at != std::string::npos; at = stty.find(word, at + 1)) {
      const bool starts = at == 0 || stty[at - 1] == ' ' || stty[at - 1] == '\n';
      const std::size_t end = at + word.size();
      const bool ends =
          end == stty.size() || stty[end] == ' ' || stty[end] == ';' || stty[end] == '\n';
      if (starts && ends) return true;
    }
    return false;
  };
  return has(flag) && !has("-" + flag);
}

// Nobody listens on port 9: the consumer sits in its reconnect pause, which the signal cuts short.
constexpr const char* kNowhere = "[connection]\nwebsocket_url = \"ws://127.0.0.1:9/alerts\"\n";

TEST(TerminationSignal, EndsTheRunLikeAQuitKeyAndGivesTheTerminalBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    LogTail log;
    BackgroundRun run(kNowhere);
    ASSERT_GT(run.pid, 0);
    // The table's status line is drawn once raw mode is on.
    ASSERT_TRUE(run.term->wait_for(" alerts (", 10s)) << run.term->screen();
    ASSERT_EQ(::kill(run.pid, signal), 0);
    EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0)) << run.term->screen();
    EXPECT_EQ(last_text_line(run.term->screen()), "Tallyglass stopped") << run.term->screen();
    EXPECT_EQ(run.term->screen().find(" alerts ("), std::string::npos) << "table erased";
    const std::string stty = run.stty();
    EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
    EXPECT_TRUE(flag_on(stty, "echo")) << stty;
    EXPECT_TRUE(flag_on(stty, "isig")) << stty;
    EXPECT_NE(log.appended().find(std::string("Shutdown signal received (") +
                                  (signal == SIGTERM ? "SIGTERM" : "SIGHUP") + ")"),
              std::string::npos)
        << log.appended();
  }
}

TEST(TerminationSignal, ASecondSignalDuringTheShutdownEndsItAtOnce) {
  // An interrupt (kill -INT; in raw mode Ctrl+C is a key) starts the shutdown like the others.
  const std::pair<int, int> cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGINT, SIGTERM}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(testing::Message() << "signals " << first << " then " << second);
    StallingBrokerProxy broker;
    BackgroundRun run("[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:" +
                      std::to_string(broker.port()) + "/%2f\"\n");
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.term->wait_for(" alerts (", 10s)) << run.term->screen();
    // The consumer waits for its queue set-up, and the shutdown waits for the consumer.
    ASSERT_TRUE(eventually([&] { return broker.stalled(); }, 10s));
    ASSERT_EQ(::kill(run.pid, first), 0);
    EXPECT_EQ(run.term->wait_exit(1s), std::nullopt) << "the first signal waits for the consumer";
    ASSERT_EQ(::kill(run.pid, second), 0);
    // Ended by the signal itself, as a shell reports it: the ordinary shutdown did not finish.
    EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(128 + second)) << run.term->screen();
    const std::string stty = run.stty();
    EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
    EXPECT_TRUE(flag_on(stty, "echo")) << stty;
  }
}

TEST(TerminationSignal, AReaderOfTheTableThatGoesAwayEndsNothing) {
  // The table goes into a pipe whose reader takes one block and leaves: every later write fails.
  ScratchDir pipe_dir;
  const std::string fifo = pipe_dir.file("table");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char block[64];
    if (fd >= 0 && ::read(fd, block, sizeof block) > 0) ::close(fd);
  });
  BackgroundRun run(kNowhere, false, " > " + shell_quote(fifo));
  reader.join();
  ASSERT_GT(run.pid, 0);
  // Redraws every half second keep writing into the broken pipe meanwhile.
  EXPECT_EQ(run.term->wait_exit(2s), std::nullopt) << run.term->screen();
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0)) << run.term->screen();
  const std::string stty = run.stty();
  EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
  EXPECT_TRUE(flag_on(stty, "echo")) << stty;
}

TEST(TerminationSignal, ATerminalThatHangsUpEndsTheRunQuietly) {
  LogTail log;
  BackgroundRun run(kNowhere, /*forward_hangup=*/true);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(run.term->wait_for(" alerts (", 10s)) << run.term->screen();
  // Closing the terminal: from here on every write to it fails.
  run.term->tmux().close_terminal();
  EXPECT_EQ(run.term->wait_exit(10s), std::optional<int>(0));
  EXPECT_NE(log.appended().find("Shutdown signal received (SIGHUP)"), std::string::npos)
      << log.appended();
}

}  // namespace
}  // namespace tallyglass_e2e
