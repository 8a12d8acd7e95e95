#include "tallyglass_core/news_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "frame_support.hpp"
#include "tallyglass_core/server_message.hpp"

namespace tallyglass_core {
namespace {

using quillmore_common::UtcTimestamp;
using testing::at_column;
using testing::column_of;
using testing::data_first;
using testing::Entries;
using testing::error_of;
using testing::object_of;
using testing::plus;
using testing::type_first;
using testing::with;
using testing::without;

constexpr char kTimestamp[] = R"("2024-05-01T13:30:00-04:00")";
constexpr UtcTimestamp kMay1At1730Utc{1714584600, 0};
constexpr UtcTimestamp kMay1At0700Utc{1714546800, 0};

Entries context_entries() {
  return {{"symbol", R"("ABC")"}, {"timestamp", kTimestamp},  {"has_breaking_news", "true"},
          {"articles", "[]"},     {"lookback_minutes", "60"}, {"keywords", "[]"}};
}

// The same seven values by position, news_sentiment last.
std::string context_array(const std::string& articles = "[]",
                          const std::string& sentiment = "null") {
  return std::string(R"(["ABC",)") + kTimestamp + ",true," + articles + ",60,[]," + sentiment + "]";
}

Entries article_entries() {
  return {{"provider", R"("wire")"},
          {"article_id", R"("a-1")"},
          {"headline", R"("FDA approves")"},
          {"article_time", R"("2024-05-01T09:00:00+02:00")"},
          {"matched_keywords", R"(["FDA"])"}};
}

constexpr char kArticleArray[] =
    R"(["wire","a-1","FDA approves","2024-05-01T09:00:00+02:00",["FDA"]])";

NewsContext base_context() {
  return NewsContext{"ABC", kMay1At1730Utc, true, {}, 60, {}, std::nullopt};
}

NewsContextArticle base_article() {
  return NewsContextArticle{"wire", "a-1", "FDA approves", kMay1At0700Utc, {"FDA"}};
}

// Reads the payload as a NewsContext message, straight from the text and buffered; both agree.
std::expected<NewsContext, std::string> read_both_ways(const std::string& data) {
  auto a = parse_server_message(type_first("NewsContext", data));
  auto b = parse_server_message(data_first("NewsContext", data));
  if (!a) return std::unexpected(error_of(a));
  if (!b) return std::unexpected("buffered: " + error_of(b));
  EXPECT_EQ(*a, *b) << data;
  auto* news = std::get_if<NewsContext>(&*a);
  EXPECT_NE(news, nullptr);
  if (!news) return std::unexpected("not a NewsContext");
  return *news;
}

struct Accepted {
  const char* name;
  std::string data;
  std::function<void(NewsContext&)> change;  // applied to base_context()
};

TEST(NewsContextRead, ReadsBothFormsOnBothPaths) {
  const std::string article = object_of(article_entries());
  const std::vector<Accepted> cases = {
      {"keyed", object_of(context_entries()), [](NewsContext&) {}},
      {"sentiment null", object_of(plus(context_entries(), {{"news_sentiment", "null"}})),
       [](NewsContext&) {}},
      {"sentiment fraction", object_of(plus(context_entries(), {{"news_sentiment", "0.1"}})),
       [](NewsContext& n) { n.news_sentiment = 0.1f; }},
      {"sentiment integer", object_of(plus(context_entries(), {{"news_sentiment", "1"}})),
       [](NewsContext& n) { n.news_sentiment = 1.0f; }},
      {"positional", context_array(), [](NewsContext&) {}},
      {"positional with sentiment", context_array("[]", "-0.5"),
       [](NewsContext& n) { n.news_sentiment = -0.5f; }},
      {"keys in another order with unknown ones",
       object_of({{"keywords", R"(["fda",""])"},
                  {"Symbol", "1"},
                  {"x", R"({"a":[{}]})"},
                  {"lookback_minutes", "4294967295"},
                  {"articles", "[]"},
                  {"y", "[[1],null]"},
                  {"has_breaking_news", "false"},
                  {"timestamp", R"("2024-05-01T17:30:00Z")"},
                  {"sym\\u0062ol", R"("")"}}),
       [](NewsContext& n) {
         n.keywords = {"fda", ""};
         n.lookback_minutes = 4294967295u;
         n.has_breaking_news = false;
         n.symbol = "";
       }},
      // The shapes mix freely: keyed articles in a positional context and the reverse.
      {"keyed context, articles of both shapes",
       object_of(
           with(context_entries(), {{"articles", "[" + article + "," + kArticleArray + "]"}})),
       [](NewsContext& n) {
         n.articles = {base_article(), base_article()};
       }},
      {"positional context, articles of both shapes",
       context_array(std::string("[") + kArticleArray + "," + article + "]"),
       [](NewsContext& n) {
         n.articles = {base_article(), base_article()};
       }},
      {"article with unknown keys and empty texts",
       object_of(with(
           context_entries(),
           {{"articles", "[" +
                             object_of(plus(with(article_entries(), {{"headline", R"("")"},
                                                                     {"matched_keywords", "[]"}}),
                                            {{"extra", R"({"deep":[[[]]]})"}})) +
                             "]"}})),
       [](NewsContext& n) {
         auto a = base_article();
         a.headline = "";
         a.matched_keywords = {};
         n.articles = {a};
       }},
  };
  for (const auto& c : cases) {
    auto got = read_both_ways(c.data);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    NewsContext want = base_context();
    c.change(want);
    EXPECT_EQ(*got, want) << c.name;
  }
}

TEST(NewsContextRead, ReadsInTheArrayFormOfTheMessage) {
  auto got = parse_server_message(std::string(R"(["NewsContext",)") + context_array() + "]");
  ASSERT_TRUE(got.has_value()) << error_of(got);
  EXPECT_EQ(*got, ServerMessage(base_context()));
}

struct Refused {
  const char* name;
  std::string data;
  std::string message;        // read straight from the text
  std::string needle = "";    // its last byte is where that error points; "" for the data's end
  std::string buffered = "";  // the buffered wording, where it differs
};

TEST(NewsContextRead, RefusesWithTheWordingOfEachPath) {
  const std::string article = object_of(article_entries());
  auto with_articles = [](const std::string& articles) {
    return object_of(with(context_entries(), {{"articles", articles}}));
  };
  const std::string eight = context_array("[]", "null,1");
  const std::string long_article =
      std::string(kArticleArray).insert(sizeof(kArticleArray) - 2, ",0");
  const std::string short_article = R"(["wire","a-1","FDA approves","2024-05-01T09:00:00+02:00"])";
  const std::vector<Refused> cases = {
      // Shapes
      {"a text", R"("ABC")", R"(invalid type: string "ABC", expected struct NewsContext)"},
      {"a number", "7", "invalid type: integer `7`, expected struct NewsContext"},
      {"an article that is a text", with_articles(R"(["x"])"),
       R"(invalid type: string "x", expected struct NewsContextArticle)", R"(["x")"},
      {"an article that is null", with_articles("[null]"),
       "invalid type: null, expected struct NewsContextArticle", "[null"},
      // Positional form
      {"six elements", context_array().erase(context_array().rfind(",null"), 5),
       "invalid length 6, expected struct NewsContext with 7 elements"},
      {"empty array", "[]", "invalid length 0, expected struct NewsContext with 7 elements"},
      {"eight elements", eight, "trailing characters", "null,1",
       "invalid length 8, expected 7 elements in sequence"},
      {"six-element article", with_articles("[" + long_article + "]"), "trailing characters",
       "\"],0", "invalid length 6, expected 5 elements in sequence"},
      {"four-element article", with_articles("[" + short_article + "]"),
       "invalid length 4, expected struct NewsContextArticle with 5 elements", short_article},
      {"positional null text", R"([null,"x"])", "invalid type: null, expected a string", "[null"},
      {"positional sentiment a text", context_array("[]", R"("0.5")"),
       R"(invalid type: string "0.5", expected f32)", R"("0.5")"},
      // Keyed form: presence and duplicates
      {"key case counts",
       object_of(with(without(context_entries(), {"symbol"}), {{"Symbol", R"("ABC")"}})),
       "missing field `symbol`"},
      {"first missing in declared order",
       object_of(without(context_entries(), {"keywords", "timestamp"})),
       "missing field `timestamp`"},
      {"empty object", "{}", "missing field `symbol`"},
      {"second keywords", object_of(plus(context_entries(), {{"keywords", R"(["x"])"}})),
       "duplicate field `keywords`", R"([],"keywords")"},
      {"duplicate after null",
       object_of(plus(context_entries(), {{"news_sentiment", "null"}, {"news_sentiment", "1"}})),
       "duplicate field `news_sentiment`", R"(null,"news_sentiment")"},
      {"bad value beats missing key", R"({"symbol":1})",
       "invalid type: integer `1`, expected a string", R"("symbol":1)"},
      {"article missing headline",
       with_articles("[" + object_of(without(article_entries(), {"headline"})) + "]"),
       "missing field `headline`", R"(["FDA"]})"},
      {"article provider twice",
       with_articles("[" + object_of(plus(article_entries(), {{"provider", "1"}})) + "]"),
       "duplicate field `provider`", R"(],"provider")"},
      // Field types
      {"lookback too large",
       object_of(with(context_entries(), {{"lookback_minutes", "4294967296"}})),
       "invalid value: integer `4294967296`, expected u32", "4294967296"},
      {"lookback negative", object_of(with(context_entries(), {{"lookback_minutes", "-1"}})),
       "invalid value: integer `-1`, expected u32", ":-1"},
      {"lookback fraction", object_of(with(context_entries(), {{"lookback_minutes", "1.5"}})),
       "invalid type: floating point `1.5`, expected u32", "1.5"},
      {"null boolean", object_of(with(context_entries(), {{"has_breaking_news", "null"}})),
       "invalid type: null, expected a boolean", ":null"},
      {"null articles", with_articles("null"), "invalid type: null, expected a sequence", ":null"},
      {"keywords a map", object_of(with(context_entries(), {{"keywords", "{}"}})),
       "invalid type: map, expected a sequence", R"("keywords":)"},
      {"keyword not a text", object_of(with(context_entries(), {{"keywords", R"(["a",false])"}})),
       "invalid type: boolean `false`, expected a string", "false"},
      {"timestamp a number", object_of(with(context_entries(), {{"timestamp", "20240501"}})),
       "invalid type: integer `20240501`, expected an RFC 3339 formatted date and time string",
       "20240501"},
      {"timestamp without offset",
       object_of(with(context_entries(), {{"timestamp", R"("2024-05-01T12:00:00")"}})),
       "premature end of input", R"(12:00:00")"},
      {"article time out of range",
       with_articles(
           "[" +
           object_of(with(article_entries(), {{"article_time", R"("2024-05-01T24:00:00Z")"}})) +
           "]"),
       "input is out of range", R"(24:00:00Z")"},
  };
  for (const auto& c : cases) {
    const std::string straight = type_first("NewsContext", c.data);
    const std::size_t column =
        c.needle.empty() ? straight.size() - 1 : column_of(straight, c.needle);
    EXPECT_EQ(error_of(parse_server_message(straight)), at_column(c.message, column))
        << c.name << ": " << straight;
    // Buffered, the error comes back once the tag has been read, at the message's end.
    const std::string buffered = data_first("NewsContext", c.data);
    EXPECT_EQ(error_of(parse_server_message(buffered)),
              at_column(c.buffered.empty() ? c.message : c.buffered, buffered.size()))
        << c.name << ": " << buffered;
  }
}

// A comma before the closing bracket is a syntax error on both paths, found where it stands.
TEST(NewsContextRead, RefusesATrailingCommaWhereItStands) {
  std::string data = context_array();
  data.insert(data.size() - 1, ",");
  const std::string straight = type_first("NewsContext", data);
  const std::string buffered = data_first("NewsContext", data);
  EXPECT_EQ(error_of(parse_server_message(straight)),
            at_column("trailing comma", column_of(straight, ",]")));
  EXPECT_EQ(error_of(parse_server_message(buffered)),
            at_column("trailing comma", column_of(buffered, ",]")));
}

}  // namespace
}  // namespace tallyglass_core
