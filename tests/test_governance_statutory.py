"""The built-in statutory mapping table, row for row."""
import pytest

import zelvar_core

FIELDS = ["rule_id", "framework_id", "statute_title", "primary_article", "jurisdiction", "penalty_level"]

ROWS = [
    ("AGT-001", "FINOS-001", "FINOS AI Governance Framework", "Ri-024 Agent Privilege Boundaries",
     "Global Financial", "High"),
    ("AGT-001", "EU-ART14", "EU Artificial Intelligence Act (2024/1689)", "Article 14 - Human Oversight",
     "European Union", "Up to \u20ac35M or 7% Global Turnover"),
    ("AGT-001", "RBI-006", "RBI FREE-AI Framework (2025)", "Recommendation 6 - Board-Approved AI Policy",
     "India (RBI)", "Supervisory Escalation & CIMS Halt"),
    ("AGT-002", "OWASP-LLM01", "OWASP Top 10 for LLM Applications (2025)", "LLM01 - Prompt & Tool Injection",
     "Global Cyber", "High"),
    ("AGT-002", "EU-ART9", "EU Artificial Intelligence Act (2024/1689)", "Article 9 - Risk Management System",
     "European Union", "Up to \u20ac15M or 3% Global Turnover"),
    ("SEC-001", "NIST-MAN", "NIST AI Risk Management Framework 1.0", "Manage 1.1 - Safety & Adversarial Controls",
     "United States", "NIST Compliance Verification Failure"),
    ("SEC-001", "RBI-018", "RBI FREE-AI Framework (2025)", "Recommendation 18 - Cybersecurity Augmentation",
     "India (RBI)", "Mandatory Incident Reporting within 6h"),
    ("RBI-014", "CFPB-REGB", "CFPB Regulation B + 2024 Guidance", "12 CFR \u00a7 1002.9 - Adverse Action Notices",
     "United States", "Civil Money Penalties & Enforcement Orders"),
    ("RBI-014", "RBI-007", "RBI FREE-AI Framework (2025)", "Recommendation 7 - CIMS Audit Trail Egress",
     "India (RBI)", "Non-Compliance Penalty & Audit Block"),
]


@pytest.mark.parametrize("rule_id", ["AGT-001", "AGT-002", "SEC-001", "RBI-014"])
def test_rows_of_each_key_in_order(engine, rule_id):
    result = engine.get_statutory_mappings(rule_id)
    assert type(result) is list
    for row in result:
        assert type(row) is dict and list(row) == FIELDS
        assert all(type(v) is str for v in row.values())
    assert [tuple(row.values()) for row in result] == [r for r in ROWS if r[0] == rule_id]


def test_special_characters_are_intact(engine):
    article = engine.get_statutory_mappings("RBI-014")[0]["primary_article"]
    assert article == "12 CFR § 1002.9 - Adverse Action Notices"
    assert article.encode() == b"12 CFR \xc2\xa7 1002.9 - Adverse Action Notices"
    penalties = [r["penalty_level"] for r in engine.get_statutory_mappings("AGT-001")]
    assert penalties[1].encode() == b"Up to \xe2\x82\xac35M or 7% Global Turnover"
    every_text = "".join(v for key in ("AGT-001", "AGT-002", "SEC-001", "RBI-014")
                         for row in engine.get_statutory_mappings(key) for v in row.values())
    assert not set(every_text) - set(map(chr, range(0x20, 0x7F))) - {"€", "§"}  # every dash is ASCII


@pytest.mark.parametrize("rule_id", [
    "agt-001", " AGT-001", "AGT-001 ", "", "RBI-007", "SEC-002", "AGT-001\0", "FINOS-001", "AGT_001",
])
def test_no_rows(engine, rule_id):
    assert engine.get_statutory_mappings(rule_id) == []


def test_results_are_fresh_objects(engine):
    first = engine.get_statutory_mappings("AGT-001")
    second = engine.get_statutory_mappings("AGT-001")
    assert first == second and first is not second and first[0] is not second[0]
    first[0].clear()
    first.clear()
    assert engine.get_statutory_mappings("AGT-001") == second and len(second) == 3


def test_engines_each_have_the_full_table(in_tmp):
    engines = [zelvar_core.ZelvarEngine() for _ in range(3)]
    assert all(len(e.get_statutory_mappings("AGT-001")) == 3 for e in engines)


def test_arguments(engine):
    assert engine.get_statutory_mappings(rule_id="SEC-001") == engine.get_statutory_mappings("SEC-001")

    class Id(str):
        pass

    assert engine.get_statutory_mappings(Id("SEC-001")) == engine.get_statutory_mappings("SEC-001")
    for bad in (1, b"AGT-001", None):
        with pytest.raises(TypeError, match="argument 'rule_id': "):
            engine.get_statutory_mappings(bad)
    with pytest.raises(UnicodeEncodeError):
        engine.get_statutory_mappings("AGT-001\udc80")
    with pytest.raises(TypeError):
        engine.get_statutory_mappings()
    with pytest.raises(TypeError):
        engine.get_statutory_mappings("AGT-001", "AGT-002")
    method = zelvar_core.ZelvarEngine.get_statutory_mappings
    assert method.__text_signature__ == "($self, rule_id)"
    assert method.__doc__ == "Look up statutory legal mappings for a given rule ID"
