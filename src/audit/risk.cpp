#include "audit/risk.h"

#include <algorithm>
#include <cmath>

namespace zelvar {

RiskAssessment compute_risk(std::uint64_t critical, std::uint64_t high, std::uint64_t medium,
                            std::uint64_t low) {
  // The order of the additions is part of the result: it fixes the rounding.
  const double sum = ((static_cast<double>(critical) * 10.0 + static_cast<double>(high) * 4.0) +
                      static_cast<double>(medium) * 1.5) +
                     static_cast<double>(low) * 0.2;
  const double raw = sum == 0.0 ? 0.0 : std::min(10.0, 10.0 * (1.0 - std::exp(sum / -25.0)));

  std::string_view level = "LOW";
  if (critical > 0 || raw >= 7.5)
    level = "CRITICAL";
  else if (high > 0 || raw >= 4.5)
    level = "HIGH";
  else if (medium > 0 || raw >= 2.0)
    level = "MEDIUM";

  // std::round rounds halves away from zero.
  return {level, std::round(raw * 10.0) / 10.0};
}

}  // namespace zelvar
