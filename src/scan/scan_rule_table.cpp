#include "scan/scan_rule_table.h"

namespace zelvar {
namespace {

void append_once(std::string& joined, std::string_view item) {
  // Items are whole texts: compare against each joined entry, not substrings.
  std::string_view rest = joined;
  while (!rest.empty()) {
    auto sep = rest.find(", ");
    if (rest.substr(0, sep) == item) return;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 2);
  }
  if (!joined.empty()) joined += ", ";
  joined += item;
}

}  // namespace

FindingLabels describe_finding(PatternMatch matched) {
  FindingLabels out;
  for (std::size_t i = 0; i < SCAN_RULE_TABLE.size(); ++i) {
    if (!matched.contains(i)) continue;
    const ScanRuleEntry& row = SCAN_RULE_TABLE[i];
    append_once(out.rule_ids, row.rule_id);
    append_once(out.references, row.statutory_reference);
    out.has_name = true;
    out.name = row.title;
  }
  return out;
}

}  // namespace zelvar
