/*
 * Packs one news message's keywords into a single comma-joined text with end offsets. A StoredRow
 * answers its news questions from the shared NewsMark once it is marked, and from its own AlertRow
 * until then.
 */
#include "display/stored_row.hpp"

#include <utility>

namespace tallyglass_tui {

NewsMark::NewsMark(std::string_view headline, std::optional<std::string_view> latest_news_ts,
                   std::span<const std::string> keywords)
    : headline_(headline) {
  if (latest_news_ts) latest_news_ts_.emplace(*latest_news_ts);
  // The exact size is reserved: the keywords' bytes plus one comma between each pair, so "ab" and
  // "cde" give 1 + 5 = 6 bytes for "ab,cde".
  std::size_t bytes = keywords.empty() ? 0 : keywords.size() - 1;
  for (const std::string& k : keywords) bytes += k.size();
  keywords_.reserve(bytes);
  keyword_ends_.reserve(keywords.size());
  for (const std::string& k : keywords) {
    if (!keyword_ends_.empty()) keywords_ += ',';
    keywords_ += k;
    keyword_ends_.push_back(keywords_.size());
  }
}

std::string_view NewsMark::keyword(std::size_t i) const {
  // Each keyword starts one past the previous end, which skips its comma: for "ab,cde" with ends 2
  // and 6, keyword 1 is bytes 3 to 6.
  const std::size_t start = i == 0 ? 0 : keyword_ends_[i - 1] + 1;
  return std::string_view(keywords_).substr(start, keyword_ends_[i] - start);
}

std::optional<std::string_view> StoredRow::news_headline() const {
  if (news_) return news_->headline();
  if (row_.news_headline) return *row_.news_headline;
  return std::nullopt;
}

std::optional<std::string_view> StoredRow::latest_news_ts() const {
  const std::optional<std::string>& ts = news_ ? news_->latest_news_ts() : row_.latest_news_ts;
  if (ts) return *ts;
  return std::nullopt;
}

std::size_t StoredRow::keyword_count() const {
  return news_ ? news_->keyword_count() : row_.breaking_news_keywords.size();
}

std::string_view StoredRow::keyword(std::size_t i) const {
  return news_ ? news_->keyword(i) : std::string_view(row_.breaking_news_keywords[i]);
}

void StoredRow::mark(std::shared_ptr<const NewsMark> news, std::optional<float> news_sentiment) {
  row_.has_breaking_news = true;
  row_.news_headline.reset();
  row_.latest_news_ts.reset();
  // Swapping with an empty vector releases the keywords' storage, which clear would keep.
  std::vector<std::string>().swap(row_.breaking_news_keywords);
  news_ = std::move(news);
  if (news_sentiment) row_.news_sentiment = news_sentiment;
}

}  // namespace tallyglass_tui
