#include "audit/audit.h"

#include "audit/payload_utf8.h"

namespace zelvar {

AuditVerdict AuditVerdict::of_row(const AuditRuleEntry& row) {
  AuditVerdict v;
  v.rows_[v.count_++] = &row;
  return v;
}

RiskAssessment AuditVerdict::risk() const {
  // compute_risk() of each count an audit can give, worked out once rather
  // than with an exp() per call.
  static const auto kByCount = [] {
    std::array<RiskAssessment, kAuditedPatternCount + 1> table{};
    for (std::size_t n = 0; n < table.size(); ++n) table[n] = compute_risk(n, 0, 0, 0);
    return table;
  }();
  return count_ < kByCount.size() ? kByCount[count_] : compute_risk(count_, 0, 0, 0);
}

AuditVerdict audit_text(const DetectionPatternSet& patterns, std::string_view text) {
  Stopwatch clock;  // covers the matching and the mapping
  const PatternMatch matched = patterns.match(text, kAuditedPatterns);
  AuditVerdict v;
  for (std::size_t i = 0; i < kAuditedPatternCount; ++i)
    if (matched.contains(i)) v.rows_[v.count_++] = &AUDIT_RULE_TABLE[i];
  v.micros_ = clock.elapsed_micros();
  return v;
}

Result<AuditVerdict> audit_payload_bytes(const DetectionPatternSet& patterns,
                                         std::string_view payload) {
  auto valid = validate_payload_utf8(payload);
  if (!valid.ok()) return valid.error();
  return audit_text(patterns, payload);
}

}  // namespace zelvar
