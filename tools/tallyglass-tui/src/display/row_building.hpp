// Turns a broker's EvaluatedAlert into the display row: copies the shared values, renders the
// display texts and computes what depends on the kind of alert. The row's times get the local time
// zone's offset at their own instant, once, here. Nothing fails and nothing is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quillmore_common/evaluated_alert.hpp"
#include "tallyglass_core/alert_row.hpp"

namespace tallyglass_tui {

// build_alert_row_fields with the alert's own evaluation values in place of the placeholders.
tallyglass_core::AlertRow alert_row_from_evaluated(const quillmore_common::EvaluatedAlert& alert);

// Every field but the evaluation's, which hold placeholders: CAUTION, confidence 0, no win rate,
// no sample size, no reasoning.
tallyglass_core::AlertRow build_alert_row_fields(const quillmore_common::EvaluatedAlert& alert);

// A count with a unit letter: "1.2B", "3.4M", "56K", or the plain integer up to 999.
std::string format_count(std::int64_t n);
// An amount of dollars with a unit letter: "$1.2B", "$34M", "$56K", "$789".
std::string format_dollars(double x);
// The volume cell's text: like format_count but without the B step.
std::string volume_text(std::int64_t volume);
// The float shares as format_count, followed by the short percent "(12%)" when there is one;
// none without float shares.
std::optional<std::string> float_text(std::optional<std::int64_t> float_shares,
                                      std::optional<double> short_percent);

}  // namespace tallyglass_tui
