// Breaking-news context for one symbol, as the WebSocket server sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillmore_common/timestamp.hpp"

namespace tallyglass_core {

// One article of a NewsContext, read by key or by position in the order of its members; equality
// compares every member.
struct NewsContextArticle {
  std::string provider;
  std::string article_id;
  std::string headline;
  quillmore_common::UtcTimestamp article_time;
  std::vector<std::string> matched_keywords;
  bool operator==(const NewsContextArticle&) const = default;
};

struct NewsContext {
  std::string symbol;
  quillmore_common::UtcTimestamp timestamp;
  bool has_breaking_news = false;
  std::vector<NewsContextArticle> articles;
  std::uint32_t lookback_minutes = 0;
  std::vector<std::string> keywords;
  // The only field a NewsContext may lack in its JSON; it stays empty then.
  std::optional<float> news_sentiment;
  bool operator==(const NewsContext&) const = default;
};

}  // namespace tallyglass_core
