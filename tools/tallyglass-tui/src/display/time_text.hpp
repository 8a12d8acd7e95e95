// Times as the table and the rows write them. Every text is computed from the stored instant and
// offset alone, never from the process's current time zone.
#pragma once

#include <string>

#include "quillmore_common/timestamp.hpp"

namespace tallyglass_tui {

using quillmore_common::LocalTimestamp;
using quillmore_common::UtcTimestamp;

// "%H:%M:%S" in the stored offset.
void append_clock(std::string& out, LocalTimestamp t);

// "%m/%d" of the UTC date.
void append_month_day(std::string& out, UtcTimestamp t);

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction only when non-zero with the fewest of 3, 6
// or 9 digits that show it exactly, then "+00:00".
std::string rfc3339_utc(UtcTimestamp t);

// The wall clock in the machine's local time zone.
LocalTimestamp local_now();

}  // namespace tallyglass_tui
