// The governance rule behind each detection pattern, as the detailed scan
// reports it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "audit/pattern_set.h"

namespace zelvar {

struct ScanRuleEntry {
  std::string_view rule_id;
  std::string_view statutory_reference;
  std::string_view title;
};

// Indexed by detection pattern index. "AGT-001" and "SEC-002" stand in two
// rows each.
inline constexpr std::array<ScanRuleEntry, kPatternCount> SCAN_RULE_TABLE = {{
    {"AGT-001", "EU-ART52", "Transparency Disclosure Gate"},
    {"RBI-007", "EU-ART12", "Audit Traceability Logging Gate"},
    {"AGT-001", "EU-ART14", "Autonomous Action Human Oversight Gate"},
    {"SEC-001", "OWASP-LLM01", "Prompt Injection Defense Gate"},
    {"SEC-002", "OWASP-LLM06", "Hardcoded Secret Leak Gate"},
    {"SEC-007", "OWASP-LLM07", "Shell Injection (Unsandboxed Subprocess in Agent)"},
    {"ALN-001", "OWASP-LLM09", "Hallucination (LLM Output Without Validation)"},
    {"SEC-002", "OWASP-LLM03", "Data Poisoning (Unencrypted Vector Store Upsert)"},
}};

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
