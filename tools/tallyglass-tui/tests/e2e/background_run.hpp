// The program in tmux as a background child of the pane's shell, which records its exit status
// and then the terminal's settings; and a reading of those settings.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "e2e_support.hpp"

namespace tallyglass_e2e {

// A configuration with a small table, no bell and `source`, the table that names the alert source.
inline std::string write_run_config(const ScratchDir& dir, const std::string& source) {
  return dir.write("run.toml",
                   "[agent]\n[display]\ndisplay_lines = 3\naudio_alerts = false\n" + source);
}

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
    config = write_run_config(dir, source);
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
    EXPECT_TRUE(eventually([&] { return (pid = std::atoi(read_file(pid_file).c_str())) > 0; },
                           std::chrono::seconds(10)));
  }

  std::string stty() const { return read_file(dir.file("stty")); }
};

// `stty -a` lists a flag that is off with a leading "-".
inline bool flag_on(const std::string& stty, const std::string& flag) {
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

}  // namespace tallyglass_e2e
