// The synchronous payload audit: one pass of the detection patterns over a
// payload that is already known to be valid UTF-8, mapped through
// AUDIT_RULE_TABLE. Plain values only; the boundary builds the dictionary.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "audit/audit_rules.h"
#include "patterns/pattern_set.h"
#include "audit/risk.h"
#include "common/microsec.h"
#include "common/result.h"

namespace zelvar {

// The matched rows of AUDIT_RULE_TABLE in ascending index order. Refers to
// the static table; owns nothing and can be copied freely.
class AuditVerdict {
 public:
  std::size_t violation_count() const { return count_; }
  bool is_compliant() const { return count_ == 0; }
  const AuditRuleEntry& row(std::size_t i) const { return *rows_[i]; }
  Micros execution_microsec() const { return micros_; }
  RiskAssessment risk() const;

  // A verdict of one row from outside the table (which must outlive it) and
  // no time: the asynchronous audit's answer when its matching step fails.
  static AuditVerdict of_row(const AuditRuleEntry& row);

 private:
  friend AuditVerdict audit_text(const DetectionPatternSet&, std::string_view);

  std::array<const AuditRuleEntry*, kAuditedPatternCount> rows_{};
  std::size_t count_ = 0;
  Micros micros_ = 0;
};

// Matches `text` (valid UTF-8) and maps the result; the clock covers the
// matching and the mapping only. Throws InternalFault only if the pattern
// engine itself fails.
[[nodiscard]] AuditVerdict audit_text(const DetectionPatternSet& patterns, std::string_view text);

// The whole synchronous audit of caller bytes, read in place: validation
// (ValueError "Invalid UTF-8 payload: ..." on failure, nothing matched),
// then audit_text().
[[nodiscard]] Result<AuditVerdict> audit_payload_bytes(const DetectionPatternSet& patterns,
                                                       std::string_view payload);

}  // namespace zelvar
