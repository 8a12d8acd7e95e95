// The program's ways of not starting, each with its report and exit status, and --version.
#include <gtest/gtest.h>

#include "e2e_support.hpp"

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
  LogTail log;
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
  EXPECT_EQ(log.appended().find(kApiKey), std::string::npos);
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

}  // namespace
}  // namespace tallyglass_e2e
