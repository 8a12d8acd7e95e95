// A quit ends the program at once whatever the broker does. The broker sits behind a loopback
// relay that the test turns bad: gone, with its address then taken by a listener that accepts TCP
// and never speaks (the consumer's 5 s pause, then its reconnect waiting in the handshake), or
// silent while the consumer consumes (the close at shutdown gets no answer), or silent from the
// queue set-up's first exchange.declare on, after the channels opened. At start-up the listener is
// there from the first connect, and an interrupt ends the run before raw mode, with no table
// drawn. One run per row; each row is one state with one way of quitting, so that every
// state and every way of quitting is met without the full cross product.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "background_run.hpp"
#include "broker_relay.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tallyglass_test::BrokerRelay;

enum class State { StartUp, SetUp, Handshake, Pause, Consuming, Close };

// A key typed into the terminal (tmux's name for it), or else a signal sent to the program.
struct Quit {
  const char* key = nullptr;
  int signal = 0;
};

struct Case {
  const char* name;
  State state;
  Quit quit;
};

// The program in the foreground of the pane's shell, where Ctrl+C before raw mode is the
// terminal's interrupt; the shell then records the terminal's settings.
struct ForegroundRun {
  ScratchDir dir;
  std::unique_ptr<Terminal> term;

  explicit ForegroundRun(const std::string& source) {
    const std::string config = write_run_config(dir, source);
    term = std::make_unique<Terminal>(program() + " -c " + shell_quote(config) +
                                      "; s=$?; stty -a > " + dir.file("stty") + "; (exit $s)");
  }
  std::string stty() const { return read_file(dir.file("stty")); }
};

// Waits until the consumer is in `state`, driving the relay there.
bool reach(State state, BrokerRelay& relay, Terminal& term) {
  const auto logged = [&](const char* text) {
    return eventually([&] { return term.log().appended().find(text) != std::string::npos; }, 15s);
  };
  if (state == State::StartUp) return eventually([&] { return relay.accepted() >= 1; }, 10s);
  if (state == State::SetUp)
    return term.wait_for(" alerts (", 10s) && eventually([&] { return relay.stalled(); }, 10s);
  if (!term.wait_for(" alerts (", 10s) || !logged("Connected to RabbitMQ, consuming from"))
    return false;
  switch (state) {
    case State::Consuming:
      return true;
    case State::Close:
      relay.go_silent();
      return true;
    case State::Pause:
      relay.drop();
      return logged("Consumer error: ");
    case State::Handshake:
      relay.drop();
      // The pause runs out, and the reconnect's connection is accepted and then left unanswered.
      return eventually([&] { return relay.accepted() >= 2; }, 15s);
    case State::StartUp:
    case State::SetUp:
      break;
  }
  return false;
}

TEST(QuitLiveness, AQuitEndsTheRunAtOnceWhateverTheBrokerDoes) {
  const Case cases[] = {
      {"reconnect handshake, q", State::Handshake, {"q"}},
      {"reconnect handshake, SIGHUP", State::Handshake, {nullptr, SIGHUP}},
      {"pause, Esc", State::Pause, {"Escape"}},
      {"pause, SIGTERM", State::Pause, {nullptr, SIGTERM}},
      {"consuming, Ctrl+C", State::Consuming, {"C-c"}},
      {"close at shutdown, q", State::Close, {"q"}},
      {"start-up, Ctrl+C", State::StartUp, {"C-c"}},
      {"start-up, SIGTERM", State::StartUp, {nullptr, SIGTERM}},
      {"start-up, SIGHUP", State::StartUp, {nullptr, SIGHUP}},
      {"stalled set-up, q", State::SetUp, {"q"}},
      {"stalled set-up, SIGTERM", State::SetUp, {nullptr, SIGTERM}},
      {"stalled set-up, SIGHUP", State::SetUp, {nullptr, SIGHUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerRelay relay(broker_port(), /*stall_at_declare=*/c.state == State::SetUp);
    if (c.state == State::StartUp) relay.go_silent();
    const std::string source =
        "[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:" + std::to_string(relay.port()) +
        "/%2f\"\n";
    // Keys go to a program in the foreground, signals to one whose pid the shell wrote down.
    std::unique_ptr<ForegroundRun> foreground;
    std::unique_ptr<BackgroundRun> background;
    Terminal* term = nullptr;
    if (c.quit.key) {
      foreground = std::make_unique<ForegroundRun>(source);
      term = foreground->term.get();
    } else {
      background = std::make_unique<BackgroundRun>(source);
      ASSERT_GT(background->pid, 0);
      term = background->term.get();
    }
    ASSERT_TRUE(reach(c.state, relay, *term)) << term->screen() << term->log().appended();

    const auto quit_at = Clock::now();
    if (c.quit.key) {
      term->send_keys(c.quit.key);
    } else {
      ASSERT_EQ(::kill(background->pid, c.quit.signal), 0);
    }
    // A bound with room: the broker's own limits (the handshake's 30 s, the heartbeat's two
    // minutes and more) are far beyond it.
    const auto status = term->wait_exit(5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit_at);
    std::printf("[ measured ] %s: exit status after %lld ms\n", c.name,
                static_cast<long long>(took.count()));
    EXPECT_EQ(status, std::optional<int>(0)) << term->screen() << term->log().appended();

    EXPECT_EQ(last_text_line(term->screen()), "Tallyglass stopped") << term->screen();
    EXPECT_EQ(term->screen().find(" alerts ("), std::string::npos) << "table erased";
    if (c.state == State::StartUp) {
      EXPECT_EQ(term->history().find(" alerts ("), std::string::npos) << "no table drawn";
      EXPECT_EQ(term->log().appended().find("Consumer created for queue"), std::string::npos);
    }
    EXPECT_EQ(term->history().find("Error: "), std::string::npos) << term->history();
    const std::string stty = foreground ? foreground->stty() : background->stty();
    EXPECT_TRUE(flag_on(stty, "icanon")) << stty;
    EXPECT_TRUE(flag_on(stty, "echo")) << stty;
    EXPECT_TRUE(flag_on(stty, "isig")) << stty;
  }
}

}  // namespace
}  // namespace tallyglass_e2e
