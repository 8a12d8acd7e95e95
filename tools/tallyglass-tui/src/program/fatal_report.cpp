#include "program/fatal_report.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "display/inert_text.hpp"

namespace tallyglass_tui {
namespace {

// A cause may quote a peer (a broker's refusal) or a file, so its unsafe characters (control,
// bidirectional and separator characters) show as "?", as on the table; tabs stay, as an
// excerpt's marker line lines up under them with tabs of its own.
constexpr bool kKeepTabs = true;

}  // namespace

std::string format_fatal_report(const tallyglass_core::Error& error) {
  std::string out = "Error: ";
  append_inert(out, error.message(), kKeepTabs);
  const auto& causes = error.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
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
        append_inert(out, text.substr(0, nl), kKeepTabs);
        out += '\n';
        out.append(continuation);
        text.remove_prefix(nl + 1);
      }
      append_inert(out, text, kKeepTabs);
    }
  }
  out += '\n';
  return out;
}

}  // namespace tallyglass_tui
