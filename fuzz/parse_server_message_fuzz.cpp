// WebSocket text frames: decoded or refused; alert rows are drawn and breaking news is applied to
// them, as the display loop does.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fuzz_display.hpp"
#include "tallyglass_core/server_message.hpp"

namespace {

void apply(const tallyglass_core::NewsContext& news) {
  if (!news.has_breaking_news) return;
  static tallyglass_fuzz::FuzzDisplay display(tallyglass_tui::DisplayMode::Standard);
  auto& d = display.get();
  tallyglass_core::AlertRow row;
  row.symbol = news.symbol;  // a row for the news to find
  d.add_alert(row);
  const std::string_view headline =
      news.articles.empty() ? std::string_view("Breaking news available")
                            : std::string_view(news.articles.front().headline);
  d.apply_news(news.symbol, headline, "2026-01-02T03:04:05Z", news.keywords, news.news_sentiment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = tallyglass_core::parse_server_message(text);
  if (!message) {
    (void)message.error().display();
    return 0;
  }
  std::visit(
      [](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, tallyglass_core::AlertRowWrapper>) {
          tallyglass_fuzz::show(m.row);
        } else if constexpr (std::is_same_v<M, tallyglass_core::NewsContext>) {
          apply(m);
        }
      },
      *message);
  return 0;
}
