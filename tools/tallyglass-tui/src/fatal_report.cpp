/*
 * Builds the text for an error that ends the program: the message, then each cause on a line of
 * its own. Every further line of a multi-line cause is indented to stand under its first.
 */
#include "fatal_report.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

namespace tallyglass_tui {

std::string format_fatal_report(const tallyglass_core::Error& error) {
  std::string out = "Error: " + error.message();
  const auto& causes = error.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    // A single cause gets four spaces. Several causes get their index right-aligned in five
    // columns plus ": ", seven characters (e.g. "    0: "), which the continuation indent matches.
    const bool numbered = causes.size() > 1;
    const std::string_view continuation = numbered ? "       " : "    ";
    for (std::size_t i = 0; i < causes.size(); ++i) {
      out += '\n';
      if (numbered) {
        fmt::format_to(std::back_inserter(out), "{:>5}: ", i);
      } else {
        out += "    ";
      }
      std::string_view text = causes[i];
      for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos;) {
        out.append(text.substr(0, nl));
        out += '\n';
        out.append(continuation);
        text.remove_prefix(nl + 1);
      }
      out.append(text);
    }
  }
  out += '\n';
  return out;
}

}  // namespace tallyglass_tui
