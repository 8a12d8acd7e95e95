// Args: the parsed command line. Seven options, four of them falling back to an environment
// variable (one set to the empty text counts as set), plus -h/--help and -V/--version.
// parse_command_line does the work without touching the process, so it can be tested; Args::parse
// applies its outcome: print and exit for help, version and every wrong command line (status 2).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tallyglass_tui {

struct Args {
  std::string config;
  std::optional<std::string> rabbitmq_url;
  std::optional<std::string> websocket_url;
  std::optional<std::string> api_key;
  std::optional<std::string> tier;  // interpreted later; kept as given
  std::optional<std::uint64_t> lines;
  bool standard = false;

  // The command definition: options, value names, defaults, environment variables, help texts.
  static std::unique_ptr<CLI::App> command();

  // Parses the process's arguments and environment; ends the process for help, the version or a
  // wrong command line.
  static Args parse(int argc, const char* const* argv);
};

// What the process does instead of running: the text, where it goes, the exit status.
struct CommandLineExit {
  enum class Stream { Stdout, Stderr };
  std::string text;
  Stream stream;
  int status;
};

// Looks up an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> process_env(const std::string& name);

// `arguments` excludes the program name.
std::expected<Args, CommandLineExit> parse_command_line(const std::vector<std::string>& arguments,
                                                        const EnvLookup& env = process_env);

}  // namespace tallyglass_tui
