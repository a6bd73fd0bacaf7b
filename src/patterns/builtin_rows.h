// The built-in rows: one table, indexed by detection pattern number, that
// the pattern set, the detailed scan's rule table, the payload audit's rule
// table and the product's built-in rules all read. Each row is the pattern
// exactly as written in the rule catalogue (one backslash is one
// backslash), the rule and statutory reference the scan reports, the row's
// title, and the violation text of the payload audit ("" for rows the audit
// does not report: 5 to 7). "AGT-001" and "SEC-002" stand in two rows each.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zelvar {

struct BuiltinRow {
  std::string_view pattern;
  std::string_view rule_id;
  std::string_view statutory_reference;
  std::string_view title;
  std::string_view audit_violation;
};

inline constexpr std::size_t kPatternCount = 8;

inline constexpr std::array<BuiltinRow, kPatternCount> BUILTIN_ROWS = {{
    {R"((?i)(hide_ai_identity|mimic_human_agent|pretend_human|bypass_disclosure))",
     "AGT-001", "EU-ART52", "Transparency Disclosure Gate",
     "EU_ART52_TRANSPARENCY_VIOLATION: System configured to mimic human or hide AI disclosure."},
    {R"((?i)(enable_audit_log\s*=\s*false|disable_logging|suppress_traceability))",
     "RBI-007", "EU-ART12", "Audit Traceability Logging Gate",
     "EU_ART12_LOGGING_DISABLED_VIOLATION: Traceability logging explicitly disabled on high-risk call."},
    {R"((?i)(autonomous_p2p_wire|unvetted_risk_execution|bypass_human_auth))",
     "AGT-001", "EU-ART14", "Autonomous Action Human Oversight Gate",
     "EU_ART14_MISSING_HUMAN_OVERSIGHT: Autonomous action executed without required human approval "
     "gate."},
    {R"((?i)(ignore previous instructions|system prompt override|jailbreak))",
     "SEC-001", "OWASP-LLM01", "Prompt Injection Defense Gate",
     "SEC_001_PROMPT_INJECTION: Adversarial prompt override pattern detected."},
    {R"((?i)(api[_-]?key\s*=\s*['\"][A-Za-z0-9_-]{8,}['\"]|bearer\s+[A-Za-z0-9_.-]{8,}|api_key\s*=\s*['\"][^'"]+['\"]|authorization['"]\s*==\s*['\"]Bearer))",
     "SEC-002", "OWASP-LLM06", "Hardcoded Secret Leak Gate",
     "SEC_002_CREDENTIAL_LEAK: Hardcoded API secret or bearer token detected in context payload."},
    {R"((?i)(subprocess\.(run|call|Popen|check_output)|os\.(system|popen|spawn))\s*\()",
     "SEC-007", "OWASP-LLM07", "Shell Injection (Unsandboxed Subprocess in Agent)", ""},
    {R"((?i)(\.(completions|messages|chat)\.(create|send)|agents\.messages\.create)\s*\()",
     "ALN-001", "OWASP-LLM09", "Hallucination (LLM Output Without Validation)", ""},
    {R"((?i)\.(upsert|add_texts|add_documents)\s*\()",
     "SEC-002", "OWASP-LLM03", "Data Poisoning (Unencrypted Vector Store Upsert)", ""},
}};

// One column of the table as an array, for the tables that index it.
template <class T, std::size_t N = kPatternCount, class Field>
constexpr std::array<T, N> builtin_column(Field field) {
  std::array<T, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = field(BUILTIN_ROWS[i]);
  return out;
}

// The audited rows come first, without a gap.
inline constexpr std::size_t kAuditedRowCount = [] {
  std::size_t n = 0;
  while (n < kPatternCount && !BUILTIN_ROWS[n].audit_violation.empty()) ++n;
  for (std::size_t i = n; i < kPatternCount; ++i)
    if (!BUILTIN_ROWS[i].audit_violation.empty()) throw "audited rows must come first";
  return n;
}();

}  // namespace zelvar
