// A row as AlertDisplay stores it: the AlertRow as it arrived, and the breaking news that marks
// it. One news message is one immutable NewsMark, shared by every row it marks, so that the
// message costs about its own size once, however many rows it marks. Every text is kept as it
// arrived; the drawing makes it inert as it writes it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallyglass_core/alert_row.hpp"

namespace tallyglass_tui {

// The headline, the news time and the keywords of one news message.
class NewsMark {
 public:
  NewsMark(std::string_view headline, std::optional<std::string_view> latest_news_ts,
           std::span<const std::string> keywords);

  const std::string& headline() const { return headline_; }
  const std::optional<std::string>& latest_news_ts() const { return latest_news_ts_; }
  std::size_t keyword_count() const { return keyword_ends_.size(); }
  std::string_view keyword(std::size_t i) const;

 private:
  std::string headline_;
  std::optional<std::string> latest_news_ts_;
  // The keywords in one text, joined by ",", and where each of them ends in it: a few bytes per
  // keyword beside its text, where a text of its own would take 32 and more.
  std::string keywords_;
  std::vector<std::size_t> keyword_ends_;
};

class StoredRow {
 public:
  explicit StoredRow(tallyglass_core::AlertRow row) : row_(std::move(row)) {}

  // The row; has_breaking_news and news_sentiment as the latest news left them. Its headline, news
  // time and keywords are read below: once news marked the row they are the news's, and the row's
  // own are released.
  const tallyglass_core::AlertRow& alert() const { return row_; }

  bool has_breaking_news() const { return row_.has_breaking_news; }
  std::optional<std::string_view> news_headline() const;
  std::optional<std::string_view> latest_news_ts() const;
  std::size_t keyword_count() const;
  std::string_view keyword(std::size_t i) const;

  // The news replaces headline, time and keywords; a sentiment replaces the row's, none keeps it.
  void mark(std::shared_ptr<const NewsMark> news, std::optional<float> news_sentiment);

 private:
  tallyglass_core::AlertRow row_;
  std::shared_ptr<const NewsMark> news_;  // none until news marks the row
};

}  // namespace tallyglass_tui
