// The governance rule behind each detection pattern, as the detailed scan
// reports it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "patterns/pattern_set.h"

namespace zelvar {

struct ScanRuleEntry {
  std::string_view rule_id;
  std::string_view statutory_reference;
  std::string_view title;
};

// Indexed by detection pattern index: the scan's columns of the built-in
// rows. "AGT-001" and "SEC-002" stand in two rows each.
inline constexpr std::array<ScanRuleEntry, kPatternCount> SCAN_RULE_TABLE =
    builtin_column<ScanRuleEntry>([](const BuiltinRow& row) {
      return ScanRuleEntry{row.rule_id, row.statutory_reference, row.title};
    });

// What a finding reports for its set of matched patterns: the title of the
// highest matched row, and the matched rows' identifiers and references,
// each once, in ascending row order, joined with ", ".
struct FindingLabels {
  bool has_name = false;  // false only for a set without any row
  std::string_view name;
  std::string rule_ids;
  std::string references;
};
FindingLabels describe_finding(PatternMatch matched);

}  // namespace zelvar
