// One full redraw of the alert table, with 3 and with 100 lines in both modes: time per render and
// the bytes it writes. The sink keeps nothing, so the figures are the drawing's own cost. Then the
// same on a terminal whose height the program reads as it does (a pseudo-terminal of 200 rows, or
// of 24 rows, which the table is fitted to), and what reading that height costs: the look a redraw
// makes, and the system call it saves.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display/alert_display.hpp"
#include "display/text_sink.hpp"
#include "program/resize_signal.hpp"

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

// A pseudo-terminal of the given height, which nobody reads.
class Pty {
 public:
  explicit Pty(unsigned short rows) {
    winsize size{rows, 110, 0, 0};
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) master_ = slave_ = -1;
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  int fd() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

void render(benchmark::State& state, std::function<std::optional<std::uint64_t>()> rows) {
  auto sink = std::make_shared<CountingSink>();
  std::uint64_t lines = static_cast<std::uint64_t>(state.range(0));
  auto mode = state.range(1) == 0 ? DisplayMode::Compact : DisplayMode::Standard;
  auto display = AlertDisplay::create(
      {.max_alerts = 1000, .audio_alerts = false, .display_lines = lines, .display_mode = mode},
      DisplayIo{sink, sink,
                [] {
                  return quillmore_common::LocalTimestamp{{1714570245, 0}, -14400};
                },
                std::move(rows)});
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

void BM_Render(benchmark::State& state) {
  render(state, {});
}
BENCHMARK(BM_Render)->ArgNames({"lines", "standard"})->ArgsProduct({{3, 100}, {0, 1}});

void BM_RenderOnATerminal(benchmark::State& state) {
  Pty pty(static_cast<unsigned short>(state.range(2)));
  if (pty.fd() < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  render(state, TerminalRows(pty.fd()));
}
BENCHMARK(BM_RenderOnATerminal)
    ->ArgNames({"lines", "standard", "rows"})
    ->ArgsProduct({{3, 100}, {0, 1}, {200, 24}});

// The look every redraw and erase makes: an atomic load while no resize came.
void BM_TerminalRowsLook(benchmark::State& state) {
  Pty pty(40);
  TerminalRows rows(pty.fd());
  for (auto _ : state) benchmark::DoNotOptimize(rows());
}
BENCHMARK(BM_TerminalRowsLook);

// What reading the height at every redraw would cost instead.
void BM_TerminalSizeSystemCall(benchmark::State& state) {
  Pty pty(40);
  winsize size{};
  for (auto _ : state) {
    ::ioctl(pty.fd(), TIOCGWINSZ, &size);
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_TerminalSizeSystemCall);

}  // namespace

BENCHMARK_MAIN();
