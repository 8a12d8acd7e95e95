/*
 * Builds the alert table's lines as terminal text: each function appends ANSI colour codes and
 * box-drawing characters to a caller's string and holds no state, except the header, which is
 * built once. The framed lines are 100 characters wide between their two bars, so a line's body is
 * 99 characters after the leading space. append_row_line and append_second_line hand their cells
 * to append_framed, which supplies the line start, the cyan bars and the line feed. The cell
 * helpers pad with append_left and append_right to fixed widths so the columns line up. Long texts
 * are measured and cut by characters through char_count, first_chars and ellipsize.
 */
#include "table_text.hpp"

#include <fmt/format.h>

#include <iterator>

#include "char_text.hpp"
#include "number_text.hpp"
#include "quillmore_common/utf8.hpp"
#include "time_text.hpp"

namespace tallyglass_tui {

using quillmore_common::AlertType;
using quillmore_common::QualityTier;
using tallyglass_core::AlertRow;

namespace {

constexpr std::string_view kLineStart = "\r\033[K";
constexpr std::string_view kBar = "─";
// Width between the two vertical bars: the top border's "┌─ ALERTS " (10 characters) and its 91
// bars fill it, and so do the filler's 100 blanks.
constexpr std::size_t kInnerWidth = 100;

void append_bars(std::string& out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out += kBar;
}

// "\r\033[K{cyan}│{reset} {text}{cyan}│{reset}\n" with the text appended by `body`.
template <typename Body>
void append_framed(std::string& out, Body&& body) {
  out += kLineStart;
  out += sgr::cyan;
  out += "│";
  out += sgr::reset;
  out += ' ';
  body();
  out += sgr::cyan;
  out += "│";
  out += sgr::reset;
  out += '\n';
}

void append_volume_cell(std::string& out, const AlertRow& row) {
  std::string ratio;
  // From 999.95 up, one decimal would give "1000.0", six characters, so those ratios show as
  // ">999" and the ratio stays within its five columns; 999.94 still prints as "999.9".
  if (row.volume_ratio >= 999.95) {
    ratio = ">999";
  } else {
    append_fixed(ratio, row.volume_ratio, 1);
  }
  std::string cell;
  // Volume right-aligned in 6, "(", ratio right-aligned in 5, "x)": 14 characters when both fit,
  // e.g. "  1.2M(  3.4x)", then right-aligned again in 14 in case a part ran longer.
  append_right(cell, row.volume_display, 6);
  cell += '(';
  append_right(cell, ratio, 5);
  cell += "x)";
  append_right(out, cell, 14);
}

void append_headline_text(std::string& out, const AlertRow& row) {
  std::string_view text = row.news_headline ? std::string_view(*row.news_headline)
                                            : std::string_view("Breaking news available");
  std::string cut;
  // A headline of more than 82 characters goes through ellipsize(text, 79), and append_left below
  // pads the result to the 82 columns that, with the 14 blanks and ">> ", fill the 99-character
  // body.
  if (char_count(text) > 82) {
    cut = ellipsize(text, 79);
    text = cut;
  }
  std::string_view colour = sgr::yellow;
  // Sentiment of at least 0.7 is green and of at most -0.7 red; anything between, or no sentiment,
  // keeps the yellow.
  if (row.news_sentiment) {
    float s = *row.news_sentiment;
    if (s >= 0.7f) {
      colour = sgr::green;
    } else if (s <= -0.7f) {
      colour = sgr::red;
    }
  }
  out.append(14, ' ');
  out += colour;
  out += ">> ";
  append_left(out, text, 82);
  out += sgr::reset;
}

// The text itself while it has at most `limit` characters, else its first `keep` and "...".
void append_cut(std::string& out, std::string_view text, std::size_t limit, std::size_t keep) {
  // E.g. a 31-character company name with limit 30 and keep 27 becomes its first 27 characters and
  // "...", 30 in all; a 30-character name stays whole.
  if (char_count(text) > limit) {
    out += first_chars(text, keep);
    out += "...";
  } else {
    out += text;
  }
}

void append_company_text(std::string& out, const AlertRow& row) {
  std::string info;
  if (row.company_name) {
    append_cut(info, *row.company_name, 30, 27);
  } else {
    info += "--";
  }
  info += " | ";
  // Sector and industry are joined with '/' and cut as one text at 35 characters; a single one is
  // not cut here, only by the 85-character limit on the whole line below.
  if (row.sector && row.industry) {
    std::string both = *row.sector;
    both += '/';
    both += *row.industry;
    append_cut(info, both, 35, 32);
  } else if (row.sector) {
    info += *row.sector;
  } else if (row.industry) {
    info += *row.industry;
  } else {
    info += "--";
  }
  info += " | ";
  info += row.data_source ? std::string_view(*row.data_source) : "--";
  out += sgr::dim;
  out.append(14, ' ');
  // The 14 blanks and the 85 columns make the 99-character body; a longer info text is ellipsized
  // to 82 before the padding.
  if (char_count(info) > 85) {
    append_left(out, ellipsize(info, 82), 85);
  } else {
    append_left(out, info, 85);
  }
  out += sgr::reset;
}

}  // namespace

std::string_view type_colour(AlertType type) {
  switch (type) {
    case AlertType::HodBreak:
      return sgr::green;
    case AlertType::LodBreak:
      return sgr::red;
    case AlertType::VolumeAcceleration:
      return sgr::blue;
    case AlertType::TopReversal:
      return sgr::magenta;
    case AlertType::BottomReversal:
      return sgr::cyan;
  }
  // Reached only for a value outside the listed enumerators; reset means the text gets no colour.
  return sgr::reset;
}

std::string_view tier_colour(QualityTier tier) {
  switch (tier) {
    case QualityTier::A:
      return sgr::green;
    case QualityTier::B:
      return sgr::yellow;
    case QualityTier::C:
      return sgr::dim;
  }
  return sgr::reset;
}

void append_top_border(std::string& out) {
  out += kLineStart;
  out += sgr::cyan;
  out += "┌─ ALERTS ";
  append_bars(out, 91);
  out += "┐";
  out += sgr::reset;
  out += '\n';
}

void append_header(std::string& out) {
  // A function-local static, built on the first call and shared by every later one; its widths
  // match the ones append_row_line pads its cells to.
  static const std::string header = [] {
    std::string h;
    h += kLineStart;
    fmt::format_to(std::back_inserter(h),
                   "{}│{} {}(ALRT)      T {:6} {:>8} {:>8} {:>14} {:>3} {:>11} {:>5} T {:>8} "
                   "{:12}{}{}│{}\n",
                   sgr::cyan, sgr::reset, sgr::dim, "SYMBOL", "PRICE", "MOVE%", "VOLUME", "CTY",
                   "FLOAT", "RS", "BARTIME", "NEWS", sgr::reset, sgr::cyan, sgr::reset);
    return h;
  }();
  out += header;
}

void append_filler(std::string& out) {
  out += kLineStart;
  out += sgr::cyan;
  out += "│";
  out.append(kInnerWidth, ' ');
  out += "│";
  out += sgr::reset;
  out += '\n';
}

void append_news_cell(std::string& out, const AlertRow& row) {
  // Twelve blanks keep the column's width when there is no news or no keyword to show.
  if (!row.has_breaking_news || row.breaking_news_keywords.empty()) {
    out.append(12, ' ');
    return;
  }
  std::string joined;
  for (std::size_t i = 0; i < row.breaking_news_keywords.size(); ++i) {
    if (i > 0) joined += ',';
    joined += row.breaking_news_keywords[i];
  }
  // The test is on bytes, the cut on characters: a short text of wide letters is cut too.
  if (joined.size() <= 12) {
    append_left(out, joined, 12);
  } else {
    // ellipsize(joined, 9) shortens the text, and first_chars(…, 12) caps it at 12 characters
    // before the padding, so the cell never runs wider than its column.
    append_left(out, first_chars(ellipsize(joined, 9), 12), 12);
  }
}

void append_row_line(std::string& out, const AlertRow& row) {
  append_framed(out, [&] {
    out += sgr::dim;
    out += '(';
    append_clock(out, row.timestamp);
    out += ')';
    out += sgr::reset;
    out += "  ";
    out += type_colour(row.alert_type);
    quillmore_common::utf8::append(out, row.alert_type_code);
    out += sgr::reset;
    out += ' ';
    out += tier_colour(row.tier);
    // The symbol takes the tier's colour and is left-aligned in 6 columns, the width of the
    // header's SYMBOL.
    append_left(out, row.symbol, 6);
    out += sgr::reset;
    out += ' ';
    std::string cell = "$";
    append_fixed(cell, row.price, 2);
    append_right(out, cell, 8);
    out += ' ';
    cell.clear();
    // The move percent with plus set, two decimals and a '%', right-aligned in 8 like the price.
    append_fixed(cell, row.move_percent, 2, /*plus=*/true);
    cell += '%';
    append_right(out, cell, 8);
    out += ' ';
    append_volume_cell(out, row);
    out += ' ';
    append_right(out, row.country ? std::string_view(*row.country) : "---", 3);
    out += ' ';
    append_right(out, row.float_display ? std::string_view(*row.float_display) : "--", 11);
    out += ' ';
    if (row.reverse_split_date) {
      append_month_day(out, *row.reverse_split_date);
    } else {
      // Five blanks take the place of the month and day, the width of the RS column.
      out.append(5, ' ');
    }
    out += ' ';
    out += tier_colour(row.tier);
    out += row.tier_display;
    out += sgr::reset;
    out += ' ';
    out += sgr::dim;
    if (row.bar_timestamp) {
      append_clock(out, *row.bar_timestamp);
    } else {
      // Eight dashes, the width of an HH:MM:SS clock, when the alert has no bar time.
      out += "--------";
    }
    out += sgr::reset;
    out += ' ';
    append_news_cell(out, row);
  });
}

void append_second_line(std::string& out, const AlertRow& row) {
  append_framed(out, [&] {
    // Standard mode's second line shows the headline when there is breaking news, and the company,
    // sector or industry and data source otherwise.
    if (row.has_breaking_news) {
      append_headline_text(out, row);
    } else {
      append_company_text(out, row);
    }
  });
}

std::string status_text(std::string_view clock, std::uint64_t stored_rows, DisplayMode mode) {
  return fmt::format(" {} - {} alerts ({}) - q ", clock, stored_rows,
                     mode == DisplayMode::Compact ? "compact" : "standard");
}

void append_status_line(std::string& out, std::string_view status_text) {
  std::size_t n = char_count(status_text);
  // E.g. a 40-character status leaves a pad of 60, 30 bars on each side; 41 characters leave 59,
  // 29 on the left and 30 on the right.
  std::size_t pad = n > kInnerWidth ? 0 : kInnerWidth - n;
  out += kLineStart;
  out += sgr::cyan;
  out += "└";
  append_bars(out, pad / 2);
  // The status text is dimmed inside the cyan border, and cyan is set again for the right-hand
  // bars and the corner.
  out += sgr::dim;
  out += status_text;
  out += sgr::cyan;
  append_bars(out, pad - pad / 2);
  out += "┘";
  out += sgr::reset;
}

}  // namespace tallyglass_tui
