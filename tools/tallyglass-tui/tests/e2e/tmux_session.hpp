// A program running in a real terminal: a detached tmux session on a tmux server of its own, whose
// screen can be read and into which keys can be typed. The pane stays after the program ends, so
// its last screen and its exit status can still be read.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tallyglass_e2e {

class TmuxSession {
 public:
  // Turns the shell command that starts the tmux server into the one to run, for a server (and so
  // every program in its terminal) with surroundings of its own.
  using ServerStart = std::function<std::string(const std::string&)>;

  // Starts `command` (run by tmux's default shell) in a terminal of the given size.
  explicit TmuxSession(const std::string& command, int width = 110, int height = 60,
                       const ServerStart& server_start = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The visible screen, one line per row, trailing blanks trimmed.
  std::string screen() const;
  // Everything the pane holds, scroll-back included.
  std::string history() const;
  // How many lines the scroll-back holds.
  long history_size() const;
  // Resizes the terminal, as a terminal emulator's window does: the program gets SIGWINCH.
  void resize(int width, int height) const;
  // Types keys as tmux send-keys names them ("q", "Escape", "C-c"); literal when `literal`.
  void send_keys(const std::string& keys, bool literal = false) const;
  // Waits until the screen contains `text`; false when it did not within `timeout`.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits for the program to end; its exit status, or none when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Appends every byte the program writes to the terminal from now on to `path`.
  void pipe_output(const std::string& path) const;
  // Closes the terminal as a terminal emulator does when its window goes: the program's side of
  // it hangs up, and its session leader gets SIGHUP.
  void close_terminal() const;

 private:
  std::string tmux(const std::string& args) const;
  std::string socket_;
};

// Runs a shell command and gives what it wrote on standard output.
std::string run_command(const std::string& command);

// Quotes a text for /bin/sh.
std::string shell_quote(const std::string& text);

}  // namespace tallyglass_e2e
