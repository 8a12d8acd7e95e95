// The alert list: tier filter, bell, newest first, bounded length, news marks, and when it redraws.
#include "display/alert_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/text_sink.hpp"
#include "terminal_bytes.hpp"

namespace tallyglass_tui {
namespace {

// Test harness: two string sinks capture the display's normal and error output, and the clock
// always returns a default LocalTimestamp. The result of create is dereferenced directly, so any
// settings passed here must be ones create accepts.
struct List {
  std::shared_ptr<StringSink> out = std::make_shared<StringSink>();
  std::shared_ptr<StringSink> err = std::make_shared<StringSink>();
  AlertDisplay display;

  explicit List(DisplayConfig settings = {})
      : display(*AlertDisplay::create(settings,
                                      DisplayIo{out, err, [] { return LocalTimestamp{}; }})) {}

  // Symbols in the display's row order. Rows are stored newest first, so the last added alert
  // comes first.
  std::vector<std::string> symbols() const {
    std::vector<std::string> s;
    for (std::size_t i = 0; i < display.rows().size(); ++i)
      s.push_back(display.rows()[i].alert().symbol);
    return s;
  }
  // Counts every bell byte written since the sink was last reset.
  std::size_t bells() const { return std::count(out->text().begin(), out->text().end(), '\x07'); }
  // Each full frame starts with the box's top line and title, so counting those headers counts
  // redraws. The search restarts one byte past each hit, so every header is counted once.
  std::size_t redraws() const {
    std::size_t n = 0;
    for (auto p = out->text().find("┌─ ALERTS"); p != std::string::npos;
         p = out->text().find("┌─ ALERTS", p + 1))
      ++n;
    return n;
  }
};

// Copies a stored row's keywords through keyword_count and keyword(i), so they can be compared as
// one vector.
std::vector<std::string> keywords_of(const StoredRow& row) {
  std::vector<std::string> k;
  for (std::size_t i = 0; i < row.keyword_count(); ++i) k.emplace_back(row.keyword(i));
  return k;
}

AlertRow row(std::string symbol, QualityTier tier = QualityTier::B) {
  AlertRow r;
  r.symbol = std::move(symbol);
  r.tier = tier;
  return r;
}

// Only a single ASCII a/A or b/B names a tier. Empty text, C, longer texts, padded texts and
// full-width letters all fall back to C, which filters nothing out.
TEST(ParseMinTier, OnlyOneLetterTextsNameATier) {
  EXPECT_EQ(parse_min_tier("A"), QualityTier::A);
  EXPECT_EQ(parse_min_tier("a"), QualityTier::A);
  EXPECT_EQ(parse_min_tier("B"), QualityTier::B);
  EXPECT_EQ(parse_min_tier("b"), QualityTier::B);
  for (const char* text : {"", "C", "c", "AB", "A ", " A", "D", "x", "ａ", "Ａ", "aa"}) {
    EXPECT_EQ(parse_min_tier(text), QualityTier::C) << text;
  }
}

// Minimum A keeps only the A alert, and minimum B keeps A and B. Every other text keeps all three.
// Kept symbols read newest first, and each kept alert redraws once, so the redraw count equals the
// kept count.
TEST(AddAlert, TierFilter) {
  struct Case {
    const char* min_tier;
    std::vector<std::string> kept;  // of A, B, C added in that order
  };
  const Case cases[] = {{"A", {"a"}},           {"b", {"b", "a"}},       {"B", {"b", "a"}},
                        {"C", {"c", "b", "a"}}, {"AB", {"c", "b", "a"}}, {"", {"c", "b", "a"}},
                        {"x", {"c", "b", "a"}}};
  for (const Case& c : cases) {
    List list({.min_tier = c.min_tier, .audio_alerts = false});
    list.display.add_alert(row("a", QualityTier::A));
    list.display.add_alert(row("b", QualityTier::B));
    list.display.add_alert(row("c", QualityTier::C));
    EXPECT_EQ(list.symbols(), c.kept) << c.min_tier;
    EXPECT_EQ(list.redraws(), c.kept.size()) << c.min_tier;
  }
}

// A row below the minimum tier writes nothing and flushes nothing.
TEST(AddAlert, FilteredRowChangesNothing) {
  List list({.min_tier = "B"});
  list.display.add_alert(row("c", QualityTier::C));
  EXPECT_EQ(list.out->text(), "");
  EXPECT_EQ(list.out->flushes(), 0u);
  EXPECT_TRUE(list.display.rows().empty());
}

// Tier A with audio on rings once. The bell is flushed before the frame, which is flushed too,
// giving two flushes; the tier B alert adds no bell.
TEST(AddAlert, BellForTierAOnlyWhenAudioIsOn) {
  List on;
  on.display.add_alert(row("a", QualityTier::A));
  EXPECT_EQ(on.out->text().substr(0, 1), "\x07");  // before the redraw, flushed on its own
  EXPECT_EQ(on.out->flushes(), 2u);
  on.display.add_alert(row("b", QualityTier::B));
  EXPECT_EQ(on.bells(), 1u);

  // With audio off, tier A gets only the frame's single flush.
  List off({.audio_alerts = false});
  off.display.add_alert(row("a", QualityTier::A));
  EXPECT_EQ(off.bells(), 0u);
  EXPECT_EQ(off.out->flushes(), 1u);
}

// With room for 1000, the 1001st alert pushes out "0". That leaves "1000" at index 0 and "1" last,
// and the capacity stays at the 1000 reserved by create rather than growing.
TEST(AddAlert, NewestFirstAndTheOldestLeaves) {
  List list({.max_alerts = 1000});
  for (int i = 0; i < 1001; ++i) list.display.add_alert(row(std::to_string(i)));
  ASSERT_EQ(list.display.rows().size(), 1000u);
  EXPECT_EQ(list.display.rows()[0].alert().symbol, "1000");
  EXPECT_EQ(list.display.rows()[999].alert().symbol, "1");
  EXPECT_EQ(list.display.rows().capacity(), 1000u);
}

// With max_alerts 0 nothing is stored, yet the bell still rings and the frame still draws, showing
// " 0 alerts ". Later news finds no row, so nothing is drawn.
TEST(AddAlert, ZeroMaxAlertsKeepsNothingButStillRingsAndRedraws) {
  List list({.max_alerts = 0});
  list.display.add_alert(row("a", QualityTier::A));
  EXPECT_TRUE(list.display.rows().empty());
  EXPECT_EQ(list.bells(), 1u);
  EXPECT_EQ(list.redraws(), 1u);
  EXPECT_NE(list.out->text().find(" 0 alerts "), std::string::npos);
  list.out->reset();
  list.display.apply_news("a", "headline", std::nullopt, {}, std::nullopt);
  EXPECT_EQ(list.out->text(), "");
}

// Rows are ABC, abc, "ABC " and ABC, stored newest first, so the exact ABC matches sit at indexes
// 0 and 3. The case-different and space-padded symbols stay equal to a fresh row, and the whole
// call redraws once.
TEST(ApplyNews, MarksEveryRowOfTheSymbolExactlyAndRedrawsOnce) {
  List list;
  list.display.add_alert(row("ABC"));
  list.display.add_alert(row("abc"));
  list.display.add_alert(row("ABC "));
  list.display.add_alert(row("ABC"));
  list.out->reset();
  const std::vector<std::string> keywords{"merger", "fda"};
  list.display.apply_news("ABC", "Deal agreed", "2024-05-01T13:30:00+00:00", keywords, 0.8f);
  EXPECT_EQ(list.redraws(), 1u);
  const auto& rows = list.display.rows();
  for (std::size_t i : {0u, 3u}) {
    EXPECT_TRUE(rows[i].has_breaking_news());
    EXPECT_EQ(rows[i].news_headline(), "Deal agreed");
    EXPECT_EQ(rows[i].latest_news_ts(), "2024-05-01T13:30:00+00:00");
    EXPECT_EQ(keywords_of(rows[i]), keywords);
    EXPECT_EQ(rows[i].alert().news_sentiment, 0.8f);
  }
  for (std::size_t i : {1u, 2u}) EXPECT_EQ(rows[i].alert(), row(rows[i].alert().symbol));
}

// When the news has no time, the old time is cleared. When it has no sentiment, the old -0.9 is
// kept. An empty keyword list replaces the old one, so the count drops to 0.
TEST(ApplyNews, MissingTimeClearsMissingSentimentKeeps) {
  List list;
  AlertRow r = row("ABC");
  r.latest_news_ts = "2024-01-01T00:00:00+00:00";
  r.news_sentiment = -0.9f;
  r.breaking_news_keywords = {"old"};
  list.display.add_alert(r);
  list.display.apply_news("ABC", "New", std::nullopt, {}, std::nullopt);
  const StoredRow& got = list.display.rows()[0];
  EXPECT_EQ(got.latest_news_ts(), std::nullopt);
  EXPECT_EQ(got.alert().news_sentiment, -0.9f);
  EXPECT_EQ(got.keyword_count(), 0u);
  EXPECT_EQ(got.news_headline(), "New");
}

// News for a symbol no row has neither draws nor flags anything.
TEST(ApplyNews, UnknownSymbolDrawsNothing) {
  List list;
  list.display.add_alert(row("ABC"));
  list.out->reset();
  list.display.apply_news("XYZ", "Deal", std::nullopt, {}, 1.0f);
  EXPECT_EQ(list.out->text(), "");
  EXPECT_FALSE(list.display.rows()[0].has_breaking_news());
}

// A row matches news by its symbol as it arrived, byte for byte: not by the form the screen shows,
// where every unsafe character is one "?".
TEST(ApplyNews, MatchesTheSymbolAsItArrived) {
  struct Case {
    std::vector<std::string> stored;  // added in this order
    std::string news;
    std::vector<std::string> marked;
  };
  // Each case stores symbols that look alike once control characters show as "?". Only the
  // byte-exact symbol is marked, and a shown form never matches a stored control character, or the
  // reverse.
  const Case cases[] = {
      {{"Q\x07X", "Q?X"}, "Q\x07X", {"Q\x07X"}},
      {{"Q\x07X", "Q?X"}, "Q?X", {"Q?X"}},
      {{"R\x01Y"}, "R?Y", {}},
      {{"R?Y"}, "R\x01Y", {}},
      {{"S\u0085Z", "S\u0086Z"}, "S\u0086Z", {"S\u0086Z"}},
      {{"S\u0085Z"}, "S?Z", {}},
      {{"T\u202eU", "T\u2066U", "T?U"}, "T\u202eU", {"T\u202eU"}},
  };
  for (const Case& c : cases) {
    List list;
    for (const std::string& symbol : c.stored) list.display.add_alert(row(symbol));
    list.out->reset();
    list.display.apply_news(c.news, "Deal", std::nullopt, {}, std::nullopt);
    std::vector<std::string> marked;
    for (std::size_t i = 0; i < list.display.rows().size(); ++i) {
      const StoredRow& r = list.display.rows()[i];
      if (r.has_breaking_news()) marked.push_back(r.alert().symbol);
    }
    EXPECT_EQ(marked, c.marked) << c.news;
    // A redraw happens only when at least one row was marked.
    EXPECT_EQ(list.redraws(), c.marked.empty() ? 0u : 1u) << c.news;
    // Stored as they arrived.
    std::vector<std::string> stored(c.stored.rbegin(), c.stored.rend());
    EXPECT_EQ(list.symbols(), stored) << c.news;
  }
}

// The news cell decides on the bytes of the keywords as they arrived, and draws each unsafe
// character as one "?"; alike for keywords that news put on a row and those the row came with.
TEST(NewsCell, MeasuresTheKeywordsAsTheyArrived) {
  struct Case {
    std::vector<std::string> keywords;
    const char* cell;
  };
  // The compact cell is 12 characters wide, and the test is on byte length. For example,
  // "ABCDEFGHIJK" plus a two-byte control is 13 bytes, so it is cut to 9 characters and "...". Ten
  // letters plus that control is 12 bytes, so it shows as "ABCDEFGHIJ?" padded to 12.
  const Case cases[] = {
      {{"ABCDEFGHIJK\x07"}, "ABCDEFGHIJK?"},           // 12 bytes
      {{"ABCDEFGHIJK\u0085"}, "ABCDEFGHI..."},         // 12 characters, 13 bytes
      {{"ABCDEFGHIJ\u0085"}, "ABCDEFGHIJ? "},          // 12 bytes
      {{"AB\x07", "CDEFGHIJ"}, "AB?,CDEFGHIJ"},        // 12 bytes, joined
      {{"AB\x07", "CDEFGHIJK"}, "AB?,CDEFG..."},       // 13 bytes, joined
      {{"ABCDEFGHI\u202e"}, "ABCDEFGHI?  "},           // 12 bytes
      {{"ABCDEFGHIJ\u2028"}, "ABCDEFGHI..."},          // 11 characters, 13 bytes
      {{"\ufeffA", "\u2066B\u2069"}, "?A,?B?      "},  // 14 bytes
  };
  for (const Case& c : cases) {
    // Keywords reach the cell either through apply_news or through the row's own breaking-news
    // fields, and both paths must draw the same cell.
    for (const bool from_news : {true, false}) {
      List list({.audio_alerts = false, .display_mode = DisplayMode::Compact});
      AlertRow r = row("ABC");
      if (!from_news) {
        r.has_breaking_news = true;
        r.breaking_news_keywords = c.keywords;
      }
      list.display.add_alert(r);
      if (from_news) list.display.apply_news("ABC", "Deal", std::nullopt, c.keywords, std::nullopt);
      list.out->reset();
      list.display.render();
      // The cell is searched between the drawing's own sequence and space and the colored column
      // border. That makes the padding and the truncation part of the match.
      const std::string cell = std::string("\x1b[0m ") + c.cell + "\x1b[36m│";
      EXPECT_NE(list.out->text().find(cell), std::string::npos)
          << c.cell << (from_news ? " (news)" : " (row)") << "\n"
          << list.out->text();
    }
  }
}

// The lines of a drawn frame as they show: without the drawing's sequences, in characters.
std::vector<std::size_t> shown_widths(const std::string& frame) {
  // Width per printed line. Escape sequences are skipped up to their final A, K or m, carriage
  // returns are ignored, and only UTF-8 lead bytes are counted, so each character counts once.
  // Blank lines are dropped.
  std::vector<std::size_t> widths;
  std::istringstream in(frame);
  for (std::string line; std::getline(in, line);) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        // If no final letter follows, the rest of the line is skipped.
        i = std::min(line.find_first_of("AKm", i), line.size());
      } else if (line[i] != '\r' && (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
        ++n;
      }
    }
    if (n > 0) widths.push_back(n);
  }
  return widths;
}

// A server's texts carry a title, a clipboard write, a cleared screen, line breaks, C1 controls,
// separators, bidirectional controls and byte order marks in every text the table shows: the frame
// holds only the drawing's own sequences, each unsafe character shows as one "?", so nothing
// reorders or splits a line, and every line keeps its width.
TEST(AddAlertAndApplyNews, OutsideTextIsInertOnTheScreen) {
  // Four alerts fit the four display lines, and every text field of each carries control,
  // separator or bidirectional characters. The evil, news, bidi and bidi_news alerts come in that
  // order, and news is applied to two of them.
  List list({.audio_alerts = false, .display_lines = 4});
  AlertRow evil = row("E\x1b[2JX");
  evil.alert_type_code = U'\x1b';
  evil.volume_display = "1\x07K";
  evil.tier_display = "\x07";
  evil.country = "U\xc2\x9bS";
  evil.float_display = "\x1b]0;t\x07";
  evil.company_name =
      "\x1b]0;pwned\x07"
      "Acme";
  evil.sector = "\x1b[2J\x1b[H";
  evil.industry = "\r\nX\x7f";
  evil.data_source = "\x1b]52;c;eA==\x07";
  list.display.add_alert(evil);
  AlertRow news = row("N\x01");
  news.tier_display = "B";
  list.display.add_alert(news);
  const std::vector<std::string> keywords{"a\nb", "\x1b[31m"};
  list.display.apply_news("N\x01", "\x1b]52;c;eA==\x07Head\nline", std::nullopt, keywords,
                          std::nullopt);
  AlertRow bidi = row("A\u202eB");
  bidi.alert_type_code = U'\u2066';
  bidi.tier_display = "B";
  bidi.volume_display = "1\u2028K";
  bidi.country = "\ufeffUS";
  bidi.float_display = "2.5M\u2069";
  bidi.company_name = "Acme\u2029Corp";
  bidi.sector = "\u202aTech";
  bidi.industry = "Soft\u202c";
  list.display.add_alert(bidi);
  AlertRow bidi_news = row("N\u202dX");
  bidi_news.tier_display = "B";
  list.display.add_alert(bidi_news);
  const std::vector<std::string> bidi_keywords{"\u2067k"};
  list.display.apply_news("N\u202dX", "\u202eHead\u2068line", std::nullopt, bidi_keywords,
                          std::nullopt);
  list.out->reset();
  list.display.render();
  const std::string& frame = list.out->text();

  EXPECT_EQ(tallyglass_test::foreign_control(frame), "");
  // Fragments are listed in row order, showing where each field lands. Company, sector/industry
  // and data source share one cell joined by " | " and "/", and the headline appears after ">> ".
  for (const char* shown :
       {"?\x1b[0m \x1b[93mE?[2JX\x1b[0m", "1?K", "U?S", "?]0;t?",
        "?]0;pwned?Acme | ?[2J?[H/??X? | ?]52;c;eA==?", "N?    ", "a?b,?[31m   ",
        ">> ?]52;c;eA==?Head?line", "?\x1b[0m \x1b[93mA?B   ", "1?K", " ?US", "2.5M?",
        "Acme?Corp | ?Tech/Soft?", "N?X   ", "?k          ", ">> ?Head?line"}) {
    EXPECT_NE(frame.find(shown), std::string::npos) << shown << "\n" << frame;
  }
  const std::vector<std::size_t> widths = shown_widths(frame);
  // Four alerts at two lines each plus three nonblank frame lines give 11 lines, all 102
  // characters wide.
  EXPECT_EQ(widths, std::vector<std::size_t>(widths.size(), 102)) << frame;
  EXPECT_EQ(widths.size(), 3u + 4 * 2);
}

TEST(Create, TakesTheSettingsAndRefusesWhatCannotWork) {
  auto io = [] {
    return DisplayIo{std::make_shared<StringSink>(), std::make_shared<StringSink>(), {}};
  };
  // Settings are copied as given. Compact mode draws one line per alert, and with 5 display lines
  // the table height comes out as 9.
  auto d = AlertDisplay::create({.max_alerts = 7,
                                 .min_tier = "a",
                                 .audio_alerts = false,
                                 .display_lines = 5,
                                 .display_mode = DisplayMode::Compact},
                                io());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->max_alerts(), 7u);
  // Room for max_alerts is reserved up front, which is why capacity equals 7.
  EXPECT_EQ(d->rows().capacity(), 7u);
  EXPECT_EQ(d->display_lines(), 5u);
  EXPECT_FALSE(d->audio_alerts());
  EXPECT_EQ(d->min_tier(), QualityTier::A);
  EXPECT_EQ(d->lines_per_alert(), 1u);
  EXPECT_EQ(d->table_height(), 9u);

  // A reservation that cannot be made is returned as an error value carrying the count, not
  // thrown.
  auto huge = AlertDisplay::create({.max_alerts = std::numeric_limits<std::int64_t>::max()}, io());
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(),
            "Cannot reserve room for 9223372036854775807 alerts (max_alerts)");

  // kMaxDisplayLines itself is accepted, and one more is refused.
  EXPECT_TRUE(AlertDisplay::create({.display_lines = kMaxDisplayLines}, io()).has_value());
  auto tall = AlertDisplay::create({.display_lines = kMaxDisplayLines + 1}, io());
  ASSERT_FALSE(tall.has_value());
  EXPECT_EQ(tall.error().message(),
            "display_lines 10001 is more than a terminal can show (at most 10000)");
}

// Each setting read back from the display matches the config it was created with.
TEST(DisplaySettings, TakenFromTheDisplayTable) {
  DisplayConfig d;
  d.max_alerts = 12;
  d.display_lines = 4;
  d.audio_alerts = true;
  d.display_mode = DisplayMode::Compact;
  d.min_tier = "B";
  const auto s = AlertDisplay::create(
      d, DisplayIo{std::make_shared<StringSink>(), std::make_shared<StringSink>(), {}});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->max_alerts(), 12u);
  EXPECT_EQ(s->display_lines(), 4u);
  EXPECT_TRUE(s->audio_alerts());
  EXPECT_EQ(s->display_mode(), DisplayMode::Compact);
  EXPECT_EQ(s->min_tier(), QualityTier::B);
}

}  // namespace
}  // namespace tallyglass_tui
