#include "log/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log_file_sink.hpp"
#include "log/log_format.hpp"
#include "log/log_write_failures.hpp"
#include "quillmore_common/log.hpp"

namespace tallyglass_tui {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

TEST(LogLine, FormatWithAndWithoutColour) {
  // 2024-03-05T07:08:09.012345Z
  const system_clock::time_point t{microseconds(1709622489012345)};
  struct Case {
    spdlog::level::level_enum level;
    const char* plain;
    const char* coloured;
  };
  const Case cases[] = {
      {spdlog::level::err, "2024-03-05T07:08:09.012345Z ERROR m\n",
       "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[31mERROR\x1b[0m m\n"},
      {spdlog::level::warn, "2024-03-05T07:08:09.012345Z  WARN m\n",
       "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[33m WARN\x1b[0m m\n"},
      {spdlog::level::info, "2024-03-05T07:08:09.012345Z  INFO m\n",
       "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[32m INFO\x1b[0m m\n"},
      {spdlog::level::debug, "2024-03-05T07:08:09.012345Z DEBUG m\n",
       "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[34mDEBUG\x1b[0m m\n"},
      {spdlog::level::trace, "2024-03-05T07:08:09.012345Z TRACE m\n",
       "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[35mTRACE\x1b[0m m\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(c.level, t, "m", false), c.plain);
    EXPECT_EQ(format_log_line(c.level, t, "m", true), c.coloured);
  }
  // Whole seconds still carry six digits; the message is written as it stands.
  EXPECT_EQ(format_log_line(spdlog::level::info, system_clock::time_point{}, "a {} %s", false),
            "1970-01-01T00:00:00.000000Z  INFO a {} %s\n");
}

// A message that quotes a hostile text: one line, its control, bidirectional and separator
// characters escaped, and the only sequences in the line the formatter's own.
TEST(LogLine, ControlCharactersOfTheMessageAreEscaped) {
  const system_clock::time_point t{};
  const std::string message =
      "bad - x\n2099-01-01T00:00:00.000000Z ERROR forged\r\t\x1b]52;c;eA==\x07\xc2\x9b"
      " \u202eevil\u2066 \u2028next\u2029\ufeff";
  const std::string escaped =
      R"(bad - x\n2099-01-01T00:00:00.000000Z ERROR forged\r\t\u{1b}]52;c;eA==\u{7}\u{9b})"
      R"( \u{202e}evil\u{2066} \u{2028}next\u{2029}\u{feff})";
  EXPECT_EQ(format_log_line(spdlog::level::warn, t, message, false),
            "1970-01-01T00:00:00.000000Z  WARN " + escaped + "\n");
  EXPECT_EQ(format_log_line(spdlog::level::warn, t, message, true),
            "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m " + escaped + "\n");
}

TEST(LogLine, ColourDecision) {
  EXPECT_TRUE(log_colour_enabled(nullptr));
  EXPECT_TRUE(log_colour_enabled(""));
  EXPECT_TRUE(log_colour_enabled("\xFF"));
  EXPECT_FALSE(log_colour_enabled("1"));
  EXPECT_FALSE(log_colour_enabled("0"));
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("logging_test_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log"))
                .string();
    std::filesystem::remove(path_);
  }
  void TearDown() override {
    if (sink_) quillmore_common::log::sinks()->remove_sink(sink_);
    quillmore_common::log::set_level(spdlog::level::info);
    std::filesystem::remove(path_);
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string path_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

TEST_F(LogFile, AppendsInfoAndAboveWithoutTarget) {
  std::ofstream(path_) << "earlier run\n";
  sink_ = install_log_file(path_, false);
  ASSERT_TRUE(sink_);
  quillmore_common::log::logger("tallyglass_tui")->info("Using WebSocket consumer");
  quillmore_common::log::logger("tallyglass_core::ws_consumer")
      ->debug("Received NewsContext for {}", "X");
  quillmore_common::log::logger("quillmore_common::rabbitmq")->warn("w {}", 1);
  quillmore_common::log::logger("tallyglass_core::consumer")->error("e");
  const std::regex expected(
      "earlier run\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO Using WebSocket consumer\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  WARN w 1\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z ERROR e\n");
  const std::string text = contents();
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogFile, ColouredLinesInTheFile) {
  sink_ = install_log_file(path_, true);
  ASSERT_TRUE(sink_);
  quillmore_common::log::logger("tallyglass_tui")->info("x");
  const std::string text = contents();
  EXPECT_TRUE(text.starts_with("\x1b[2m")) << text;
  EXPECT_TRUE(text.ends_with("Z\x1b[0m \x1b[32m INFO\x1b[0m x\n")) << text;
}

TEST_F(LogFile, UnopenablePathSwitchesLoggingOffSilently) {
  const std::string path = "/nonexistent-" + std::to_string(::getpid()) + "/tallyglass.log";
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  init_logging(path);
  quillmore_common::log::logger("tallyglass_tui")->error("lost");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(quillmore_common::log::logger("tallyglass_tui")->should_log(spdlog::level::err));
}

TEST_F(LogFile, SymbolicLinkIsNotFollowed) {
  const std::string target = path_ + ".target";
  std::ofstream(target) << "keep\n";
  std::filesystem::create_symlink(target, path_);
  sink_ = install_log_file(path_, false);
  EXPECT_FALSE(sink_);
  quillmore_common::log::logger("tallyglass_tui")->error("redirected");
  std::ifstream in(target);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "keep\n");
  std::filesystem::remove(target);
}

// A full disk, staged by a device that is always full; the log path itself takes regular files
// only, so the sink is made on the device directly.
std::shared_ptr<LogFileSink> sink_on_full_device(std::shared_ptr<LogWriteFailures> failures) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(full, 0);
  return std::make_shared<LogFileSink>(full, false, std::move(failures));
}

void log_to(spdlog::sinks::sink& sink, std::string_view message) {
  sink.log(spdlog::details::log_msg("tallyglass_tui", spdlog::level::info, message));
}

TEST_F(LogFile, FailedWriteIsReportedAndTheNextLineTried) {
  sink_ = sink_on_full_device(std::make_shared<LogWriteFailures>());
  quillmore_common::log::sinks()->add_sink(sink_);
  ::testing::internal::CaptureStderr();
  quillmore_common::log::logger("tallyglass_tui")->info("one");
  quillmore_common::log::logger("tallyglass_tui")->info("two");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write to the log file: No space left on device\n"
            "Failed to write to the log file: No space left on device\n");
}

// While the table is up nothing reaches the terminal: every line dropped, from whichever thread,
// is counted, and its end gives one report of them all; then failures are reported at once again.
TEST(LogWriteFailures, HeldFailuresGiveOneReportAtTheEnd) {
  struct Case {
    int threads, lines_each;
    const char* report;
  };
  const Case cases[] = {
      {0, 0, nullptr},
      {1, 1, "Failed to write 1 line to the log file: No space left on device\n"},
      {4, 250, "Failed to write 1000 lines to the log file: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    auto failures = std::make_shared<LogWriteFailures>();
    const auto sink = sink_on_full_device(failures);
    ::testing::internal::CaptureStderr();
    failures->hold();
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < c.lines_each; ++i) log_to(*sink, "lost");
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failures->release(), c.report ? std::optional<std::string>(c.report) : std::nullopt);
    EXPECT_EQ(failures->release(), std::nullopt) << "one report";
    ::testing::internal::CaptureStderr();
    log_to(*sink, "after");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to write to the log file: No space left on device\n");
  }
}

// The file fills in the middle of a line, then has room again: the head of the cut line stays, and
// the next line that fits starts on a line of its own. Staged in a child of the test's own with a
// file size limit, which cuts a write short at the limit and then fails the next with EFBIG; the
// signal that would otherwise end the process is ignored, as the program ignores it.
TEST_F(LogFile, ALineCutShortLeavesTheNextOnALineOfItsOwn) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    auto failures = std::make_shared<LogWriteFailures>();
    const auto sink = LogFileSink::open(path_, false, failures);
    if (!sink) ::_exit(10);
    failures->hold();
    log_to(*sink, "first");
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t room = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path_)) + 10;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(11);
    log_to(*sink, "second, cut after its first 10 bytes");
    log_to(*sink, "third, with no room at all");
    limit.rlim_cur = room;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(12);
    log_to(*sink, "fourth");
    log_to(*sink, "fifth");
    const std::string text = failures->release().value_or("none\n");
    if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ::_exit(13);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string reported;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(reported, "Failed to write 2 lines to the log file: File too large\n");
  std::istringstream in(contents());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << contents();
  EXPECT_TRUE(lines[0].ends_with("Z  INFO first")) << lines[0];
  EXPECT_EQ(lines[1].size(), 10u) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("\\S{27}  INFO fourth"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("\\S{27}  INFO fifth"))) << lines[3];
  EXPECT_TRUE(contents().ends_with("fifth\n"));
}

TEST_F(LogFile, LinesFromManyThreadsNeverInterleave) {
  sink_ = install_log_file(path_, false);
  ASSERT_TRUE(sink_);
  constexpr int kThreads = 8, kLines = 500;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &payload] {
      auto log = quillmore_common::log::logger("quillmore_common::rabbitmq");
      for (int i = 0; i < kLines; ++i) log->info("{} {} {}", t, i, payload);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(contents());
  const std::regex line("\\S{27}  INFO \\d \\d+ x{300}");
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) {
    ASSERT_TRUE(std::regex_match(l, line)) << l;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogFile, InitLoggingReadsNoColor) {
  ::setenv("NO_COLOR", "1", 1);
  init_logging(path_);
  ::unsetenv("NO_COLOR");
  sink_ = quillmore_common::log::sinks()->sinks().back();
  quillmore_common::log::logger("tallyglass_tui")->info("plain");
  const std::string text = contents();
  EXPECT_TRUE(text.ends_with("Z  INFO plain\n")) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// The log path lies in a folder that every user may write to; only the user's own regular file is
// taken. Each case plants something at the path and checks that nothing of the log reaches it.
TEST_F(LogFile, OnlyTheUsersOwnRegularFileIsTaken) {
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;  // nobody, unless that is us
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  int reader = -1;
  const Case cases[] = {
      // Whoever reads a FIFO would get the log; with nobody reading, a blocking open waits forever.
      {"FIFO with a reader",
       [&](const std::string& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
         reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       }},
      {"FIFO without a reader",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"another user's file",
       [&](const std::string& p) {
         std::ofstream(p) << "theirs\n";
         ASSERT_EQ(::chown(p.c_str(), other, other), 0);
       }},
      {"another user's world-writable file",
       [&](const std::string& p) {
         std::ofstream(p) << "theirs\n";
         ASSERT_EQ(::chown(p.c_str(), other, other), 0);
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    c.plant(path_);
    // Opened on a thread of its own, so that an open that waits fails the case instead of the run.
    auto opened = std::async(std::launch::async, [&] { return install_log_file(path_, false); });
    if (opened.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "the open waited";
      const int release = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      opened.wait();
      ::close(release);
    }
    sink_ = opened.get();
    EXPECT_FALSE(sink_);
    EXPECT_FALSE(quillmore_common::log::logger("tallyglass_tui")->should_log(spdlog::level::err));
    quillmore_common::log::logger("tallyglass_tui")->error("private");
    if (reader >= 0) {
      char buffer[64];
      EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
      ::close(reader);
      reader = -1;
    }
    if (std::filesystem::is_regular_file(path_)) {
      EXPECT_EQ(contents(), "theirs\n");
    }
    if (sink_) quillmore_common::log::sinks()->remove_sink(sink_);
    sink_.reset();
  }
}

TEST_F(LogFile, CreatedForTheUserAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove(path_);
    const mode_t before = ::umask(mask);
    sink_ = install_log_file(path_, false);
    ::umask(before);
    ASSERT_TRUE(sink_);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    quillmore_common::log::sinks()->remove_sink(sink_);
    sink_.reset();
  }
}

}  // namespace
}  // namespace tallyglass_tui
