// tallyglass-job-runner STATE_DIR PROGRAM [ARGUMENT...]: runs PROGRAM as a job-control shell runs
// a foreground job, and repairs nothing, unlike bash or zsh, which put their own terminal settings
// back after a job stops or ends and so hide what the job left behind. Its standard input must be
// the terminal, of which it is in the foreground.
//
// The job gets a process group of its own and the terminal's foreground. When it stops, the runner
// takes the terminal back and touches nothing else. STATE_DIR receives `tty` (the terminal's
// name), `pid` (the job's) and `events`, one line each: "stopped SIGNAL", then "exited STATUS" or
// "killed SIGNAL". A command written to STATE_DIR/command (made whole, by a rename) is carried out
// and removed: "fg" makes the job the foreground again and continues it, "bg" continues it in the
// background, "front" makes it the foreground and leaves it stopped (whoever continues it then
// continues it in the foreground). The runner ends with the job's exit status, or 128 + the signal
// that ended it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

void append(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << '\n';
}

void write_whole(const std::string& path, const std::string& text) {
  std::ofstream(path + ".part") << text << '\n';
  std::rename((path + ".part").c_str(), path.c_str());
}

// The command waiting in `path`, removed; empty when there is none.
std::string take_command(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string command;
  std::getline(in, command);
  std::remove(path.c_str());
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !::isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "usage: %s STATE_DIR PROGRAM [ARGUMENT...] (on a terminal)\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int tty = STDIN_FILENO;
  // As a shell does: handing the terminal over from outside its foreground must not stop it.
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTSTP, SIG_IGN);
  write_whole(dir + "/tty", ::ttyname(tty));

  const pid_t job = ::fork();
  if (job < 0) return 1;
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(tty, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
    ::signal(SIGTTIN, SIG_DFL);
    ::signal(SIGTSTP, SIG_DFL);
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  ::setpgid(job, job);  // both sides, whichever runs first
  ::tcsetpgrp(tty, job);
  write_whole(dir + "/pid", std::to_string(job));

  const std::string events = dir + "/events";
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(job, &status, WUNTRACED | WNOHANG);
    if (got == job && WIFSTOPPED(status)) {
      ::tcsetpgrp(tty, ::getpgrp());
      append(events, "stopped " + std::to_string(WSTOPSIG(status)));
    } else if (got == job && WIFEXITED(status)) {
      ::tcsetpgrp(tty, ::getpgrp());
      append(events, "exited " + std::to_string(WEXITSTATUS(status)));
      return WEXITSTATUS(status);
    } else if (got == job && WIFSIGNALED(status)) {
      ::tcsetpgrp(tty, ::getpgrp());
      append(events, "killed " + std::to_string(WTERMSIG(status)));
      return 128 + WTERMSIG(status);
    } else if (got < 0) {
      return 1;
    }
    const std::string command = take_command(dir + "/command");
    if (command == "fg") {
      ::tcsetpgrp(tty, job);
      ::killpg(job, SIGCONT);
    } else if (command == "bg") {
      ::killpg(job, SIGCONT);
    } else if (command == "front") {
      ::tcsetpgrp(tty, job);
      write_whole(dir + "/front", "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
