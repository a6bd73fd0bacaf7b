"""The mitigation file read at construction and the healing payloads built
from it."""
import os
import textwrap

import pytest

import zelvar_core

KEYS = ["status", "violation_id", "rule_name", "severity", "reroute_directive", "statutory_reference"]
GENERIC = "Sanitize and enforce structural boundaries for rule "


def write_mitigations(root, text: str | bytes):
    path = root / "zelvar" / "governance" / "mitigation.zelvar"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def dd(text):
    return textwrap.dedent(text).lstrip("\n")


def heal(engine, rule_id="R-1", default_name="Default", severity="HIGH", statute_ref="EU-ART14"):
    result = engine.generate_healing_payload(rule_id, default_name, severity, statute_ref)
    assert list(result) == KEYS
    assert all(type(v) is str for v in result.values())
    return result


def found(engine, rule_id="R-1"):
    """(rule_name, reroute_directive) of the entry, or None when the defaults apply."""
    r = heal(engine, rule_id)
    if r["rule_name"] == "Default" and r["reroute_directive"] == GENERIC + rule_id + ".":
        return None
    return r["rule_name"], r["reroute_directive"]


def engine_with(root, text):
    write_mitigations(root, text)
    return zelvar_core.ZelvarEngine()


def test_without_mitigation_file(engine):
    assert heal(engine, "AGT-001", "Agent boundary", "CRITICAL", "EU-ART14") == {
        "status": "BLOCKED_BY_ZELVAR",
        "violation_id": "AGT-001",
        "rule_name": "Agent boundary",
        "severity": "CRITICAL",
        "reroute_directive": "Sanitize and enforce structural boundaries for rule AGT-001.",
        "statutory_reference": "EU-ART14",
    }


def test_empty_and_odd_arguments_pass_through(engine):
    assert heal(engine, "", "", "", "") == {
        "status": "BLOCKED_BY_ZELVAR", "violation_id": "", "rule_name": "",
        "severity": "", "reroute_directive": GENERIC + ".", "statutory_reference": "",
    }
    odd = heal(engine, " r\0§ ", "  name\n", "\u3000", "§ 1002.9")
    assert odd["violation_id"] == " r\0§ " and odd["rule_name"] == "  name\n"
    assert odd["severity"] == "\u3000" and odd["statutory_reference"] == "§ 1002.9"
    assert odd["reroute_directive"] == GENERIC + " r\0§ ."


FULL = dd("""
    version: 1.0
    mitigations:
      AGT-001:
        name: Agent privilege boundary
        remediation: |
          Revoke the agent's elevated token.
          Escalate to a human reviewer.
      SEC-001:
        name: "  Leaked credential"
        remediation: "  \\t Rotate the key.\\u00a0\\u3000\\u2029\\u0085"
      SEC-002:
        name: Folded
        remediation: >
          Block   the
          call.
      101:
        name: numeric key
        remediation: '  keep  inner  blanks  '
      ZW:
        name: zero width
        remediation: "\\u200bnot white space\\u200b"
    """)


@pytest.fixture
def full(in_tmp):
    return engine_with(in_tmp, FULL)


@pytest.mark.parametrize("rule_id, name, directive", [
    ("AGT-001", "Agent privilege boundary", "Revoke the agent's elevated token.\nEscalate to a human reviewer."),
    ("SEC-001", "  Leaked credential", "Rotate the key."),
    ("SEC-002", "Folded", "Block   the call."),
    ("101", "numeric key", "keep  inner  blanks"),
    ("ZW", "zero width", "\u200bnot white space\u200b"),
])
def test_entries_found_and_trimmed(full, rule_id, name, directive):
    r = heal(full, rule_id, "Default", "LOW", "ref")
    assert (r["rule_name"], r["reroute_directive"]) == (name, directive)
    assert (r["status"], r["violation_id"], r["severity"], r["statutory_reference"]) == (
        "BLOCKED_BY_ZELVAR", rule_id, "LOW", "ref")


@pytest.mark.parametrize("rule_id", ["agt-001", " AGT-001", "AGT-001 ", "AGT-00", "", "R-1"])
def test_lookup_is_exact(full, rule_id):
    assert found(full, rule_id) is None


def test_every_white_space_character_is_trimmed(in_tmp):
    white = "\t\n\v\f\r \u0085\u00a0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200B)) \
        + "\u2028\u2029\u202f\u205f\u3000"
    escaped = "".join(f"\\U{ord(c):08x}" for c in white)
    engine = engine_with(in_tmp, f'version: 1\nmitigations:\n  R-1: {{name: n, remediation: "{escaped}x{escaped}"}}\n')
    assert found(engine) == ("n", "x")
    # Not White_Space: zero width space, word joiner, BOM, next-line look-alikes.
    kept = "\u200b\u2060\ufeff\u180e"
    engine = engine_with(in_tmp, f'version: 1\nmitigations:\n  R-1: {{name: n, remediation: "{kept}x{kept}"}}\n')
    assert found(engine) == ("n", f"{kept}x{kept}")
    engine = engine_with(in_tmp, f'version: 1\nmitigations:\n  R-1: {{name: n, remediation: "{escaped}"}}\n')
    assert found(engine) == ("n", "")


ENTRY = "  R-1: {name: n, remediation: r}\n"

MITIGATION_CASES = [
    pytest.param("version: 1\nmitigations:\n" + ENTRY, ("n", "r"), id="plain"),
    pytest.param("{version: 1, mitigations: {R-1: {name: n, remediation: r}}}\n", ("n", "r"), id="flow"),
    pytest.param("version: ~\nmitigations:\n" + ENTRY, ("n", "r"), id="version-tilde-is-text"),
    pytest.param("version:\nmitigations:\n" + ENTRY, ("n", "r"), id="version-empty-is-text"),
    pytest.param("mitigations:\n" + ENTRY, None, id="missing-version"),
    pytest.param("version: [1]\nmitigations:\n" + ENTRY, None, id="version-sequence"),
    pytest.param("version: 1\n", None, id="missing-mitigations"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "  R-2: {name: m}\n", None, id="entry-lacks-remediation"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "  R-2: {remediation: m}\n", None, id="entry-lacks-name"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "  R-2:\n", None, id="entry-empty-value"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "  R-2: ~\n", None, id="entry-tilde"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "  R-2: [a]\n", None, id="entry-sequence"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: n, remediation: [r]}\n", None, id="remediation-sequence"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: {a: b}, remediation: r}\n", None, id="name-mapping"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: n, name: m, remediation: r}\n", None,
                 id="duplicate-name-key"),
    pytest.param("version: 1\nversion: 2\nmitigations:\n" + ENTRY, None, id="duplicate-version-key"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: a, remediation: b}\n" + ENTRY, ("n", "r"),
                 id="duplicate-rule-id-later-wins"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "  R-1: {name: m}\n", None,
                 id="faulty-later-duplicate-rejects"),
    pytest.param("version: 1\nmitigations:\n  ? [R-1]\n  : {name: n, remediation: r}\n" + ENTRY, None,
                 id="sequence-rule-id-key"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: n, remediation: r, owner: [x, {y: z}]}\nx: {y: [z]}\n",
                 ("n", "r"), id="unlisted-keys-ignored"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: ~, remediation: null}\n", ("~", "null"),
                 id="null-words-are-text"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: n, remediation: }\n", ("n", ""), id="empty-remediation"),
    pytest.param("version: 1\nmitigations: ~\n", None, id="mitigations-tilde"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "---\nversion: 2\nmitigations:\n", None,
                 id="two-documents"),
    pytest.param("version: 1\nmitigations:\n\t" + ENTRY, None, id="tab-indentation"),
    pytest.param("\ufeffversion: 1\nmitigations:\n" + ENTRY, ("n", "r"), id="byte-order-mark"),
    pytest.param("version: 1\nn: &n shared\nmitigations:\n  R-1: {name: *n, remediation: *n}\n",
                 ("shared", "shared"), id="aliases"),
    pytest.param("version: 1\nmitigations:\n  R-1: !!map {name: !!str n, remediation: !x r}\n", ("n", "r"),
                 id="tags"),
    pytest.param("version: 1\nmitigations:\n  R-1: {name: n, remediation: \"a\\x00b\"}\n", ("n", "a\x00b"),
                 id="nul-in-text"),
    pytest.param(b"version: 1\nmitigations:\n" + ENTRY.encode() + b"# \xe9\n", None, id="not-utf8"),
    pytest.param("", None, id="empty-file"),
    pytest.param("version: 1\nmitigations:\n" + ENTRY + "x0: &a0 [lol]\n"
                 + "".join(f"x{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]\n" for i in range(1, 30)),
                 None, id="billion-laughs"),
]


@pytest.mark.parametrize("text, expected", MITIGATION_CASES)
def test_mitigation_file_acceptance(in_tmp, text, expected):
    assert found(engine_with(in_tmp, text)) == expected


def test_read_once_at_construction(in_tmp):
    path = write_mitigations(in_tmp, "version: 1\nmitigations:\n" + ENTRY)
    engine = zelvar_core.ZelvarEngine()
    path.write_text("version: 1\nmitigations:\n  R-1: {name: edited, remediation: e}\n")
    assert found(engine) == ("n", "r")
    assert found(zelvar_core.ZelvarEngine()) == ("edited", "e")
    path.unlink()
    assert found(engine) == ("n", "r")
    assert found(zelvar_core.ZelvarEngine()) is None


def test_read_from_the_current_directory_at_construction(in_tmp, monkeypatch):
    here, there = in_tmp / "here", in_tmp / "there"
    write_mitigations(here, "version: 1\nmitigations:\n  R-1: {name: here, remediation: h}\n")
    there.mkdir()
    monkeypatch.chdir(here)
    engine = zelvar_core.ZelvarEngine()
    monkeypatch.chdir(there)
    assert found(engine) == ("here", "h")
    assert found(zelvar_core.ZelvarEngine()) is None


def test_hidden_workspace_folder_is_not_the_mitigation_folder(in_tmp):
    path = in_tmp / ".zelvar" / "governance" / "mitigation.zelvar"
    path.parent.mkdir(parents=True)
    path.write_text("version: 1\nmitigations:\n" + ENTRY)
    assert found(zelvar_core.ZelvarEngine()) is None


@pytest.mark.parametrize("kind", ["directory", "fifo"])
def test_mitigation_path_that_is_not_a_file(in_tmp, kind):
    path = in_tmp / "zelvar" / "governance" / "mitigation.zelvar"
    path.parent.mkdir(parents=True)
    if kind == "directory":
        path.mkdir()
    else:
        os.mkfifo(path)  # a blocking read would never return
    assert found(zelvar_core.ZelvarEngine()) is None


def test_arguments(full):
    by_keyword = full.generate_healing_payload(statute_ref="s", severity="v", default_name="d", rule_id="AGT-001")
    assert by_keyword == heal(full, "AGT-001", "d", "v", "s")
    with pytest.raises(TypeError, match="argument 'default_name': "):
        full.generate_healing_payload("R-1", 3, "v", b"s")  # the first bad one is named
    with pytest.raises(TypeError, match="argument 'statute_ref': "):
        full.generate_healing_payload("R-1", "d", "v", b"s")
    with pytest.raises(UnicodeEncodeError):
        full.generate_healing_payload("R-1", "d", "\ud800", "s")
    with pytest.raises(TypeError):
        full.generate_healing_payload("R-1", "d", "v")
    with pytest.raises(TypeError):
        full.generate_healing_payload("R-1", "d", "v", "s", rule_id="R-1")
    method = zelvar_core.ZelvarEngine.generate_healing_payload
    assert method.__text_signature__ == "($self, rule_id, default_name, severity, statute_ref)"
    assert method.__doc__ == "Generate dynamic domain-agnostic self-healing payload for a rule violation"


def test_results_are_fresh_objects(full):
    a, b = heal(full, "AGT-001"), heal(full, "AGT-001")
    assert a == b and a is not b
    a.clear()
    assert heal(full, "AGT-001") == b
