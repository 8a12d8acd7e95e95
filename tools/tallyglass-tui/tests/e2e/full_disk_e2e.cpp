// A full disk under the log file, in a real terminal: the program's /tmp is a small tmpfs that is
// full from the start, so every log line fails. Nothing of it reaches the terminal while the table
// is up; the table is drawn once, in place, and once it is gone one report below the last text says
// how many lines were dropped and why. Met at the ordinary end (a WebSocket alert server on
// loopback that goes away under the running table, then q), at an interrupt while the broker keeps
// the start waiting, and at a queue set-up that the broker refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "background_run.hpp"
#include "broker_relay.hpp"
#include "e2e_support.hpp"
#include "ws_test_server.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;
using tallyglass_test::BrokerRelay;
using tallyglass_test::WsTestServer;
using tallyglass_test::WsTestServerOptions;

// The program with `config_text` in a mount namespace of its own whose /tmp is a small tmpfs: the
// configuration is written there, then the rest is filled, so that the log file can be made but
// takes no byte.
std::string on_full_tmp(const std::string& config_text) {
  const std::string inner =
      "mount -t tmpfs -o size=64k tmpfs /tmp && printf %s \"$1\" >/tmp/run.toml && "
      "{ cat /dev/zero >/tmp/fill 2>/dev/null; exec " +
      program() + " -c /tmp/run.toml; }";
  return "unshare -m sh -c " + shell_quote(inner) + " sh " + shell_quote(config_text);
}

// Whether on_full_tmp works here: as root, with mount namespaces; tried once.
bool full_tmp_allowed() {
  static const bool allowed =
      ::geteuid() == 0 && run_command(
                              "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs /tmp && echo ok' "
                              "2>/dev/null") == "ok\n";
  return allowed;
}

constexpr const char* kNoFullTmp =
    "needs root and a mount namespace of its own for a full /tmp (as in CI)";

// The text lines after the legend's last one: what reached the terminal after the table's area.
std::vector<std::string> after_the_legend(const std::string& history) {
  const std::vector<std::string> lines = text_lines(history);
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != "  NEWS = Breaking News Keywords") ++at;
  return at < lines.size() ? std::vector<std::string>(lines.begin() + at + 1, lines.end()) : lines;
}

// What the ended run left after the legend, less its last line, which must be the one report of
// the dropped log lines.
std::vector<std::string> texts_before_the_report(const Terminal& term) {
  const std::string history = term.history();
  std::vector<std::string> after = after_the_legend(history);
  EXPECT_EQ(occurrences(history, "Failed to write"), 1u) << history;
  if (after.empty()) return after;
  EXPECT_TRUE(std::regex_match(
      after.back(),
      std::regex("Failed to write [1-9][0-9]* lines? to the log file: No space left on device")))
      << history;
  after.pop_back();
  return after;
}

std::string alert_frame(const std::string& symbol) {
  return R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
         R"("price":12.5,"move_amount":0.25,"move_percent":2.0,"volume":150000,)"
         R"("volume_display":"150K","volume_ratio":3.5,"tier":"A","tier_display":"A",)"
         R"("details":"Broke high of day","recommendation":"TAKE","confidence_score":0.8,)"
         R"("reasoning":["strong volume"]}})";
}

TEST(FullDisk, TheTableKeepsItsPlaceAndOneReportFollowsTheStopLine) {
  if (!full_tmp_allowed()) GTEST_SKIP() << kNoFullTmp;
  WsTestServerOptions options;
  options.greeting = {alert_frame("ZZZZ")};
  auto server = std::make_unique<WsTestServer>(options);
  Terminal term(on_full_tmp("[agent]\n[connection]\nwebsocket_url = \"" + server->url("/ws") +
                            "\"\n[display]\ndisplay_lines = 3\naudio_alerts = false\n"
                            "update_interval_ms = 100\n"));
  ASSERT_TRUE(term.wait_for("ZZZZ", 10s)) << term.screen();
  // The server goes away under the running table: the consumer logs the error and its reconnect,
  // and the table is redrawn after them.
  server.reset();
  std::this_thread::sleep_for(1s);
  const std::string running = term.history();
  EXPECT_EQ(occurrences(running, "┌─ ALERTS"), 1u) << running;
  EXPECT_EQ(occurrences(running, "(ALRT)"), 1u) << running;
  EXPECT_EQ(running.find("Failed to write"), std::string::npos) << running;

  term.send_keys("q");
  ASSERT_EQ(term.wait_exit(20s), std::optional<int>(0)) << term.screen();
  EXPECT_EQ(texts_before_the_report(term), std::vector<std::string>{"Tallyglass stopped"})
      << term.history();
  EXPECT_EQ(text_lines(term.history()).front(), "Starting Tallyglass") << term.history();
}

TEST(FullDisk, InterruptedWhileTheBrokerKeepsTheStartWaiting) {
  if (!full_tmp_allowed()) GTEST_SKIP() << kNoFullTmp;
  BrokerRelay relay(broker_port());
  relay.go_silent();
  Terminal term(
      on_full_tmp("[agent]\n[display]\ndisplay_lines = 3\naudio_alerts = false\n"
                  "[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:" +
                  std::to_string(relay.port()) + "/%2f\"\n"));
  ASSERT_TRUE(eventually([&] { return relay.accepted() >= 1; }, 10s)) << term.screen();
  term.send_keys("C-c");
  ASSERT_EQ(term.wait_exit(10s), std::optional<int>(0)) << term.screen();
  // The interrupt's own log line is among the dropped ones.
  EXPECT_EQ(texts_before_the_report(term), std::vector<std::string>{"Tallyglass stopped"})
      << term.history();
}

TEST(FullDisk, ARefusedQueueSetUpReportsFirstThenTheDroppedLines) {
  if (!full_tmp_allowed()) GTEST_SKIP() << kNoFullTmp;
  constexpr const char* kUser = "tallyglass-e2e-full-disk";
  ASSERT_TRUE(rabbitmqctl(std::string("add_user ") + kUser + " secret") &&
              rabbitmqctl(std::string("set_permissions -p / ") + kUser + " '^$' '.*' '.*'"));
  struct Undo {
    ~Undo() { rabbitmqctl(std::string("delete_user ") + kUser); }
  } undo;
  Terminal term(on_full_tmp(std::string("[agent]\n[display]\ndisplay_lines = 3\n") +
                            "audio_alerts = false\n[rabbitmq]\nurl = \"amqp://" + kUser +
                            ":secret@127.0.0.1:" + std::to_string(broker_port()) + "/%2f\"\n"));
  ASSERT_EQ(term.wait_exit(20s), std::optional<int>(1)) << term.screen();
  const std::vector<std::string> texts = texts_before_the_report(term);
  ASSERT_FALSE(texts.empty()) << term.history();
  EXPECT_EQ(texts[0], "Error: Failed to setup fanout consumer queue") << term.history();
  const std::string history = term.history();
  EXPECT_EQ(history.find("Tallyglass stopped"), std::string::npos) << history;
  EXPECT_EQ(history.find(" alerts ("), std::string::npos) << "table erased";
}

}  // namespace
}  // namespace tallyglass_e2e
