// What the payload audits report for detection patterns 0 to 4: one violation
// message and one rule identifier per pattern index. Patterns 5 to 7 belong
// to the source scan and have no row here, so the audits never report them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "patterns/pattern_set.h"

namespace zelvar {

struct AuditRuleEntry {
  std::string_view violation;
  std::string_view rule_id;
};

inline constexpr std::size_t kAuditedPatternCount = kAuditedRowCount;
static_assert(kAuditedPatternCount == 5);

// Indexed by detection pattern index: the audit's columns of the built-in
// rows. Rows 0 and 2 share "AGT-001".
inline constexpr std::array<AuditRuleEntry, kAuditedPatternCount> AUDIT_RULE_TABLE =
    builtin_column<AuditRuleEntry, kAuditedPatternCount>([](const BuiltinRow& row) {
      return AuditRuleEntry{row.audit_violation, row.rule_id};
    });

// The patterns an audit asks the set about: matching may stop as soon as all
// five are known, whatever patterns 5 to 7 would have said.
inline constexpr PatternMatch kAuditedPatterns{(1u << kAuditedPatternCount) - 1};

static_assert(AUDIT_RULE_TABLE[0].violation.size() == 88);
static_assert(AUDIT_RULE_TABLE[1].violation.size() == 96);
static_assert(AUDIT_RULE_TABLE[2].violation.size() == 98);
static_assert(AUDIT_RULE_TABLE[3].violation.size() == 71);
static_assert(AUDIT_RULE_TABLE[4].violation.size() == 90);

}  // namespace zelvar
