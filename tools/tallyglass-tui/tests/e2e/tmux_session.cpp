/*
 * Drives a tmux server of its own per session through shell commands: every call builds a "tmux -L
 * <socket> ..." line, runs it with popen and returns what it printed. The constructor starts the
 * server with a placeholder window, sets its options, starts the program in window main:1 and
 * removes the placeholder, so every later query targets main:1. The destructor kills the whole
 * server, and wait_for and wait_exit poll every 50 ms until their deadline.
 */
#include "tmux_session.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tallyglass_e2e {

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The exit status from pclose is dropped, so a failed tmux call gives only its output, usually
  // empty because stderr goes to /dev/null.
  pclose(pipe);
  return out;
}

// Each quote inside becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

TmuxSession::TmuxSession(const std::string& command, int width, int height,
                         const ServerStart& server_start) {
  static std::atomic<int> counter{0};
  // The pid keeps parallel test processes apart; the counter keeps sessions within one process
  // apart.
  socket_ = "tallyglass-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // remain-on-exit must hold before the program can end, so it is set on the server first. The
  // first command starts the server, which stays where that command ran.
  const std::string start = "tmux -L " + socket_ + " new-session -d -s main -x " +
                            std::to_string(width) + " -y " + std::to_string(height) +
                            " 'sleep 3600'";
  // The sleeping window 0 keeps the server alive while the options are set before window 1 starts
  // the program.
  run_command((server_start ? server_start(start) : start) + " 2>/dev/null");
  tmux("set-option -g remain-on-exit on");
  tmux("set-option -g history-limit 10000");
  tmux("new-window -d -t main:1 " + shell_quote(command));
  tmux("kill-window -t main:0");
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
}

std::string TmuxSession::tmux(const std::string& args) const {
  return run_command("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

std::string TmuxSession::screen() const {
  return tmux("capture-pane -p -t main:1");
}

std::string TmuxSession::history() const {
  return tmux("capture-pane -p -S - -t main:1");
}

long TmuxSession::history_size() const {
  // atol gives 0 when the output is empty.
  return std::atol(tmux("display-message -p -t main:1 '#{history_size}'").c_str());
}

void TmuxSession::resize(int width, int height) const {
  tmux("resize-window -t main:1 -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void TmuxSession::send_keys(const std::string& keys, bool literal) const {
  tmux(std::string("send-keys -t main:1 ") + (literal ? "-l " : "") + shell_quote(keys));
}

void TmuxSession::pipe_output(const std::string& path) const {
  // Quoted twice: the inner quotes protect the path in the command tmux runs, the outer ones the
  // whole command in the popen shell.
  tmux("pipe-pane -t main:1 " + shell_quote("cat >>" + shell_quote(path)));
}

void TmuxSession::close_terminal() const {
  tmux("kill-window -t main:1");
}

bool TmuxSession::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, so text that appeared during the final sleep still counts.
  return screen().find(text) != std::string::npos;
}

std::optional<int> TmuxSession::wait_exit(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // A program ended by a signal has no status; it counts as 128 + the signal, as in a shell.
    std::string state =
        tmux("display-message -p -t main:1 '#{pane_dead} #{pane_dead_status} #{pane_dead_signal}'");
    if (state.rfind("1 ", 0) == 0) {
      // "STATUS SIGNAL": tmux may see the terminal close before it has reaped the program, and
      // then knows neither yet.
      int status = 0, signal = 0;
      // "1 0" gives status 0; "1  15" has no status and gives 128 + 15 = 143; "1  " is neither, so
      // polling goes on.
      if (std::sscanf(state.c_str(), "1 %d", &status) == 1 && state[2] != ' ') return status;
      if (std::sscanf(state.c_str(), "1  %d", &signal) == 1) return 128 + signal;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

}  // namespace tallyglass_e2e
