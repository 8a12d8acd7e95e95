#include "command_line/args.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {
namespace {

constexpr const char* kVersionLine = "tallyglass 0.1.0";

// The four options that fall back to the environment, by their long names.
const char* const kEnvOptions[] = {"--config", "--rabbitmq-url", "--websocket-url", "--api-key"};

struct EnvOption {
  std::string name;  // long name
  CLI::Option* option;
  std::string envname;
};

// CLI11 skips environment variables that are set to the empty text, and reads the process
// environment directly; both are wrong here, so the variables are resolved by hand. The names stay
// in the definition for the help text and are lifted off only while parsing.
class EnvNamesLifted {
 public:
  explicit EnvNamesLifted(CLI::App& app) {
    for (const char* name : kEnvOptions) {
      CLI::Option* opt = app.get_option(name);
      saved_.push_back({name, opt, opt->get_envname()});
      opt->envname("");
    }
  }
  ~EnvNamesLifted() {
    for (auto& saved : saved_) saved.option->envname(saved.envname);
  }
  const std::vector<EnvOption>& options() const { return saved_; }

 private:
  std::vector<EnvOption> saved_;
};

std::string run_with_help() {
  return "Run with -h or --help for more information.\n";
}

CommandLineExit usage_error(const std::string& message) {
  return {message + "\n" + run_with_help(), CommandLineExit::Stream::Stderr, 2};
}

// An optional "+", then decimal digits only, within 64 bits.
std::expected<std::uint64_t, std::string> parse_lines(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  bool too_large = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) too_large = true;
    value = value * 10 + d;
  }
  if (too_large) return std::unexpected("number too large to fit in target type");
  return value;
}

std::optional<std::string> given(const CLI::App& app, const char* name) {
  const CLI::Option* opt = app.get_option(name);
  if (opt->count() == 0) return std::nullopt;
  return opt->results().front();
}

bool takes_value(const CLI::Option* opt) {
  return opt->get_items_expected_min() > 0;
}
// A negative number ("-1", "-1.5") is a value: no option is named by a digit, and "--lines -1" is
// then refused for its value, as "--lines=-1" is.
bool is_negative_number(const std::string& a) {
  return a.size() > 1 && a[0] == '-' && a[1] >= '0' && a[1] <= '9' &&
         a.find_first_not_of("0123456789.", 1) == std::string::npos;
}
bool looks_like_option(const std::string& a) {
  return a.size() > 1 && a[0] == '-' && !is_negative_number(a);
}

// CLI11 takes the next argument as an option's value whatever it looks like, refuses the empty
// value of "--name=", and lets a switch take "=true". Here a value may be empty but never looks
// like an option, and a switch takes no value at all.
std::expected<std::vector<std::string>, CommandLineExit> normalise(
    const CLI::App& app, const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--") {
      out.insert(out.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    const CLI::Option* opt = nullptr;
    if (a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      opt = app.get_option_no_throw(name);
      if (opt && eq != std::string::npos) {
        if (!takes_value(opt)) {
          return std::unexpected(usage_error(name + ": unexpected value '" + a.substr(eq + 1) +
                                             "'; the option takes no value"));
        }
        out.push_back(name);
        out.push_back(a.substr(eq + 1));
        continue;
      }
    } else if (a.size() == 2 && a[0] == '-') {
      opt = app.get_option_no_throw(a);
    }
    if (opt && takes_value(opt)) {
      if (i + 1 == arguments.size() || looks_like_option(arguments[i + 1])) {
        return std::unexpected(
            usage_error(opt->get_name() + ": 1 required " + opt->get_type_name() + " missing"));
      }
      out.push_back(a);
      out.push_back(arguments[++i]);
      continue;
    }
    out.push_back(a);
  }
  return out;
}

// The values of the options that fall back to the environment, by their long names.
using EnvResolved = std::map<std::string, std::optional<std::string>, std::less<>>;

// Option, then environment variable (even when set to the empty text), then default.
std::expected<EnvResolved, CommandLineExit> resolve_with_env(const std::vector<EnvOption>& options,
                                                             const EnvLookup& env) {
  EnvResolved resolved;
  for (const auto& [name, opt, envname] : options) {
    std::optional<std::string> value;
    if (opt->count() > 0) {
      value = opt->results().front();
    } else if (auto from_env = env(envname)) {
      if (!quillmore_common::utf8::is_valid(*from_env)) {
        return std::unexpected(usage_error("invalid UTF-8 was detected in " + envname));
      }
      value = std::move(from_env);
    } else if (!opt->get_default_str().empty()) {
      value = opt->get_default_str();
    }
    resolved.emplace(name, std::move(value));
  }
  return resolved;
}

std::optional<std::string> take(EnvResolved& resolved, std::string_view name) {
  auto it = resolved.find(name);
  return it == resolved.end() ? std::nullopt : std::move(it->second);
}

}  // namespace

std::unique_ptr<CLI::App> Args::command() {
  auto app = std::make_unique<CLI::App>("Tallyglass - Real-time terminal display of trading alerts",
                                        "tallyglass");
  app->add_option("-c,--config")
      ->description("Path to configuration file")
      ->type_name("CONFIG")
      ->envname("QUILLMORE_CONFIG")
      ->default_str("tallyglass.toml");
  app->add_option("--rabbitmq-url")
      ->description("RabbitMQ URL (overrides config file)")
      ->type_name("RABBITMQ_URL")
      ->envname("RABBITMQ_URL");
  app->add_option("--websocket-url")
      ->description(
          "WebSocket URL (overrides RabbitMQ connection) e.g., ws://localhost:8080/api/ws/alerts")
      ->type_name("WEBSOCKET_URL")
      ->envname("WEBSOCKET_URL");
  app->add_option("--api-key")
      ->description("API key for WebSocket authentication")
      ->type_name("API_KEY")
      ->envname("API_KEY");
  app->add_option("-t,--tier")
      ->description("Minimum quality tier to display (A, B, or C)")
      ->type_name("TIER");
  app->add_option("-n,--lines")
      ->description("Number of alert lines to display")
      ->type_name("LINES");
  app->add_flag("--standard")
      ->description("Use standard display mode (2 lines per alert with company info)")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // Re-adding the help flag puts it after the options in the help text.
  app->set_help_flag("-h,--help", "Print help");
  app->set_version_flag("-V,--version", kVersionLine, "Print version");
  return app;
}

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<Args, CommandLineExit> parse_command_line(const std::vector<std::string>& arguments,
                                                        const EnvLookup& env) {
  for (const auto& a : arguments) {
    if (!quillmore_common::utf8::is_valid(a)) {
      return std::unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
    }
  }
  auto app = Args::command();
  // Help is written once the environment names are back in the definition.
  enum class Asked { Nothing, Help } asked = Asked::Nothing;
  EnvResolved resolved;
  {
    EnvNamesLifted lifted(*app);
    auto normalised = normalise(*app, arguments);
    if (!normalised) return std::unexpected(std::move(normalised.error()));
    try {
      app->parse(std::vector<std::string>(normalised->rbegin(), normalised->rend()));
    } catch (const CLI::CallForHelp&) {
      asked = Asked::Help;
    } catch (const CLI::CallForAllHelp&) {
      asked = Asked::Help;
    } catch (const CLI::CallForVersion& e) {
      return std::unexpected(
          CommandLineExit{std::string(e.what()) + "\n", CommandLineExit::Stream::Stdout, 0});
    } catch (const CLI::Error& e) {
      return std::unexpected(usage_error(e.what()));
    }
    if (asked == Asked::Nothing) {
      auto values = resolve_with_env(lifted.options(), env);
      if (!values) return std::unexpected(std::move(values.error()));
      resolved = std::move(*values);
    }
  }
  if (asked == Asked::Help) {
    return std::unexpected(CommandLineExit{app->help(), CommandLineExit::Stream::Stdout, 0});
  }

  Args args;
  args.config = take(resolved, "--config").value_or(std::string());
  args.rabbitmq_url = take(resolved, "--rabbitmq-url");
  args.websocket_url = take(resolved, "--websocket-url");
  args.api_key = take(resolved, "--api-key");
  args.tier = given(*app, "--tier");
  if (auto text = given(*app, "--lines")) {
    auto lines = parse_lines(*text);
    if (!lines) {
      return std::unexpected(
          usage_error("--lines: invalid value '" + *text + "': " + lines.error()));
    }
    args.lines = *lines;
  }
  args.standard = app->get_option("--standard")->count() > 0;
  return args;
}

Args Args::parse(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  auto parsed = parse_command_line(arguments);
  if (parsed) return std::move(*parsed);
  const CommandLineExit& exit = parsed.error();
  std::FILE* out = exit.stream == CommandLineExit::Stream::Stdout ? stdout : stderr;
  std::fwrite(exit.text.data(), 1, exit.text.size(), out);
  std::fflush(out);
  std::exit(exit.status);
}

}  // namespace tallyglass_tui
