/*
 * Replaces control characters with kControlReplacement. Each run of bytes that control_length
 * counts as one control becomes a single mark. The string overload copies only when has_control
 * finds something. The row overload applies it to every string, optional string and list of
 * strings in an AlertRow.
 */
#include "inert_text.hpp"

#include "quillmore_common/escaped_text.hpp"

namespace tallyglass_tui {

using quillmore_common::control_length;

void make_inert(std::string& text) {
  if (!quillmore_common::has_control(text)) return;  // the usual case: nothing to copy
  text = inert(text);
}

std::string inert(std::string_view text) {
  std::string out;
  // Each replacement turns one or more bytes into one byte, so the result is never longer than the
  // input.
  out.reserve(text.size());
  append_inert(out, text);
  return out;
}

void append_inert(std::string& out, std::string_view text, bool keep_tabs) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A zero length means text[i] is no control character and is copied as it is; keep_tabs forces
    // zero for a tab. Otherwise the n bytes that control_length reports are replaced by one mark
    // and skipped together.
    const std::size_t n = keep_tabs && text[i] == '\t' ? 0 : control_length(text.substr(i));
    if (n == 0) {
      out += text[i++];
    } else {
      out += kControlReplacement;
      i += n;
    }
  }
}

namespace {

void make_inert_if_present(std::optional<std::string>& text) {
  if (text) make_inert(*text);
}

void make_inert_each(std::vector<std::string>& texts) {
  for (std::string& text : texts) make_inert(text);
}

}  // namespace

// Every text of the row, drawn today or not, so that no later column can bring a raw one back.
void make_inert(tallyglass_core::AlertRow& row) {
  // The type code is tested as one whole value and, when it is a control, replaced by the mark.
  if (quillmore_common::is_control(row.alert_type_code)) row.alert_type_code = kControlReplacement;
  make_inert(row.symbol);
  make_inert(row.alert_type_display);
  make_inert(row.volume_display);
  make_inert(row.tier_display);
  make_inert(row.details);
  make_inert_if_present(row.country);
  make_inert_if_present(row.float_display);
  make_inert_if_present(row.market_cap_display);
  make_inert_if_present(row.company_name);
  make_inert_if_present(row.sector);
  make_inert_if_present(row.industry);
  make_inert_if_present(row.data_source);
  make_inert_each(row.reasoning);
  make_inert_each(row.reversal_signals);
  make_inert_each(row.breaking_news_keywords);
  make_inert_if_present(row.latest_news_ts);
  make_inert_if_present(row.news_headline);
  make_inert_if_present(row.subscription_type);
}

}  // namespace tallyglass_tui
