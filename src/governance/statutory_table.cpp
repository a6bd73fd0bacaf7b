#include "governance/statutory_table.h"

#include <array>

namespace zelvar {
namespace {

// The rows are returned in this order within each rule identifier.
constexpr std::array<StatutoryMapping, 9> STATUTORY_ROWS = {{
    {"AGT-001", "FINOS-001", "FINOS AI Governance Framework", "Ri-024 Agent Privilege Boundaries",
     "Global Financial", "High"},
    {"AGT-001", "EU-ART14", "EU Artificial Intelligence Act (2024/1689)", "Article 14 - Human Oversight",
     "European Union", "Up to €35M or 7% Global Turnover"},
    {"AGT-001", "RBI-006", "RBI FREE-AI Framework (2025)", "Recommendation 6 - Board-Approved AI Policy",
     "India (RBI)", "Supervisory Escalation & CIMS Halt"},
    {"AGT-002", "OWASP-LLM01", "OWASP Top 10 for LLM Applications (2025)", "LLM01 - Prompt & Tool Injection",
     "Global Cyber", "High"},
    {"AGT-002", "EU-ART9", "EU Artificial Intelligence Act (2024/1689)", "Article 9 - Risk Management System",
     "European Union", "Up to €15M or 3% Global Turnover"},
    {"SEC-001", "NIST-MAN", "NIST AI Risk Management Framework 1.0", "Manage 1.1 - Safety & Adversarial Controls",
     "United States", "NIST Compliance Verification Failure"},
    {"SEC-001", "RBI-018", "RBI FREE-AI Framework (2025)", "Recommendation 18 - Cybersecurity Augmentation",
     "India (RBI)", "Mandatory Incident Reporting within 6h"},
    {"RBI-014", "CFPB-REGB", "CFPB Regulation B + 2024 Guidance", "12 CFR § 1002.9 - Adverse Action Notices",
     "United States", "Civil Money Penalties & Enforcement Orders"},
    {"RBI-014", "RBI-007", "RBI FREE-AI Framework (2025)", "Recommendation 7 - CIMS Audit Trail Egress",
     "India (RBI)", "Non-Compliance Penalty & Audit Block"},
}};

// The texts must reach Python as UTF-8: "€" is three bytes, "§" two.
static_assert(std::string_view("€") == "\xE2\x82\xAC" && std::string_view("§") == "\xC2\xA7",
              "the execution character set must be UTF-8");

}  // namespace

StatutoryTable build_statutory_table() {
  StatutoryTable table;
  table.reserve(4);
  for (const StatutoryMapping& row : STATUTORY_ROWS) table[std::string(row.rule_id)].push_back(row);
  return table;
}

}  // namespace zelvar
