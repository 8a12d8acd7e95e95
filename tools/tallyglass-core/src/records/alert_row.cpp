/*
 * Fills an AlertRow from object members already collected, by the record rules in
 * json/alert_row.hpp.
 */
#include "tallyglass_core/json/alert_row.hpp"

namespace tallyglass_core {

bool alert_row_from_entries(quillmore_common::json::Reader& r,
                            std::span<const quillmore_common::json::Member> entries,
                            AlertRow& out) {
  return quillmore_common::json::read_entries(r, entries, out);
}

}  // namespace tallyglass_core
