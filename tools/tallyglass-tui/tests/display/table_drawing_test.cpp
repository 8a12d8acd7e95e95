// Golden texts of the legend, the table and its erasing, compared whole and byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "display/alert_display.hpp"
#include "display/char_text.hpp"
#include "display/table_text.hpp"
#include "display/text_sink.hpp"

namespace tallyglass_tui {
namespace {

using quillmore_common::AlertType;
using quillmore_common::UtcTimestamp;

#define RS "\033[0m"
#define BD "\033[1m"
#define DM "\033[2m"
#define CY "\033[36m"
#define GR "\033[92m"
#define YE "\033[93m"
#define RD "\033[91m"
#define BL "\033[94m"
#define MG "\033[95m"
#define LS "\r\033[K"

std::string sp(std::size_t n) {
  return std::string(n, ' ');
}
std::string bars(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "─";
  return s;
}
std::string frame(const std::string& inner) {
  return LS CY "│" RS " " + inner + CY "│" RS "\n";
}

const std::string kTop = LS CY "┌─ ALERTS " + bars(91) + "┐" RS "\n";
const std::string kHeader = LS CY
    "│" RS " " DM
    "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME CTY       FLOAT    RS T  BARTIME NEWS"
    "        " RS CY "│" RS "\n";
const std::string kFiller = LS CY "│" + sp(100) + "│" RS "\n";

// 2024-05-01T13:30:00Z shown at -04:00.
constexpr std::int64_t kAlertTime = 1714570200;
constexpr std::int32_t kNewYorkSummer = -4 * 3600;

AlertRow sample_row() {
  AlertRow r;
  r.timestamp = {{kAlertTime, 250'000'000}, kNewYorkSummer};
  r.bar_timestamp = LocalTimestamp{{kAlertTime - 60, 0}, kNewYorkSummer};
  r.symbol = "AAPL";
  r.alert_type = AlertType::HodBreak;
  r.alert_type_code = U'H';
  r.alert_type_display = "HOD Break";
  r.price = 187.5;
  r.move_percent = 1.234;
  r.volume = 1'500'000;
  r.volume_display = "1.5M";
  r.volume_ratio = 3.25;
  r.tier = QualityTier::A;
  r.tier_display = "A";
  r.country = "US";
  r.float_display = "15.2M(12%)";
  r.reverse_split_date = UtcTimestamp{1713146400, 0};  // 2024-04-15T02:00Z, the 14th in New York
  r.company_name = "Apple Inc.";
  r.sector = "Technology";
  r.industry = "Hardware";
  r.data_source = "polygon";
  return r;
}

// The row line as the table draws it, cell by cell (colours included); the defaults are
// sample_row()'s cells.
struct ExpectedRow {
  std::string type = GR "H";
  std::string symbol = GR "AAPL  ";
  std::string price = " $187.50";
  std::string move = "  +1.23%";
  std::string volume = "  1.5M(  3.2x)";
  std::string country = " US";
  std::string float_shares = " 15.2M(12%)";
  std::string split = "04/15";
  std::string tier = GR "A";
  std::string bar_time = "09:29:00";
  std::string news = sp(12);

  std::string line() const {
    return frame(DM "(09:30:00)" RS "  " + type + RS " " + symbol + RS " " + price + " " + move +
                 " " + volume + " " + country + " " + float_shares + " " + split + " " + tier +
                 RS " " DM + bar_time + RS " " + news);
  }
};

const std::string kSampleRowLine = ExpectedRow{}.line();
const std::string kSampleSecondLine =
    frame(DM + sp(14) + "Apple Inc. | Technology/Hardware | polygon" + sp(43) + RS);

// The lines of a drawing without escape sequences and carriage returns.
std::vector<std::string> plain_lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033') {  // ESC [ parameters letter
      i += 2;
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    if (text[i] == '\r') continue;
    if (text[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

struct Screen {
  std::shared_ptr<StringSink> out = std::make_shared<StringSink>();
  std::shared_ptr<StringSink> err = std::make_shared<StringSink>();
  LocalTimestamp clock{{kAlertTime + 45, 0}, kNewYorkSummer};  // 09:30:45
  std::optional<std::uint64_t> terminal_rows;                  // none: unknown, as on a pipe

  AlertDisplay display(DisplayConfig settings = {}) {
    auto d = AlertDisplay::create(
        settings, DisplayIo{out, err, [this] { return clock; }, [this] { return terminal_rows; }});
    EXPECT_TRUE(d.has_value());
    return std::move(*d);
  }
};

std::string row_line(const AlertRow& row) {
  std::string s;
  append_row_line(s, StoredRow(row));
  return s;
}
std::string second_line(const AlertRow& row) {
  std::string s;
  append_second_line(s, StoredRow(row));
  return s;
}

TEST(Legend, GoesToTheErrorStreamAndReservesTheTableArea) {
  Screen screen;
  auto display = screen.display();
  display.print_legend();
  EXPECT_EQ(screen.err->text(),
            BD "Tallyglass" RS "\n" DM "Monitoring: quillmore.alerts.evaluated" RS
               "\n"
               "\n" DM "Alert Types:" RS
               "\n"
               "  " GR "H" RS " HOD Break  " RD "L" RS " LOD Break  " BL "V" RS " Vol Accel  " MG
               "T" RS " Top Rev  " CY "B" RS
               " Bot Rev\n"
               "\n" DM "Quality Tiers:" RS
               "\n"
               "  " GR "A" RS " High  " YE "B" RS " Medium  " DM "C" RS
               " Low\n"
               "\n" DM "Columns:" RS
               "\n"
               "  RS = Reverse Split Date (if recent)\n"
               "  NEWS = Breaking News Keywords\n"
               "\n");
  EXPECT_EQ(screen.out->text(), std::string(10, '\n'));
  EXPECT_EQ(screen.out->flushes(), 0u);
}

// The same bytes whether the terminal's height is unknown or leaves room for the area and the
// cursor's line below it.
TEST(Render, EmptyTableInStandardModeWithThreeLines) {
  for (std::optional<std::uint64_t> rows : {std::optional<std::uint64_t>(), {11}, {24}, {65535}}) {
    Screen screen;
    screen.terminal_rows = rows;
    auto display = screen.display();
    EXPECT_EQ(display.table_height(), 10u);
    display.render();
    std::string expected = "\033[10A" LS "\n" + kTop + kHeader;
    for (int i = 0; i < 6; ++i) expected += kFiller;
    expected += LS CY "└" + bars(32) + DM " 09:30:45 - 0 alerts (standard) - q " CY + bars(32) +
                "┘" RS "\n";
    EXPECT_EQ(screen.out->text(), expected) << rows.value_or(0);
    EXPECT_EQ(screen.out->flushes(), 1u);
  }
}

TEST(Render, CompactModeDrawsTheRowsThenFiller) {
  Screen screen;
  auto display = screen.display({.min_tier = "C", .display_mode = DisplayMode::Compact});
  AlertRow older = sample_row();
  older.symbol = "MSFT";
  older.tier = QualityTier::B;
  older.tier_display = "B";
  older.alert_type = AlertType::LodBreak;
  older.alert_type_code = U'L';
  older.bar_timestamp.reset();
  older.country.reset();
  older.float_display.reset();
  older.reverse_split_date.reset();
  older.move_percent = -0.5;
  display.add_alert(older);
  display.add_alert(sample_row());
  screen.out->reset();
  display.render();
  std::string expected = "\033[7A" LS "\n" + kTop + kHeader + kSampleRowLine;
  expected += ExpectedRow{.type = RD "L",
                          .symbol = YE "MSFT  ",
                          .move = "  -0.50%",
                          .country = "---",
                          .float_shares = "         --",
                          .split = sp(5),
                          .tier = YE "B",
                          .bar_time = "--------"}
                  .line();
  expected += kFiller;
  expected +=
      LS CY "└" + bars(32) + DM " 09:30:45 - 2 alerts (compact) - q " CY + bars(33) + "┘" RS "\n";
  EXPECT_EQ(screen.out->text(), expected);
}

TEST(Render, StandardModeAddsTheSecondLine) {
  Screen screen;
  auto display = screen.display({.display_lines = 2});
  AlertRow news = sample_row();
  news.symbol = "TSLA";
  news.alert_type = AlertType::VolumeAcceleration;
  news.alert_type_code = U'V';
  news.has_breaking_news = true;
  news.breaking_news_keywords = {"merger", "fda"};
  news.news_headline = "Tesla agrees to merger";
  news.news_sentiment = 0.9f;
  display.add_alert(sample_row());
  display.add_alert(news);
  display.add_alert(sample_row());  // the oldest of three stays stored but is not drawn
  screen.out->reset();
  display.render();
  std::string expected = "\033[8A" LS "\n" + kTop + kHeader + kSampleRowLine + kSampleSecondLine;
  expected += ExpectedRow{.type = BL "V", .symbol = GR "TSLA  ", .news = "merger,fda  "}.line();
  expected += frame(sp(14) + GR ">> " + "Tesla agrees to merger" + sp(60) + RS);
  expected +=
      LS CY "└" + bars(32) + DM " 09:30:45 - 3 alerts (standard) - q " CY + bars(32) + "┘" RS "\n";
  EXPECT_EQ(screen.out->text(), expected);
  auto lines = plain_lines(screen.out->text());
  ASSERT_EQ(lines.size(), 9u);  // N = 8 lines, then the cursor's line
  EXPECT_EQ(lines[0], "");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(char_count(lines[i]), 102u) << i;
}

TEST(Render, ZeroDisplayLinesShowsOnlyTheFrame) {
  Screen screen;
  auto display = screen.display({.display_lines = 0});
  display.add_alert(sample_row());
  screen.out->reset();
  display.render();
  EXPECT_EQ(screen.out->text(), "\033[4A" LS "\n" + kTop + kHeader + LS CY "└" + bars(32) +
                                    DM " 09:30:45 - 1 alerts (standard) - q " CY + bars(32) +
                                    "┘" RS "\n");
}

std::string status_line(int alerts, const char* mode, std::size_t left, std::size_t right) {
  return LS CY "└" + bars(left) + DM " 09:30:45 - " + std::to_string(alerts) + " alerts (" + mode +
         ") - q " CY + bars(right) + "┘" RS "\n";
}

// A terminal without room for the area and the cursor's line: the lines that fit above the
// cursor's line, the blank line first to go, then whole alerts from the oldest end.
TEST(Render, FitsATerminalTooShortForTheArea) {
  AlertRow newer = sample_row();
  newer.symbol = "MSFT";
  newer.company_name = "Microsoft";
  const std::string newer_lines =
      ExpectedRow{.symbol = GR "MSFT  "}.line() +
      frame(DM + sp(14) + "Microsoft | Technology/Hardware | polygon" + sp(44) + RS);
  const std::string older_lines = kSampleRowLine + kSampleSecondLine;
  const std::string status = status_line(3, "standard", 32, 32);
  struct Case {
    std::uint64_t terminal_rows;
    std::string expected;
  };
  // display_lines 3 in standard mode: N = 10; the newest first, then the two older ones.
  const Case cases[] = {
      {10, "\033[9A" + kTop + kHeader + newer_lines + older_lines + older_lines + status},
      {9, "\033[8A" LS "\n" + kTop + kHeader + newer_lines + older_lines + status},
      {8, "\033[7A" + kTop + kHeader + newer_lines + older_lines + status},
      {6, "\033[5A" + kTop + kHeader + newer_lines + status},
      {5, "\033[4A" LS "\n" + kTop + kHeader + status},
      {4, "\033[3A" + kTop + kHeader + status},
      {1, "\033[3A" + kTop + kHeader + status},  // never less than these three
  };
  for (const Case& c : cases) {
    Screen screen;
    auto display = screen.display();
    display.add_alert(sample_row());
    display.add_alert(sample_row());
    display.add_alert(newer);
    screen.out->reset();
    screen.terminal_rows = c.terminal_rows;
    display.render();
    EXPECT_EQ(screen.out->text(), c.expected) << c.terminal_rows;
  }
}

// Filler keeps its place: the fitted area is as high with few rows stored as with many.
TEST(Render, FittedAreaKeepsItsFillerAndFollowsEveryResize) {
  Screen screen;
  auto display = screen.display({.display_lines = 5, .display_mode = DisplayMode::Compact});
  display.add_alert(sample_row());
  screen.out->reset();
  screen.terminal_rows = 7;  // N = 9
  display.render();
  EXPECT_EQ(screen.out->text(), "\033[6A" + kTop + kHeader + kSampleRowLine + kFiller + kFiller +
                                    status_line(1, "compact", 32, 33));
  screen.out->reset();
  screen.terminal_rows = 10;  // tall enough again: the whole area
  display.render();
  EXPECT_EQ(screen.out->text(), "\033[9A" LS "\n" + kTop + kHeader + kSampleRowLine + kFiller +
                                    kFiller + kFiller + kFiller +
                                    status_line(1, "compact", 32, 33));
}

TEST(Clear, ErasesTheAreaAndReturnsToItsTop) {
  Screen screen;
  auto display = screen.display({.display_lines = 1, .display_mode = DisplayMode::Compact});
  display.clear();
  EXPECT_EQ(screen.out->text(),
            "\033[5A\r"
            "\033[K\n"
            "\033[K\n"
            "\033[K\n"
            "\033[K\n"
            "\033[K\n"
            "\033[5A\r");
  EXPECT_EQ(screen.out->flushes(), 1u);
}

TEST(Clear, ErasesTheLinesAShortTerminalShows) {
  Screen screen;
  auto display = screen.display({.display_lines = 1, .display_mode = DisplayMode::Compact});
  screen.terminal_rows = 4;
  display.clear();
  EXPECT_EQ(screen.out->text(),
            "\033[3A\r"
            "\033[K\n"
            "\033[K\n"
            "\033[K\n"
            "\033[3A\r");
}

TEST(RowLine, LongSymbolsAndPricesPushTheRightEdge) {
  AlertRow row = sample_row();
  row.symbol = "BRK.B.WI";
  row.price = 12345.678;
  row.tier = QualityTier::C;
  row.tier_display = "C";
  const ExpectedRow expected{.symbol = DM "BRK.B.WI", .price = "$12345.68", .tier = DM "C"};
  EXPECT_EQ(row_line(row), expected.line());
}

TEST(RowLine, NumbersThatAreNotFinite) {
  struct Case {
    double price, move, ratio;
    std::string cells;  // price, move and volume cells
  };
  const Case cases[] = {
      {NAN, NAN, NAN, "    $NaN     NaN%   1.5M(  NaNx)"},
      {INFINITY, INFINITY, INFINITY, "    $inf    +inf%   1.5M( >999x)"},
      {-INFINITY, -INFINITY, -INFINITY, "   $-inf    -inf%   1.5M( -infx)"},
      {-1.5, 0.0, 999.9, "  $-1.50   +0.00%   1.5M(999.9x)"},
      {0.004, -0.001, 999.95, "   $0.00   -0.00%   1.5M( >999x)"},
  };
  for (const Case& c : cases) {
    AlertRow row = sample_row();
    row.price = c.price;
    row.move_percent = c.move;
    row.volume_ratio = c.ratio;
    std::string line = row_line(row);
    EXPECT_NE(line.find(RS " " + c.cells + " "), std::string::npos) << line;
  }
}

TEST(NewsCell, KeywordsByByteLengthCutByCharacters) {
  struct Case {
    bool has_news;
    std::vector<std::string> keywords;
    std::string cell;
  };
  const Case cases[] = {
      {true, {"merger", "fda"}, "merger,fda  "},           // 10 bytes
      {true, {"earnings", "fda"}, "earnings,fda"},         // 12 bytes
      {true, {"acquisition", "offered"}, "acquisiti..."},  // 19 bytes
      {true, {"übernahme", "öl"}, "übernahme..."},         // 12 characters, 14 bytes
      {true, {"株式分割"}, "株式分割" + sp(8)},            // 4 characters, 12 bytes
      {true, {"株式分割x"}, "株式分割x..." + sp(4)},       // 13 bytes: dots even when short
      {true, {}, sp(12)},
      {false, {"merger"}, sp(12)},
  };
  for (const Case& c : cases) {
    AlertRow row = sample_row();
    row.has_breaking_news = c.has_news;
    row.breaking_news_keywords = c.keywords;
    EXPECT_EQ(row_line(row), ExpectedRow{.news = c.cell}.line());
  }
}

TEST(SecondLine, HeadlineKeptUpTo82Characters) {
  AlertRow row = sample_row();
  row.has_breaking_news = true;
  row.news_headline = std::string(82, 'h');
  EXPECT_EQ(second_line(row), frame(sp(14) + YE ">> " + std::string(82, 'h') + RS));
  row.news_headline = std::string(83, 'h');
  EXPECT_EQ(second_line(row), frame(sp(14) + YE ">> " + std::string(79, 'h') + "..." + RS));
  row.news_headline.reset();
  EXPECT_EQ(second_line(row), frame(sp(14) + YE ">> Breaking news available" + sp(59) + RS));
  row.news_headline = "Ärger über Kürzung";  // widths count characters, not bytes
  EXPECT_EQ(second_line(row), frame(sp(14) + YE ">> Ärger über Kürzung" + sp(64) + RS));
}

TEST(SecondLine, HeadlineColourFollowsTheSentiment) {
  struct Case {
    std::optional<float> sentiment;
    std::string colour;
  };
  const Case cases[] = {{0.7f, GR},         {-0.7f, RD},
                        {0.69f, YE},        {-0.69f, YE},
                        {std::nullopt, YE}, {std::numeric_limits<float>::quiet_NaN(), YE},
                        {1.0f, GR},         {-1.0f, RD}};
  for (const Case& c : cases) {
    AlertRow row = sample_row();
    row.has_breaking_news = true;
    row.news_headline = "x";
    row.news_sentiment = c.sentiment;
    EXPECT_EQ(second_line(row), frame(sp(14) + c.colour + ">> x" + sp(81) + RS));
  }
}

TEST(SecondLine, CompanySectorIndustryAndSource) {
  struct Case {
    std::optional<std::string> company, sector, industry, source;
    std::string info;
  };
  const std::string c31(31, 'c'), s20(20, 's'), i15(15, 'i');
  const Case cases[] = {
      {"Apple Inc.", "Technology", "Hardware", "polygon",
       "Apple Inc. | Technology/Hardware | polygon"},
      {std::nullopt, std::nullopt, "Hardware", std::nullopt, "-- | Hardware | --"},
      {std::nullopt, "Technology", std::nullopt, std::nullopt, "-- | Technology | --"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "-- | -- | --"},
      {std::string(30, 'c'), s20, i15, "x",  // 36 characters joined
       std::string(30, 'c') + " | " + s20 + "/" + std::string(11, 'i') + "... | x"},
      {c31, std::string(40, 's'), std::nullopt, "x",  // one of the two is never cut
       std::string(27, 'c') + "... | " + std::string(40, 's') + " | x"},
  };
  for (const Case& c : cases) {
    AlertRow row = sample_row();
    row.company_name = c.company;
    row.sector = c.sector;
    row.industry = c.industry;
    row.data_source = c.source;
    EXPECT_EQ(second_line(row), frame(DM + sp(14) + c.info + sp(85 - c.info.size()) + RS));
  }
  AlertRow row = sample_row();  // info of more than 85 characters
  row.company_name = std::string(30, 'c');
  row.sector = std::string(60, 's');
  row.industry.reset();
  row.data_source = "polygon";
  EXPECT_EQ(second_line(row),
            frame(DM + sp(14) + std::string(30, 'c') + " | " + std::string(49, 's') + "..." + RS));
}

TEST(StatusLine, BarsAroundTheText) {
  auto line = [](const std::string& text) {
    std::string s;
    append_status_line(s, text);
    return s;
  };
  EXPECT_EQ(status_text("09:30:45", 5, DisplayMode::Standard),
            " 09:30:45 - 5 alerts (standard) - q ");
  EXPECT_EQ(line(std::string(36, 't')),
            LS CY "└" + bars(32) + DM + std::string(36, 't') + CY + bars(32) + "┘" RS);
  EXPECT_EQ(line(std::string(35, 't')),
            LS CY "└" + bars(32) + DM + std::string(35, 't') + CY + bars(33) + "┘" RS);
  EXPECT_EQ(line(std::string(100, 't')), LS CY "└" DM + std::string(100, 't') + CY "┘" RS);
  EXPECT_EQ(line(std::string(101, 't')), LS CY "└" DM + std::string(101, 't') + CY "┘" RS);
}

}  // namespace
}  // namespace tallyglass_tui
