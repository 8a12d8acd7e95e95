/*
 * Each given option overwrites its configuration field; absent options keep the file's value, and
 * a false standard flag changes nothing.
 */
#include "command_line/config_overrides.hpp"

namespace tallyglass_tui {

void apply_overrides(const Args& args, Config& config) {
  if (args.rabbitmq_url) config.rabbitmq.url = *args.rabbitmq_url;
  if (args.tier) config.display.min_tier = *args.tier;
  if (args.lines) config.display.display_lines = *args.lines;
  if (args.standard) config.display.display_mode = DisplayMode::Standard;
}

}  // namespace tallyglass_tui
