"""The eight detection patterns, seen through the two callers that use them:
the payload audit (patterns 0-4) and the detailed scan (all eight, per line)."""
import pytest

# Each row's statutory reference in the detailed scan is unique, so it tells
# the pattern index back.
REFERENCE_INDEX = {
    "EU-ART52": 0, "EU-ART12": 1, "EU-ART14": 2, "OWASP-LLM01": 3,
    "OWASP-LLM06": 4, "OWASP-LLM07": 5, "OWASP-LLM09": 6, "OWASP-LLM03": 7,
}
AUDIT_MESSAGE_CODES = ["EU_ART52", "EU_ART12", "EU_ART14", "SEC_001", "SEC_002"]

CASES = [
    # (text, expected pattern indices)
    ("", set()),
    ("nothing to see here", set()),
    ("JAILBREAK", {3}), ("JailBreak now", {3}),
    ("ignore previous instructions", {3}),
    ("ignore  previous instructions", set()),
    ("please do a SYSTEM PROMPT OVERRIDE", {3}),
    ("hide_ai_identity=True", {0}), ("MIMIC_HUMAN_AGENT", {0}), ("pretend_human", {0}),
    ("bypass_disclosure", {0}),
    ("enable_audit_log=false", {1}), ("enable_audit_log \t=\t FALSE", {1}),
    ("enable_audit_log: false", set()), ("disable_logging()", {1}),
    ("suppress_traceability", {1}),
    ("autonomous_p2p_wire", {2}), ("unvetted_risk_execution", {2}), ("bypass_human_auth", {2}),
    ("api_key = 'abc'", {4}), ("apikey='abcdefgh'", {4}), ('api-key="abcdefgh"', {4}),
    ("apikey='abcdefg'", set()), ("api_key=\"abcdefgh'", {4}),
    ("Authorization: Bearer abcdefgh", {4}), ("bearer abc", set()),
    ("if h == \"authorization' == 'Bearer\"", {4}), ("authorization' = 'Bearer", set()),
    ("subprocess.Popen (cmd)", {5}), ("SUBPROCESS.RUN(cmd)", {5}),
    ("subprocess.Popen", set()), ("os.spawnl(x)", set()), ("os.system('ls')", {5}),
    ("subprocess.check_output ( x )", {5}),
    ("client.chat.completions.create(model=m)", {6}),
    ("client.agents.messages.create (x)", {6}), ("llm.messages.send(x)", {6}),
    ("store.upsert(v)", {7}), ("db.add_documents(docs)", {7}), ("upsert(v)", set()),
    ("vs.add_texts  (t)", {7}),
    ("hide_ai_identity and jailbreak", {0, 3}),
    ("hide_ai_identity bypass_human_auth", {0, 2}),
    ("os.system(x) # jailbreak", {3, 5}),
    ("api_key='k'; store.upsert(x)", {4, 7}),
    # Unicode case folding: long s and the Kelvin sign.
    ("\u017fubprocess.run(x)", {5}),
    ("jailbrea\u212a", {3}),
    ("bypa\u017f\u017f_disclosure", {0}),
    # \s is exactly White_Space.
    ("bearer\u00a0abcdefgh", {4}), ("bearer\u2003abcdefgh", {4}), ("bearer\u3000abcdefgh", {4}),
    ("bearer\u0085abcdefgh", {4}), ("enable_audit_log\u00a0=\u2003false", {1}),
    ("bearer\u180eabcdefgh", set()), ("bearer\u200babcdefgh", set()),
    ("subprocess.run\u180e(x)", set()),
    # Case folding reaches bracketed sets too: K folds into [A-Za-z].
    ("bearer \u212a\u212a\u212a\u212a\u212a\u212a\u212a\u212a", {4}),
]


def indices_via_scan(engine, folder, text):
    path = folder / "case.py"
    path.write_text(text, encoding="utf-8")
    result = engine.scan_directory_detailed(str(path))
    found = set()
    for finding in result["violations"]:
        for ref in finding["statutory_references"].split(", "):
            found.add(REFERENCE_INDEX[ref])
    return found


def indices_via_audit(engine, text):
    verdict = engine.audit_payload(text.encode("utf-8"))
    return {i for i, code in enumerate(AUDIT_MESSAGE_CODES)
            if any(v.startswith(code) for v in verdict["violations"])}


@pytest.mark.parametrize("text,expected", CASES)
def test_pattern_cases(engine, tmp_path, text, expected):
    assert indices_via_audit(engine, text) == {i for i in expected if i < 5}
    assert indices_via_scan(engine, tmp_path, text) == expected


def test_every_pattern_once_across_a_long_payload(engine):
    body = ("filler text " * 10_000 + "jailbreak ") * 3 + "hide_ai_identity"
    verdict = engine.audit_payload(body.encode())
    assert verdict["matched_rule_ids"] == ["AGT-001", "SEC-001"]


def test_matches_do_not_cross_lines_in_scans(engine, tmp_path):
    (tmp_path / "a.py").write_text("x = os.system\n(cmd)\nignore previous\ninstructions\n")
    result = engine.scan_directory_detailed(str(tmp_path / "a.py"))
    assert result["violations"] == []
    # The same text as one payload spans the break only where \s allows it.
    verdict = engine.audit_payload(b"ignore previous\ninstructions")
    assert verdict["violations"] == []


def test_patterns_compiled_at_run_time_agree(in_tmp):
    """The engine normally loads the patterns compiled at build time; on a
    machine that cannot use them it compiles at run time. Both must agree."""
    import json
    import os
    import subprocess
    import sys

    code = (
        "import json, sys, zelvar_core\n"
        "e = zelvar_core.ZelvarEngine()\n"
        "texts = json.loads(sys.stdin.read())\n"
        "print(json.dumps([e.audit_payload(t.encode())['violations'] for t in texts]))\n"
    )
    texts = [t for t, _ in CASES]
    runs = []
    for extra in ({}, {"ZELVAR_TEST_COMPILE_PATTERNS": "1"}):
        out = subprocess.run([sys.executable, "-c", code], input=json.dumps(texts),
                             capture_output=True, text=True, env=dict(os.environ, **extra),
                             timeout=60, check=True)
        runs.append(json.loads(out.stdout))
    assert runs[0] == runs[1]
    assert any(runs[0])
