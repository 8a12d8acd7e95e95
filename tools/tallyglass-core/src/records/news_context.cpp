/*
 * Out-of-line entry points that read a NewsContext or an article through the shared record reader,
 * from the text or from a buffered value.
 */
#include "tallyglass_core/json/news_context.hpp"

namespace tallyglass_core {

namespace json = quillmore_common::json;

bool news_context_from_json(json::Reader& r, NewsContext& out) {
  return json::read_text(r, out);
}

bool news_context_article_from_json(json::Reader& r, NewsContextArticle& out) {
  return json::read_text(r, out);
}

// Used when the payload came before the tag and was buffered.
bool news_context_from_content(json::Reader& r, const json::Value& v, NewsContext& out) {
  return json::read_value(r, v, out);
}

bool news_context_article_from_content(json::Reader& r, const json::Value& v,
                                       NewsContextArticle& out) {
  return json::read_value(r, v, out);
}

}  // namespace tallyglass_core
