// What the end-to-end tests share: where the program and the test broker are, a scratch directory
// for configuration files, runs without a terminal with their streams and exit status, the part
// of the shared log file that one run appended, and the program in a terminal with a log file of
// its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tmux_session.hpp"

namespace tallyglass_e2e {

inline std::string program() {
  return TALLYGLASS_PROGRAM;
}

// The test broker: scripts/rabbitmq's port, 5672 unless TALLYGLASS_RABBITMQ_PORT names another.
inline int broker_port() {
  const char* port = std::getenv("TALLYGLASS_RABBITMQ_PORT");
  return port != nullptr && *port != '\0' ? std::atoi(port) : 5672;
}

inline std::string broker_url() {
  return "amqp://guest:guest@127.0.0.1:" + std::to_string(broker_port()) + "/%2f";
}

// Polls `condition` every 50 ms until it holds (true) or `limit` has passed (false).
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tallyglass-e2e-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Captured {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `command` (by /bin/sh) with no terminal: a new session, standard input from /dev/null.
inline Captured run_detached(const std::string& command) {
  ScratchDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  const std::string status = run_command("setsid -w sh -c " + shell_quote(command) +
                                         " </dev/null >" + out + " 2>" + err + "; echo $?");
  return Captured{read_file(out), read_file(err), std::atoi(status.c_str())};
}

// What a run adds to the shared log file: everything after its size at construction.
class LogTail {
 public:
  static constexpr const char* kPath = "/tmp/tallyglass.log";
  LogTail() {
    struct stat st {};
    start_ = ::stat(kPath, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
  std::string appended() const {
    const std::string all = read_file(kPath);
    return all.size() > start_ ? all.substr(start_) : std::string();
  }

 private:
  std::size_t start_ = 0;
};

// A command in a real terminal whose exit status is written to a file by the shell that runs
// it: tmux may take the terminal's end for the program's and then never learn its status.
class Terminal {
 public:
  explicit Terminal(const std::string& command, int width = 110, int height = 60)
      : status_(dir_.file("status")),
        tmux_(command + "; echo $? > " + status_ + ".part && mv " + status_ + ".part " + status_,
              width, height) {}

  TmuxSession& tmux() { return tmux_; }
  std::string screen() const { return tmux_.screen(); }
  std::string history() const { return tmux_.history(); }
  void send_keys(const std::string& keys, bool literal = false) const {
    tmux_.send_keys(keys, literal);
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
    return tmux_.wait_for(text, timeout);
  }
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::string status = read_file(status_);
      if (!status.empty()) return std::atoi(status.c_str());
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  ScratchDir dir_;
  std::string status_;
  TmuxSession tmux_;
};

// The last line of a screen that holds anything, not counting tmux's own note on an ended program.
inline std::string last_text_line(const std::string& screen) {
  std::istringstream in(screen);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.rfind("Pane is dead", 0) == 0) continue;
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  }
  return last;
}

// The program's log file, "/tmp/tallyglass.log". Where the system allows it, a file of the
// run's own is bound over that path in a mount namespace of the program's own, so that other
// programs on the machine (other checkouts' test runs) neither add to what the run reads nor get
// its lines; otherwise the shared file, from its size at the start.
class ProgramLog {
 public:
  explicit ProgramLog(const std::string& own) : own_(own) {
    std::ofstream(own_, std::ios::app);
    std::ofstream(LogTail::kPath, std::ios::app);  // a bind mount needs its target
    if (run_command("unshare -m sh -c " + shell_quote(bind()) + " 2>/dev/null && echo bound") !=
        "bound\n")
      own_.clear();
  }
  // The command that runs `script` (by /bin/sh) with this log.
  std::string run(const std::string& script) const {
    return own_.empty() ? "sh -c " + shell_quote(script)
                        : "unshare -m sh -c " + shell_quote(bind() + " && " + script);
  }
  std::string appended() const { return own_.empty() ? shared_.appended() : read_file(own_); }

 private:
  std::string bind() const { return "mount --bind " + own_ + " " + LogTail::kPath; }
  std::string own_;
  LogTail shared_;
};

// The program under a shell that first writes its pid (the shell execs it), in a real terminal.
// With a gate, it starts only once the gate file exists.
struct Program {
  ScratchDir dir;
  ProgramLog log{dir.file("tallyglass.log")};
  std::unique_ptr<Terminal> term;
  int pid = 0;

  Program(const std::string& config_text, int height = 60, bool gated = false) {
    const std::string config = dir.write("drill.toml", config_text);
    std::string script;
    if (gated) script = "while [ ! -e " + dir.file("go") + " ]; do sleep 0.05; done; ";
    script += "echo $$ >" + dir.file("pid") + ".part && mv " + dir.file("pid") + ".part " +
              dir.file("pid") + " && exec " + program() + " -c " + shell_quote(config);
    term = std::make_unique<Terminal>(log.run(script), 110, height);
  }
  void open_gate() { dir.write("go", ""); }
  bool started() {
    eventually([&] { return !read_file(dir.file("pid")).empty(); }, std::chrono::seconds(30));
    pid = std::atoi(read_file(dir.file("pid")).c_str());
    return pid > 0;
  }
  // Quits with q: a clean stop within a generous time, the stop line last.
  void quit() {
    term->send_keys("q");
    EXPECT_EQ(term->wait_exit(std::chrono::seconds(30)), std::optional<int>(0)) << term->screen();
    EXPECT_EQ(last_text_line(term->screen()), "Tallyglass stopped") << term->screen();
  }
};

}  // namespace tallyglass_e2e
