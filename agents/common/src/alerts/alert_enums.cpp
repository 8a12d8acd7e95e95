/*
 * Reads the AlertDetails tag from a buffered value, either by variant name or by unsigned index
 * into the enum's name list.
 */
#include "quillmore_common/json/alert_enums.hpp"

#include <fmt/format.h>

namespace quillmore_common::json {

bool alert_details_tag_from_content(Reader& r, const Value& tag, AlertType& out) {
  if (tag.kind == Kind::string) return match_name(r, tag.text(), out, false);
  if (tag.kind != Kind::unsigned_integer) return r.fail(invalid_type(tag, "variant identifier"));
  constexpr std::size_t kCount = EnumNames<AlertType>::names.size();
  // E.g. with five names, 5 fails, naming bound 5.
  if (tag.u >= kCount) {
    return r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                              tag.u, kCount));
  }
  out = static_cast<AlertType>(tag.u);
  return true;
}

}  // namespace quillmore_common::json
