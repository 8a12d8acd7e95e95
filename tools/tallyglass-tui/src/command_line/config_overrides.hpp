// The command line's changes to the loaded configuration, made once, right after loading: the
// only change the configuration ever sees. Four independent replacements: the broker URL, the
// minimum tier, the table's line count, and standard mode; no option selects compact mode, and the
// WebSocket URL and API key stay out of the configuration.
#pragma once

#include "command_line/args.hpp"
#include "config/config.hpp"

namespace tallyglass_tui {

// Writes the given options into the loaded configuration (broker url, tier, lines, standard).
void apply_overrides(const Args& args, Config& config);

}  // namespace tallyglass_tui
