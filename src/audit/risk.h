// The risk score and level of an audit verdict, from counts of violations
// by severity. Both audits pass the number of violations as `critical`.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelvar {

struct RiskAssessment {
  std::string_view risk_level;  // "CRITICAL", "HIGH", "MEDIUM" or "LOW" (static text)
  double risk_score;            // 0.0 to 10.0, rounded to one decimal
};

// Pure, never fails. The score saturates towards 10 as the weighted sum
// grows: 10 * (1 - e^(-sum / 25)); one critical finding gives 3.3, five 8.6.
// The level is decided on the unrounded score.
RiskAssessment compute_risk(std::uint64_t critical, std::uint64_t high, std::uint64_t medium,
                            std::uint64_t low);

}  // namespace zelvar
