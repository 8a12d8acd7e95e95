// One full redraw of the alert table, with 3 and with 100 lines in both modes: time per render and
// the bytes it writes. The sink keeps nothing, so the figures are the drawing's own cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "display/alert_display.hpp"
#include "display/text_sink.hpp"

namespace {

using namespace tallyglass_tui;

class CountingSink final : public TextSink {
 public:
  void write(std::string_view text) override { bytes += text.size(); }
  void flush() override {}
  std::size_t bytes = 0;
};

AlertRow sample_row(int i) {
  AlertRow r;
  r.timestamp = {{1714570200 + i, 0}, -4 * 3600};
  r.bar_timestamp = quillmore_common::LocalTimestamp{{1714570140 + i, 0}, -4 * 3600};
  r.symbol = i % 7 == 0 ? "NVTS" : "SOUN";
  r.alert_type = static_cast<quillmore_common::AlertType>(i % 5);
  r.alert_type_code = U"HLVTB"[i % 5];
  r.price = 4.12 + i * 0.01;
  r.move_percent = 2.04 - i * 0.1;
  r.volume_display = "2.5M";
  r.volume_ratio = 3.5 + i;
  r.tier = static_cast<quillmore_common::QualityTier>(i % 3);
  r.tier_display = std::string(1, "ABC"[i % 3]);
  r.country = "US";
  r.float_display = "15.2M(12%)";
  r.company_name = "Navitas Semiconductor";
  r.sector = "Technology";
  r.industry = "Semiconductors";
  r.data_source = "polygon";
  if (i % 3 == 0) {  // a third of the rows carry breaking news
    r.has_breaking_news = true;
    r.breaking_news_keywords = {"merger", "acquisition"};
    r.news_headline = "Navitas Semiconductor agrees to be acquired in an all-cash deal";
    r.news_sentiment = 0.8f;
  }
  return r;
}

void BM_Render(benchmark::State& state) {
  auto sink = std::make_shared<CountingSink>();
  std::uint64_t lines = static_cast<std::uint64_t>(state.range(0));
  auto mode = state.range(1) == 0 ? DisplayMode::Compact : DisplayMode::Standard;
  auto display = AlertDisplay::create(
      {.max_alerts = 1000, .audio_alerts = false, .display_lines = lines, .display_mode = mode},
      DisplayIo{sink, sink, [] {
                  return quillmore_common::LocalTimestamp{{1714570245, 0}, -14400};
                }});
  if (!display) {
    state.SkipWithError("cannot create the display");
    return;
  }
  for (std::uint64_t i = 0; i < lines; ++i) display->add_alert(sample_row(static_cast<int>(i)));
  sink->bytes = 0;
  for (auto _ : state) display->render();
  double per_render = static_cast<double>(sink->bytes) / static_cast<double>(state.iterations());
  state.counters["bytes_per_render"] = per_render;
  state.SetBytesProcessed(static_cast<std::int64_t>(sink->bytes));
  state.SetLabel(mode == DisplayMode::Compact ? "compact" : "standard");
}
BENCHMARK(BM_Render)->ArgNames({"lines", "standard"})->ArgsProduct({{3, 100}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
