// scripts/demo in a real terminal, run against the programs of this build, with a broker of its own
// on a port of 5710-5719. However a run ends (Ctrl+C while its broker starts, the terminal closed
// or its shell hung up while the table shows, a broker that was there before, a port that another
// program holds), nothing of the run is left: no process that carries its mark in the environment,
// no listener on its ports, no temporary file. What it did not start it leaves running. The same
// holds for scripts/rabbitmq, which starts the demo's broker, when brokers' runs overlap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "tmux_session.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

const std::string kSource = TALLYGLASS_SOURCE_DIR;

bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// The broker's ports: AMQP, amqps (+1000), its epmd (+10000) and the node's distribution listener
// (+20000).
bool any_broker_port_listening(int port) {
  return listening(port) || listening(port + 1000) || listening(port + 10000) ||
         listening(port + 20000);
}

std::string broker_env(int port) {
  return "TALLYGLASS_RABBITMQ_PORT=" + std::to_string(port);
}

// The demo's temporary files are named after it in /tmp; its publisher's log is meant to stay.
std::set<std::string> demo_temporary_files() {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tallyglass-demo", 0) == 0 && name != "tallyglass-demo-publisher.log")
      out.insert(name);
  }
  return out;
}

// The pids of every process whose environment carries TALLYGLASS_DEMO_TEST_MARK=`mark`, as `proc`
// (a /proc) lists them, in the order of their pids: what a run started, wherever it went (the
// broker detaches from the terminal and the session).
std::vector<int> marked_processes(const std::string& mark, const std::string& proc = "/proc") {
  std::vector<int> out;
  const std::string needle = "TALLYGLASS_DEMO_TEST_MARK=" + mark;
  for (const auto& entry : fs::directory_iterator(proc)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = read_file(entry.path().string() + "/environ");
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = environ.find('\0', at);
      if (environ.compare(at, (end == std::string::npos ? environ.size() : end) - at, needle) ==
          0) {
        out.push_back(std::stoi(name));
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The parent of `pid` in `proc`, 0 when it is unknown.
int parent_of(int pid, const std::string& proc) {
  std::istringstream status(read_file(proc + "/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("PPid:", 0) == 0) return std::atoi(line.c_str() + 5);
  return 0;
}

// The demo's own shell among the processes marked with `mark`: the one whose parent (the
// terminal's shell) carries no mark. The publisher's subshell has the same command line until it
// starts the publisher, and once pids have wrapped its pid can be the lower one.
int demo_shell(const std::string& mark, const std::string& proc = "/proc") {
  const std::vector<int> marked = marked_processes(mark, proc);
  for (const int pid : marked) {
    const std::string cmdline = read_file(proc + "/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find("scripts/demo") == std::string::npos) continue;
    if (std::find(marked.begin(), marked.end(), parent_of(pid, proc)) == marked.end()) return pid;
  }
  return 0;
}

// Each of `pids` with the start of its command line, a line each.
std::string listed(const std::vector<int>& pids) {
  std::string out;
  for (const int pid : pids)
    out += std::to_string(pid) + ": " +
           read_file("/proc/" + std::to_string(pid) + "/cmdline").substr(0, 120) + "\n";
  return out;
}

// One run of the demo in a terminal of its own. Every process it starts inherits a mark in its
// environment, which is how the test finds what remains of the run, however it was started (the
// broker detaches from the terminal).
class DemoRun {
 public:
  // Typed into an interactive shell, as a user runs it: the demo is a job of its own, and a
  // closed terminal reaches it through that shell, which passes the hang-up on to its jobs.
  explicit DemoRun(int port)
      : port_(port),
        mark_(std::to_string(::getpid()) + "-" + std::to_string(counter_++)),
        before_(demo_temporary_files()) {
    // The program's log goes to a file of the run's own, out of the other tests' way.
    tmux_ =
        std::make_unique<TmuxSession>("exec env PS1='$ ' bash --norc --noprofile -i", 110, 40,
                                      [this](const std::string& start) { return log_.run(start); });
    const std::string command = "env TALLYGLASS_DEMO_TEST_MARK=" + mark_ + " " + broker_env(port) +
                                " TALLYGLASS_BUILD_DIR=" + shell_quote(TALLYGLASS_BUILD_DIR) +
                                " TALLYGLASS_BUILD_TYPE=" + TALLYGLASS_BUILD_TYPE +
                                " TALLYGLASS_DEMO_INTERVAL_MS=200 " +
                                shell_quote(kSource + "/scripts/demo") + "; echo demo ended: $?";
    tmux_->send_keys(command, /*literal=*/true);
    tmux_->send_keys("Enter");
  }

  TmuxSession& term() { return *tmux_; }

  // The demo's exit status as the shell reports it, once it has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) const {
    std::optional<int> status;
    eventually(
        [&] {
          // The first one is the typed command line itself.
          const std::string text = tmux_->history();
          for (std::size_t at = text.find("demo ended: "); at != std::string::npos;
               at = text.find("demo ended: ", at + 1)) {
            if (!std::isdigit(static_cast<unsigned char>(text[at + 12]))) continue;
            status = std::atoi(text.c_str() + at + 12);
            return true;
          }
          return false;
        },
        limit);
    return status;
  }

  // The pids of every process that carries this run's mark.
  std::vector<int> processes() const { return marked_processes(mark_); }

  // Whether one of the run's processes has `name` in its command line.
  bool runs(const std::string& name) const {
    for (const int pid : processes())
      if (read_file("/proc/" + std::to_string(pid) + "/cmdline").find(name) != std::string::npos)
        return true;
    return false;
  }

  // The demo's own shell.
  int script_pid() const { return demo_shell(mark_); }

  // Everything the run started has ended: no marked process, no listener on the broker's ports,
  // no new temporary file. Waits up to `limit` for it and says how long it took.
  void expect_all_gone(std::chrono::seconds limit, bool broker_ours = true) {
    const auto start = std::chrono::steady_clock::now();
    const bool gone = eventually(
        [&] { return processes().empty() && (!broker_ours || !any_broker_port_listening(port_)); },
        limit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(gone) << "still running:\n" << listed(processes()) << tmux_->history();
    if (broker_ours) {
      EXPECT_FALSE(any_broker_port_listening(port_));
    }
    EXPECT_EQ(demo_temporary_files(), before_);
    std::printf("demo run ended everything within %lld ms\n", static_cast<long long>(took.count()));
  }

 private:
  static inline std::atomic<int> counter_{0};
  int port_;
  std::string mark_;
  std::set<std::string> before_;
  ScratchDir dir_;
  ProgramLog log_{dir_.file("tallyglass.log")};
  std::unique_ptr<TmuxSession> tmux_;
};

constexpr const char* kStarting = "demo: starting a RabbitMQ";
constexpr const char* kTable = " alerts (";

TEST(DemoScript, CtrlCWhileTheBrokerStartsEndsEverything) {
  // Just after the start began, and once the node's own process runs (it then boots for seconds
  // before it listens): a fixed delay would find the broker up on a quiet machine.
  for (const bool node_running : {false, true}) {
    SCOPED_TRACE(node_running ? "Ctrl+C while the node boots" : "Ctrl+C just after the start");
    const int port = 5710;
    ASSERT_FALSE(any_broker_port_listening(port));
    DemoRun run(port);
    ASSERT_TRUE(run.term().wait_for(kStarting, 60s)) << run.term().history();
    if (node_running) {
      ASSERT_TRUE(eventually([&] { return run.runs("beam.smp"); }, 60s)) << run.term().history();
    } else {
      std::this_thread::sleep_for(200ms);
    }
    run.term().send_keys("C-c");
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(130)) << run.term().history();
    EXPECT_EQ(run.term().history().find(kTable), std::string::npos) << "the program never ran";
    run.expect_all_gone(30s);
  }
}

TEST(DemoScript, ClosingTheTerminalOrHangingUpItsShellEndsEverything) {
  for (const bool whole_terminal : {true, false}) {
    SCOPED_TRACE(whole_terminal ? "terminal closed" : "SIGHUP to the demo's shell alone");
    const int port = 5711;
    ASSERT_FALSE(any_broker_port_listening(port));
    DemoRun run(port);
    ASSERT_TRUE(run.term().wait_for(kTable, 90s)) << run.term().history();
    if (whole_terminal) {
      run.term().close_terminal();
    } else {
      const int pid = run.script_pid();
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGHUP), 0);
    }
    run.expect_all_gone(30s);
  }
}

// A /proc with the demo's processes, before and after pids have wrapped: then the publisher's
// subshell, which runs the script until it starts the publisher, has the lower pid.
TEST(DemoScript, ItsShellIsFoundWhateverTheOrderOfThePids) {
  for (const int subshell : {32702, 310}) {
    SCOPED_TRACE("the publisher's subshell has pid " + std::to_string(subshell));
    const ScratchDir proc;
    const auto process = [&](int pid, int parent, const std::string& cmdline, bool marked) {
      const std::string at = std::to_string(pid);
      fs::create_directory(proc.file(at));
      proc.write(at + "/cmdline", cmdline);
      proc.write(at + "/status",
                 "Name:\tbash\nPid:\t" + at + "\nPPid:\t" + std::to_string(parent) + "\n");
      proc.write(at + "/environ", "HOME=/root\0"s + (marked ? "TALLYGLASS_DEMO_TEST_MARK=m" : "") +
                                      "\0TERM=tmux\0"s);
    };
    const std::string script = "bash\0"s + kSource + "/scripts/demo\0"s;
    process(32700, 32600, "bash\0--norc\0-i\0"s, false);  // the terminal's shell
    process(32701, 32700, script, true);                  // the demo's shell
    process(subshell, 32701, script, true);
    process(320, 1, "/usr/lib/erlang/erts/bin/beam.smp\0"s, true);  // the broker, detached
    process(330, 32701, "tallyglass\0"s, true);
    EXPECT_EQ(demo_shell("m", proc.file("")), 32701);
  }
}

TEST(DemoScript, UsesABrokerThatRunsAlreadyAndLeavesItRunning) {
  const int port = 5712;
  ASSERT_FALSE(any_broker_port_listening(port));
  const std::string rabbitmq = broker_env(port) + " " + shell_quote(kSource + "/scripts/rabbitmq");
  ASSERT_EQ(std::system((rabbitmq + " start").c_str()), 0);
  {
    DemoRun run(port);
    ASSERT_TRUE(run.term().wait_for(kTable, 60s)) << run.term().history();
    EXPECT_NE(run.term().history().find("demo: using the RabbitMQ already running on 127.0.0.1:" +
                                        std::to_string(port)),
              std::string::npos)
        << run.term().history();
    EXPECT_EQ(run.term().history().find(kStarting), std::string::npos) << run.term().history();
    run.term().send_keys("C-c");
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << run.term().history();
    run.expect_all_gone(30s, /*broker_ours=*/false);
    EXPECT_TRUE(listening(port)) << "the broker it found stays";
  }
  EXPECT_EQ(std::system((rabbitmq + " stop").c_str()), 0);
  EXPECT_FALSE(any_broker_port_listening(port));
}

TEST(DemoScript, APortHeldByAnotherProgramIsReportedBeforeAnyBrokerStarts) {
  const int port = 5713;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  {
    DemoRun run(port);
    // Within seconds: nothing is started, so nothing is waited for.
    EXPECT_TRUE(run.term().wait_for("in use", 15s)) << run.term().history();
    EXPECT_NE(run.term().history().find("TALLYGLASS_RABBITMQ_PORT"), std::string::npos)
        << run.term().history();
    EXPECT_EQ(run.wait_exit(15s), std::optional<int>(1)) << run.term().history();
    EXPECT_EQ(run.term().history().find(kStarting), std::string::npos) << run.term().history();
    run.expect_all_gone(10s, /*broker_ours=*/false);
  }
  ::close(fd);
  EXPECT_FALSE(any_broker_port_listening(port));
}

// Where the machine allows it (as root), a network of the test's own, held open by a process that
// waits in it: there no other broker's epmd answers, as on a machine where a test's brokers are the
// only ones. Elsewhere the machine's own.
class TestNetwork {
 public:
  TestNetwork() {
    if (::geteuid() != 0) return;
    holder_ = std::atoi(run_command("unshare -n sh -c 'ip link set lo up && exec sleep 600' "
                                    "</dev/null >/dev/null 2>&1 & echo $!")
                            .c_str());
    const auto waits = [&] {
      return read_file("/proc/" + std::to_string(holder_) + "/cmdline").rfind("sleep", 0) == 0;
    };
    if (holder_ > 0 && !eventually(waits, 10s)) {
      ::kill(holder_, SIGKILL);
      holder_ = 0;
    }
  }
  ~TestNetwork() {
    if (holder_ > 0) ::kill(holder_, SIGKILL);
  }
  // The exit status of `script` (by /bin/sh) run in this network.
  int run(const std::string& script) const {
    const std::string enter = holder_ > 0 ? "nsenter -t " + std::to_string(holder_) + " -n " : "";
    const int status = std::system((enter + "sh -c " + shell_quote(script)).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int holder_ = 0;
};

// A broker of scripts/rabbitmq in `net`, with a folder of its own and this run's `mark`; stopped
// however the test ends, so that nothing of it outlives a failed run.
class MarkedBroker {
 public:
  MarkedBroker(const TestNetwork& net, int port, std::string mark)
      : net_(net), port_(port), mark_(std::move(mark)) {}
  ~MarkedBroker() { script("stop"); }
  int script(const std::string& args) const {
    return net_.run("env TALLYGLASS_DEMO_TEST_MARK=" + mark_ + " " + broker_env(port_) +
                    " TALLYGLASS_RABBITMQ_DIR=" + shell_quote(dir_.file("broker")) + " " +
                    shell_quote(kSource + "/scripts/rabbitmq") + " " + args + " >/dev/null 2>&1");
  }
  // Whether nothing that it started still runs, within `limit`.
  bool all_gone(std::chrono::seconds limit) const {
    return eventually([&] { return marked_processes(mark_).empty(); }, limit);
  }
  std::string left() const { return listed(marked_processes(mark_)); }

 private:
  ScratchDir dir_;
  const TestNetwork& net_;
  int port_;
  std::string mark_;
};

// Two brokers whose runs overlap, as the demo's does when the test broker restarts meanwhile: each
// stop ends what that broker started, its epmd included, and leaves the other broker working.
TEST(BrokerScript, BrokersWhoseRunsOverlapEachStopWhatTheyStarted) {
  const TestNetwork net;
  const MarkedBroker first(net, 5714, std::to_string(::getpid()) + "-first");
  const MarkedBroker second(net, 5715, std::to_string(::getpid()) + "-second");
  ASSERT_EQ(first.script("start"), 0);
  ASSERT_EQ(second.script("start"), 0);

  EXPECT_EQ(first.script("stop"), 0);
  EXPECT_TRUE(first.all_gone(30s)) << "left by the first broker:\n" << first.left();
  EXPECT_EQ(second.script("ctl status"), 0) << "the second one works";

  EXPECT_EQ(second.script("stop"), 0);
  EXPECT_TRUE(second.all_gone(30s)) << "left by the second broker:\n" << second.left();
}

// Calls into a node get through when it is slow to answer them, as one short of CPU is (a test
// run on two busy cores): its cookie server held for 8 s holds a handshake as long. And when
// another call into it is under way, as two checkouts' tests make them.
TEST(BrokerScript, CallsGetThroughASlowNodeAndBesideEachOther) {
  const TestNetwork net;
  const MarkedBroker broker(net, 5716, std::to_string(::getpid()) + "-calls");
  ASSERT_EQ(broker.script("start"), 0);
  const ScratchDir dir;
  const auto call = [&](const std::string& name, const std::string& expressions) {
    return broker.script("call <" + shell_quote(dir.write(name, expressions)));
  };
  ASSERT_EQ(call("hold.erl", "sys:suspend(auth), timer:apply_after(8000, sys, resume, [auth]).\n"),
            0);
  EXPECT_EQ(call("slow.erl", "ok.\n"), 0) << "a node slow to answer";

  int first = -1;
  std::thread underway([&] { first = call("long.erl", "timer:sleep(1000), ok.\n"); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(call("beside.erl", "ok.\n"), 0) << "beside another call";
  underway.join();
  EXPECT_EQ(first, 0);
}

}  // namespace
}  // namespace tallyglass_e2e
