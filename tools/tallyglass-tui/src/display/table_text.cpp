#include "display/table_text.hpp"

#include <fmt/format.h>

#include <array>
#include <concepts>

#include "display/alert_kinds.hpp"
#include "display/char_text.hpp"
#include "display/inert_text.hpp"
#include "display/number_text.hpp"
#include "display/time_text.hpp"
#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {

using tallyglass_core::AlertRow;

namespace {

struct Column {
  std::string_view title;
  std::size_t width;  // a minimum: a longer cell is written whole and pushes the line right
  Align align;
  std::size_t gap;  // blanks before the column
  // False where the row's text is written as it stands: texts that fill the column by
  // construction (times, the type letter, the split date, the volume's padded parts), and the
  // tier letter as the row holds it.
  bool measured = true;
};

// The volume cell: "{text:>6}({ratio:>5}x)".
constexpr std::size_t kVolumeTextWidth = 6;
constexpr std::size_t kRatioWidth = 5;
constexpr std::string_view kRatioOpen = "(";
constexpr std::string_view kRatioClose = "x)";
// From here "{:.1}" would need a sixth character.
constexpr double kRatioCap = 999.95;
constexpr std::string_view kRatioOverCap = ">999";

enum ColumnId : std::size_t {
  kTime,
  kType,
  kSymbol,
  kPrice,
  kMove,
  kVolume,
  kCountry,
  kFloat,
  kSplit,
  kTier,
  kBarTime,
  kNews,
  kColumnCount
};

constexpr std::array<Column, kColumnCount> kColumns{{
    {"(ALRT)", 10, Align::Left, 0, false},  // "(HH:MM:SS)"
    {"T", 1, Align::Left, 2, false},
    {"SYMBOL", 6, Align::Left, 1},
    {"PRICE", 8, Align::Right, 1},
    {"MOVE%", 8, Align::Right, 1},
    {"VOLUME", kVolumeTextWidth + kRatioOpen.size() + kRatioWidth + kRatioClose.size(),
     Align::Right, 1, false},
    {"CTY", 3, Align::Right, 1},
    {"FLOAT", 11, Align::Right, 1},
    {"RS", 5, Align::Right, 1, false},  // "%m/%d" or blanks
    {"T", 1, Align::Left, 1, false},
    {"BARTIME", 8, Align::Right, 1, false},  // "%H:%M:%S" or dashes
    {"NEWS", 12, Align::Left, 1},
}};

// Where a column's cell starts in the row text.
constexpr std::size_t column_start(ColumnId id) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < id; ++i) at += kColumns[i].gap + kColumns[i].width;
  return at + kColumns[id].gap;
}
constexpr std::size_t kRowTextWidth = column_start(kNews) + kColumns[kNews].width;
// Between the box's edges: a blank, then the row text.
constexpr std::size_t kInnerWidth = 1 + kRowTextWidth;
static_assert(kInnerWidth + 2 == 102, "the box is 102 characters wide");

// The second line of standard mode starts under the symbol.
constexpr std::size_t kSecondLineIndent = column_start(kSymbol);
constexpr std::string_view kHeadlineMark = ">> ";
constexpr std::size_t kHeadlineWidth = kRowTextWidth - kSecondLineIndent - kHeadlineMark.size();
constexpr std::size_t kInfoWidth = kRowTextWidth - kSecondLineIndent;
constexpr std::size_t kCompanyLimit = 30;
constexpr std::size_t kSectorIndustryLimit = 35;
constexpr std::string_view kInfoSeparator = " | ";
// A sentiment at least this strong, either way, colours the headline.
constexpr float kStrongSentiment = 0.7f;

constexpr std::string_view kLineStart = "\r\033[K";
constexpr std::string_view kEdge = "│";
constexpr std::string_view kBar = "─";
constexpr std::string_view kBorderTitle = " ALERTS ";
constexpr std::string_view kNoValue = "--";
constexpr std::string_view kNoCountry = "---";
constexpr std::string_view kNoBarTime = "--------";

void append_bars(std::string& out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out += kBar;
}

// "\r\033[K{cyan}│{reset} {text}{cyan}│{reset}\n" with the text appended by `body`.
template <typename Body>
void append_framed(std::string& out, Body&& body) {
  out += kLineStart;
  out += sgr::cyan;
  out += kEdge;
  out += sgr::reset;
  out += ' ';
  body();
  out += sgr::cyan;
  out += kEdge;
  out += sgr::reset;
  out += '\n';
}

void append_gap(std::string& out, const Column& column) {
  for (std::size_t i = 0; i < column.gap; ++i) out += ' ';  // one or two: cheaper than append
}

// One cell: the column's gap, then the text, padded to the column's width where it is measured,
// in `colour` when there is one.
void append_cell(std::string& out, ColumnId id, std::string_view colour, std::string_view text) {
  const Column& column = kColumns[id];
  append_gap(out, column);
  if (!colour.empty()) out += colour;
  const std::size_t n = column.measured ? char_count(text) : column.width;
  const std::size_t pad = n < column.width ? column.width - n : 0;
  // Every append is a call, even an empty one: a redraw makes hundreds of them.
  if (pad > 0 && column.align == Align::Right) out.append(pad, ' ');
  append_inert(out, text);
  if (pad > 0 && column.align == Align::Left) out.append(pad, ' ');
  if (!colour.empty()) out += sgr::reset;
}

// The same for a text that `write` appends in place.
template <std::invocable Write>
void append_cell(std::string& out, ColumnId id, std::string_view colour, Write&& write) {
  const Column& column = kColumns[id];
  append_gap(out, column);
  if (!colour.empty()) out += colour;
  const std::size_t start = out.size();
  write();
  if (column.measured) pad_since(out, start, column.width, column.align);
  if (!colour.empty()) out += sgr::reset;
}

void append_volume_text(std::string& out, const AlertRow& row) {
  const std::size_t n = char_count(row.volume_display);
  if (n < kVolumeTextWidth) out.append(kVolumeTextWidth - n, ' ');
  append_inert(out, row.volume_display);
  out += kRatioOpen;
  const std::size_t start = out.size();
  if (row.volume_ratio >= kRatioCap) {
    out += kRatioOverCap;
  } else {
    append_fixed(out, row.volume_ratio, 1);
  }
  pad_since(out, start, kRatioWidth, Align::Right);
  out += kRatioClose;
}

// The keywords joined by ","; the test is on the bytes as they arrived, the cut on characters, so
// a short text of wide letters is cut too. Only as many keywords are joined as the cell can show.
void append_keywords(std::string& out, const StoredRow& row) {
  if (!row.has_breaking_news() || row.keyword_count() == 0) return;
  const std::size_t width = kColumns[kNews].width;
  const std::size_t kept = width - kEllipsis.size();
  const std::size_t start = out.size();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < row.keyword_count(); ++i) {
    if (i > 0) {
      out += ',';
      ++bytes;
    }
    const std::string_view keyword = row.keyword(i);
    append_inert(out, keyword);
    bytes += keyword.size();
    if (bytes > width && char_count(std::string_view(out).substr(start)) >= kept) break;
  }
  if (bytes <= width) return;
  const std::string_view joined = std::string_view(out).substr(start);
  out.resize(start + first_chars(joined, kept).size());
  out += kEllipsis;
}

std::string_view headline_colour(std::optional<float> sentiment) {
  if (sentiment) {
    if (*sentiment >= kStrongSentiment) return sgr::green;
    if (*sentiment <= -kStrongSentiment) return sgr::red;
  }
  return sgr::yellow;
}

void append_headline_text(std::string& out, const StoredRow& row) {
  out.append(kSecondLineIndent, ' ');
  out += headline_colour(row.alert().news_sentiment);
  out += kHeadlineMark;
  const std::size_t start = out.size();
  append_inert(out, row.news_headline().value_or(kNoHeadline));
  fit_since(out, start, kHeadlineWidth);
  pad_since(out, start, kHeadlineWidth, Align::Left);
  out += sgr::reset;
}

void append_sector_industry(std::string& out, const AlertRow& row) {
  if (row.sector && row.industry) {
    const std::size_t start = out.size();
    append_inert(out, *row.sector);
    out += '/';
    append_inert(out, *row.industry);
    fit_since(out, start, kSectorIndustryLimit);
  } else if (row.sector) {
    append_inert(out, *row.sector);
  } else if (row.industry) {
    append_inert(out, *row.industry);
  } else {
    out += kNoValue;
  }
}

void append_company_text(std::string& out, const AlertRow& row) {
  out += sgr::dim;
  out.append(kSecondLineIndent, ' ');
  const std::size_t start = out.size();
  if (row.company_name) {
    append_inert(out, *row.company_name);
    fit_since(out, start, kCompanyLimit);
  } else {
    out += kNoValue;
  }
  out += kInfoSeparator;
  append_sector_industry(out, row);
  out += kInfoSeparator;
  append_inert(out, row.data_source ? std::string_view(*row.data_source) : kNoValue);
  fit_since(out, start, kInfoWidth);
  pad_since(out, start, kInfoWidth, Align::Left);
  out += sgr::reset;
}

}  // namespace

void append_top_border(std::string& out) {
  out += kLineStart;
  out += sgr::cyan;
  out += "┌";
  out += kBar;
  out += kBorderTitle;
  append_bars(out, kInnerWidth - 1 - kBorderTitle.size());
  out += "┐";
  out += sgr::reset;
  out += '\n';
}

void append_header(std::string& out) {
  static const std::string header = [] {
    std::string h;
    append_framed(h, [&] {
      h += sgr::dim;
      for (std::size_t id = 0; id < kColumnCount; ++id) {
        const Column& column = kColumns[id];
        append_gap(h, column);
        const std::size_t start = h.size();
        h += column.title;
        pad_since(h, start, column.width, column.align);
      }
      h += sgr::reset;
    });
    return h;
  }();
  out += header;
}

void append_filler(std::string& out) {
  out += kLineStart;
  out += sgr::cyan;
  out += kEdge;
  out.append(kInnerWidth, ' ');
  out += kEdge;
  out += sgr::reset;
  out += '\n';
}

void append_row_line(std::string& out, const StoredRow& stored) {
  const AlertRow& row = stored.alert();
  const std::string_view tier_colour = facts_of(row.tier).colour;
  append_framed(out, [&] {
    append_cell(out, kTime, sgr::dim, [&] {
      out += '(';
      append_clock(out, row.timestamp);
      out += ')';
    });
    append_cell(out, kType, facts_of(row.alert_type).colour,
                [&] { quillmore_common::utf8::append(out, inert(row.alert_type_code)); });
    append_cell(out, kSymbol, tier_colour, row.symbol);
    append_cell(out, kPrice, {}, [&] {
      out += '$';
      append_fixed(out, row.price, 2);
    });
    append_cell(out, kMove, {}, [&] {
      append_fixed(out, row.move_percent, 2, /*plus=*/true);
      out += '%';
    });
    append_cell(out, kVolume, {}, [&] { append_volume_text(out, row); });
    append_cell(out, kCountry, {}, row.country ? std::string_view(*row.country) : kNoCountry);
    append_cell(out, kFloat, {},
                row.float_display ? std::string_view(*row.float_display) : kNoValue);
    append_cell(out, kSplit, {}, [&] {
      if (row.reverse_split_date) {
        append_month_day(out, *row.reverse_split_date);
      } else {
        out.append(kColumns[kSplit].width, ' ');
      }
    });
    append_cell(out, kTier, tier_colour, row.tier_display);
    append_cell(out, kBarTime, sgr::dim, [&] {
      if (row.bar_timestamp) {
        append_clock(out, *row.bar_timestamp);
      } else {
        out += kNoBarTime;
      }
    });
    append_cell(out, kNews, {}, [&] { append_keywords(out, stored); });
  });
}

void append_second_line(std::string& out, const StoredRow& row) {
  append_framed(out, [&] {
    if (row.has_breaking_news()) {
      append_headline_text(out, row);
    } else {
      append_company_text(out, row.alert());
    }
  });
}

std::string status_text(std::string_view clock, std::uint64_t stored_rows, DisplayMode mode) {
  return fmt::format(" {} - {} alerts ({}) - q ", clock, stored_rows, facts_of(mode).name);
}

void append_status_line(std::string& out, std::string_view status_text) {
  std::size_t n = char_count(status_text);
  std::size_t pad = n > kInnerWidth ? 0 : kInnerWidth - n;
  out += kLineStart;
  out += sgr::cyan;
  out += "└";
  append_bars(out, pad / 2);
  out += sgr::dim;
  out += status_text;
  out += sgr::cyan;
  append_bars(out, pad - pad / 2);
  out += "┘";
  out += sgr::reset;
}

}  // namespace tallyglass_tui
