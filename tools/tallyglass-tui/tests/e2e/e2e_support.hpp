// What the end-to-end tests share: where the program and the test broker are, a scratch directory
// for configuration files, the program's log file as one run wrote it, runs without a terminal
// with their streams, exit status and log, and the program in a terminal with a log of its own.
#pragma once

#include <fcntl.h>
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
#include <vector>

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

// scripts/rabbitmq ctl ARGS against the test broker; whether it succeeded.
inline bool rabbitmqctl(const std::string& args) {
  return run_command(std::string(TALLYGLASS_SOURCE_DIR) + "/scripts/rabbitmq ctl " + args +
                     " >/dev/null 2>&1 && echo ok") == "ok\n";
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

// A file bound over a path for one command: the command sees the file there, nobody else does.
struct Bind {
  std::string file;
  std::string over;
};

// The command that runs `script` (by /bin/sh) with each file bound over its path, in a mount
// namespace of the command's own: as root a plain one; otherwise inside a user namespace that maps
// the user to itself, whose capabilities are dropped again before `script` runs, so that the
// program under test runs with the user's own rights. It fails (status 1, a message on the
// standard error stream) where the machine allows neither.
inline std::string with_binds(const std::vector<Bind>& binds, const std::string& script) {
  std::string mounts;
  for (const Bind& bind : binds)
    mounts += "mount --bind " + shell_quote(bind.file) + " " + shell_quote(bind.over) + " && ";
  if (::geteuid() == 0)
    return "unshare -m sh -c " + shell_quote(mounts + "exec sh -c " + shell_quote(script));
  return "unshare --map-current-user --keep-caps -m sh -c " +
         shell_quote(mounts + "exec setpriv --inh-caps=-all --ambient-caps=-all sh -c " +
                     shell_quote(script));
}

// Whether with_binds works on this machine; tried once.
inline bool binds_allowed() {
  static const bool allowed = [] {
    char pattern[] = "/tmp/tallyglass-e2e-bind-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return false;
    ::close(fd);
    const bool bound = run_command(with_binds({{pattern, pattern}}, "true") +
                                   " 2>/dev/null && echo bound") == "bound\n";
    ::unlink(pattern);
    return bound;
  }();
  return allowed;
}

// The program's log file, "/tmp/tallyglass.log", as one run of it sees it. The path is fixed and
// shared by every program on the machine, so a test that read it there would also read the lines
// of other runs (another checkout's tests, a trader's own tallyglass) and could miss its own among
// them. Each run therefore gets a file of its own, bound over that path for the run alone
// (with_binds); the program opens the path as it always does. Only that file is bound: the rest of
// /tmp (the test's configurations and FIFOs) and the loopback peers stay as the test made them.
// Where the machine allows no mount namespace, the run writes the shared file, and the log is what
// that gained after this was made; for that case the e2e tests keep their `logfile` lock.
class ProgramLog {
 public:
  static constexpr const char* kPath = "/tmp/tallyglass.log";

  // `own`: the file bound over the path for the run (a FIFO or another odd file as a test stages
  // it, or a new one: a missing file is created empty, mode 0600, as the program would).
  explicit ProgramLog(std::string own) : own_(std::move(own)) {
    if (!binds_allowed()) {
      own_.clear();
      struct stat st {};
      shared_start_ = ::stat(kPath, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
      return;
    }
    for (const std::string& path : {own_, std::string(kPath)}) {  // a bind needs its target too
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
  }
  // Whether the run has a log file of its own.
  bool own() const { return !own_.empty(); }
  // The command that runs `script` (by /bin/sh) with this log.
  std::string run(const std::string& script) const {
    return own() ? with_binds({{own_, kPath}}, script) : "sh -c " + shell_quote(script);
  }
  // What the run has logged so far.
  std::string appended() const {
    if (own()) {
      struct stat st {};
      return ::stat(own_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_file(own_) : "";
    }
    const std::string all = read_file(kPath);
    return all.size() > shared_start_ ? all.substr(shared_start_) : std::string();
  }

 private:
  std::string own_;
  std::size_t shared_start_ = 0;
};

struct Captured {
  std::string out;
  std::string err;
  int status = -1;
  std::string log;  // what the run wrote to its log file
};

// Runs `command` (by /bin/sh) with no terminal: a new session, standard input from /dev/null, and
// `log` as its log file.
inline Captured run_detached(const std::string& command, const ProgramLog& log) {
  ScratchDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  const std::string status = run_command("setsid -w " + log.run(command) + " </dev/null >" + out +
                                         " 2>" + err + "; echo $?");
  return Captured{read_file(out), read_file(err), std::atoi(status.c_str()), log.appended()};
}

// The same with a log file of the run's own.
inline Captured run_detached(const std::string& command) {
  ScratchDir dir;
  return run_detached(command, ProgramLog(dir.file("tallyglass.log")));
}

// A command in a real terminal whose exit status is written to a file by the shell that runs it:
// tmux may take the terminal's end for the program's and then never learn its status. The tmux
// server runs with the command's log file of its own (ProgramLog), so the command is started as
// tmux starts any, by its default shell.
class Terminal {
 public:
  explicit Terminal(const std::string& command, int width = 110, int height = 60)
      : status_(dir_.file("status")),
        log_(dir_.file("tallyglass.log")),
        tmux_(command + "; echo $? > " + status_ + ".part && mv " + status_ + ".part " + status_,
              width, height, [this](const std::string& start) { return log_.run(start); }) {}

  const ProgramLog& log() const { return log_; }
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
  ProgramLog log_;
  TmuxSession tmux_;
};

// The lines of a screen that hold anything, not counting tmux's own note on an ended program.
inline std::vector<std::string> text_lines(const std::string& screen) {
  std::istringstream in(screen);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pane is dead", 0) == 0) continue;
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
  }
  return lines;
}

inline std::string last_text_line(const std::string& screen) {
  const std::vector<std::string> lines = text_lines(screen);
  return lines.empty() ? std::string() : lines.back();
}

inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// The program under a shell that first writes its pid (the shell execs it), in a real terminal.
// With a gate, it starts only once the gate file exists.
struct Program {
  ScratchDir dir;
  std::unique_ptr<Terminal> term;
  const ProgramLog& log;
  int pid = 0;

  Program(const std::string& config_text, int height = 60, bool gated = false)
      : term(std::make_unique<Terminal>(command(config_text, gated), 110, height)),
        log(term->log()) {}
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

 private:
  // A shell of its own, so that the terminal's shell is left to record the exit status.
  std::string command(const std::string& config_text, bool gated) const {
    const std::string config = dir.write("drill.toml", config_text);
    std::string script;
    if (gated) script = "while [ ! -e " + dir.file("go") + " ]; do sleep 0.05; done; ";
    script += "echo $$ >" + dir.file("pid") + ".part && mv " + dir.file("pid") + ".part " +
              dir.file("pid") + " && exec " + program() + " -c " + shell_quote(config);
    return "sh -c " + shell_quote(script);
  }
};

}  // namespace tallyglass_e2e
