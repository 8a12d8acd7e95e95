// How a NewsContext and its articles are read: by key or by position, straight from the text or
// from a buffered value. Over-long arrays are worded per path: "trailing characters" from the text,
// "invalid length n, expected 7 elements in sequence" from a buffered value.
#pragma once

#include <tuple>

#include "quillmore_common/json/record.hpp"
#include "tallyglass_core/news_context.hpp"

namespace quillmore_common::json {

template <>
struct Record<tallyglass_core::NewsContextArticle> {
  using R = tallyglass_core::NewsContextArticle;
  static constexpr std::string_view expecting = "struct NewsContextArticle";
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&R::provider>("provider"),
      field<&R::article_id>("article_id"),
      field<&R::headline>("headline"),
      field<&R::article_time>("article_time"),
      field<&R::matched_keywords>("matched_keywords"),
  };
};

template <>
struct Record<tallyglass_core::NewsContext> {
  using R = tallyglass_core::NewsContext;
  static constexpr std::string_view expecting = "struct NewsContext";
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&R::symbol>("symbol"),
      field<&R::timestamp>("timestamp"),
      field<&R::has_breaking_news>("has_breaking_news"),
      field<&R::articles>("articles"),
      field<&R::lookback_minutes>("lookback_minutes"),
      field<&R::keywords>("keywords"),
      field<&R::news_sentiment>("news_sentiment", optional),
  };
};

}  // namespace quillmore_common::json

namespace tallyglass_core {

// Straight from the text at the reader's place; the reader ends just after the value.
bool news_context_from_json(quillmore_common::json::Reader& r, NewsContext& out);
bool news_context_article_from_json(quillmore_common::json::Reader& r, NewsContextArticle& out);
// From a buffered value; errors are left without a position for the text reader to fix.
bool news_context_from_content(quillmore_common::json::Reader& r,
                               const quillmore_common::json::Value& v, NewsContext& out);
bool news_context_article_from_content(quillmore_common::json::Reader& r,
                                       const quillmore_common::json::Value& v,
                                       NewsContextArticle& out);

}  // namespace tallyglass_core
