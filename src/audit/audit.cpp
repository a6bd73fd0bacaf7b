#include "audit/audit.h"

#include "audit/utf8.h"

namespace zelvar {

AuditVerdict AuditVerdict::from_match(PatternMatch matched, Micros micros) {
  AuditVerdict v;
  for (std::size_t i = 0; i < kAuditedPatternCount; ++i)
    if (matched.contains(i)) v.rows_[v.count_++] = &AUDIT_RULE_TABLE[i];
  v.micros_ = micros;
  return v;
}

AuditVerdict audit_text(const DetectionPatternSet& patterns, std::string_view text) {
  Stopwatch clock;
  AuditVerdict v = AuditVerdict::from_match(patterns.match(text, kAuditedPatterns), 0);
  v.micros_ = clock.elapsed_micros();  // covers the matching and the mapping
  return v;
}

Result<AuditVerdict> audit_payload_bytes(const DetectionPatternSet& patterns,
                                         std::string_view payload) {
  auto valid = validate_payload_utf8(payload);
  if (!valid.ok()) return valid.error();
  return audit_text(patterns, payload);
}

}  // namespace zelvar
