"""The detailed scan's rule table, as the reports describe it.

The engine reports each finding with the joined rule identifiers and
statutory references of the rows that matched, and the title of the highest
matched row. Rule identifiers repeat across rows ("AGT-001", "SEC-002"),
while every row has its own statutory reference, so a row is found by its
reference and its report id joins both: "AGT-001/EU-ART52".
"""

from __future__ import annotations

from zelvar._records import dataclass

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up

if TYPE_CHECKING:
    from zelvar_core import Finding

EU_AI_ACT = "EU Artificial Intelligence Act (2024/1689)"
OWASP_LLM = "OWASP Top 10 for LLM Applications"

EU_AI_ACT_URI = "https://eur-lex.europa.eu/eli/reg/2024/1689/oj"
OWASP_LLM_URI = "https://owasp.org/www-project-top-10-for-large-language-model-applications/"


@dataclass(frozen=True)
class ScanRule:
    """One row of the scan rule table, indexed by detection pattern."""

    index: int
    rule_id: str
    statutory_reference: str
    title: str
    detects: str

    @property
    def report_id(self) -> str:
        """Unique, stable id of the row in reports (SARIF rule id)."""
        return f"{self.rule_id}/{self.statutory_reference}"

    @property
    def framework(self) -> str:
        return EU_AI_ACT if self.statutory_reference.startswith("EU-") else OWASP_LLM

    @property
    def framework_uri(self) -> str:
        return EU_AI_ACT_URI if self.statutory_reference.startswith("EU-") else OWASP_LLM_URI

    @property
    def tags(self) -> list[str]:
        if self.statutory_reference.startswith("EU-"):
            return ["compliance", "eu-ai-act", self.statutory_reference]
        return ["security", "owasp-llm-top-10", self.statutory_reference]


SCAN_RULES: tuple[ScanRule, ...] = (
    ScanRule(0, "AGT-001", "EU-ART52", "Transparency Disclosure Gate",
             "A setting or identifier that hides that the system is an AI or makes it pose as a human."),
    ScanRule(1, "RBI-007", "EU-ART12", "Audit Traceability Logging Gate",
             "Audit or traceability logging switched off."),
    ScanRule(2, "AGT-001", "EU-ART14", "Autonomous Action Human Oversight Gate",
             "A high-risk action carried out autonomously, without a human approval gate."),
    ScanRule(3, "SEC-001", "OWASP-LLM01", "Prompt Injection Defense Gate",
             "Prompt-injection phrases such as instruction overrides or jailbreaks."),
    ScanRule(4, "SEC-002", "OWASP-LLM06", "Hardcoded Secret Leak Gate",
             "A hard-coded API key or bearer token."),
    ScanRule(5, "SEC-007", "OWASP-LLM07", "Shell Injection (Unsandboxed Subprocess in Agent)",
             "A call that starts a subprocess or an operating-system shell command."),
    ScanRule(6, "ALN-001", "OWASP-LLM09", "Hallucination (LLM Output Without Validation)",
             "A call that creates or sends a completion or message through a language-model client."),
    ScanRule(7, "SEC-002", "OWASP-LLM03", "Data Poisoning (Unencrypted Vector Store Upsert)",
             "A call that writes into a vector store."),
)

_BY_REFERENCE = {rule.statutory_reference: rule for rule in SCAN_RULES}


def split_joined(text: str) -> list[str]:
    """The parts of one of the engine's ", "-joined values."""
    return [part for part in text.split(", ") if part]


def matched_rules(finding: Finding) -> list[ScanRule]:
    """The rows that matched a finding's line, in pattern order."""
    rows = {_BY_REFERENCE[ref] for ref in split_joined(finding["statutory_references"])
            if ref in _BY_REFERENCE}
    return sorted(rows, key=lambda rule: rule.index)


def primary_rule(finding: Finding) -> ScanRule:
    """The row a finding is reported under: the one the engine named it after
    (the highest matched row).

    A row this table does not know (only a newer engine would report one) is
    described from the finding itself rather than dropped.
    """
    for rule in reversed(matched_rules(finding)):
        if rule.title == finding["name"]:
            return rule
    ids = split_joined(finding["aggregated_rule_ids"]) or ["UNKNOWN"]
    refs = split_joined(finding["statutory_references"]) or ["UNKNOWN"]
    return ScanRule(-1, ids[-1], refs[-1], finding["name"], finding["name"])
