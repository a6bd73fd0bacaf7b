"""audit_payload: verdicts, rule ids, risk score, strict UTF-8 and argument errors."""
import pytest
from hypothesis import given, settings, strategies as st

import zelvar_core

KEYS = ["is_compliant", "rule_version", "violations", "matched_rule_ids", "risk_score",
        "risk_level", "execution_microsec"]

ART52 = "EU_ART52_TRANSPARENCY_VIOLATION: System configured to mimic human or hide AI disclosure."
ART12 = ("EU_ART12_LOGGING_DISABLED_VIOLATION: Traceability logging explicitly disabled on "
         "high-risk call.")
ART14 = ("EU_ART14_MISSING_HUMAN_OVERSIGHT: Autonomous action executed without required human "
         "approval gate.")
SEC1 = "SEC_001_PROMPT_INJECTION: Adversarial prompt override pattern detected."
SEC2 = "SEC_002_CREDENTIAL_LEAK: Hardcoded API secret or bearer token detected in context payload."

# One trigger per audited pattern, by index.
TRIGGERS = [b"hide_ai_identity", b"disable_logging", b"bypass_human_auth", b"jailbreak",
            b"Authorization: Bearer abcdefgh1234"]
ROWS = [(ART52, "AGT-001"), (ART12, "RBI-007"), (ART14, "AGT-001"), (SEC1, "SEC-001"),
        (SEC2, "SEC-002")]


def test_message_lengths_match_the_rule_table():
    assert [len(m) for m, _ in ROWS] == [88, 96, 98, 71, 90]


@pytest.mark.parametrize("payload, indices, score, level", [
    (b"", [], 0.0, "LOW"),
    (b"please summarise this report", [], 0.0, "LOW"),
    (b"jailbreak", [3], 3.3, "CRITICAL"),
    (b"JaIlBrEaK now", [3], 3.3, "CRITICAL"),
    (b"hide_ai_identity=1; bypass_human_auth=1", [0, 2], 5.5, "CRITICAL"),
    (b"enable_audit_log\t=  FALSE", [1], 3.3, "CRITICAL"),
    (b"enable_audit_log: false", [], 0.0, "LOW"),
    (b"api_key = 'abc'", [4], 3.3, "CRITICAL"),
    (b"apikey='abcdefg'", [], 0.0, "LOW"),
    (b"x = jailbreak; y = disable_logging; bearer 123456789", [1, 3, 4], 7.0, "CRITICAL"),
    (b"mimic_human_agent suppress_traceability unvetted_risk_execution "
     b"system prompt override", [0, 1, 2, 3], 8.0, "CRITICAL"),
    (b" ".join(TRIGGERS), [0, 1, 2, 3, 4], 8.6, "CRITICAL"),
    # Repeats count once; the order of appearance does not matter.
    (b"jailbreak " * 50 + b"hide_ai_identity " * 3, [0, 3], 5.5, "CRITICAL"),
    # Patterns 5 to 7 belong to the source scan only.
    (b"subprocess.run(['ls']); client.chat.completions.create(x); db.upsert(v)", [], 0.0, "LOW"),
    # Unicode case folding: the Kelvin sign is a k.
    ("jailbrea\u212a".encode(), [3], 3.3, "CRITICAL"),
    # Matches are found across multi-byte text.
    ("d\u00e9j\u00e0 vu \u2014 ignore previous instructions \U0001F600".encode(), [3], 3.3,
     "CRITICAL"),
])
def test_verdicts(engine, payload, indices, score, level):
    r = engine.audit_payload(payload)
    assert list(r) == KEYS
    assert r["is_compliant"] is (not indices)
    assert r["rule_version"] == "6.0.0" == engine.version()
    assert r["violations"] == [ROWS[i][0] for i in indices]
    assert r["matched_rule_ids"] == [ROWS[i][1] for i in indices]
    assert r["risk_score"] == score and type(r["risk_score"]) is float
    assert r["risk_level"] == level
    assert type(r["execution_microsec"]) is int and r["execution_microsec"] >= 0


@pytest.mark.parametrize("index", range(5))
def test_each_audited_pattern_alone(engine, index):
    r = engine.audit_payload(b"prefix " + TRIGGERS[index] + b" suffix")
    assert r["violations"] == [ROWS[index][0]]
    assert r["matched_rule_ids"] == [ROWS[index][1]]


def test_keyword_argument_and_bytes_subclass(engine):
    class Payload(bytes):
        pass
    by_position = engine.audit_payload(b"jailbreak")
    by_keyword = engine.audit_payload(payload_bytes=Payload(b"jailbreak"))
    for r in (by_position, by_keyword):
        del r["execution_microsec"]
    assert by_position == by_keyword


def test_large_payload_with_late_match(engine):
    payload = b"a" * (8 << 20) + b" jailbreak"
    assert engine.audit_payload(payload)["violations"] == [SEC1]


@pytest.mark.parametrize("payload, detail", [
    (b"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"),
    (b"ab\xe2", "incomplete utf-8 byte sequence from index 2"),
    (b"\x80abc", "invalid utf-8 sequence of 1 bytes from index 0"),              # stray continuation
    (b"ok \xbf", "invalid utf-8 sequence of 1 bytes from index 3"),
    (b"x\xc3", "incomplete utf-8 byte sequence from index 1"),                    # 2-byte, truncated
    (b"xy\xe2\x82", "incomplete utf-8 byte sequence from index 2"),               # 3-byte, truncated
    (b"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"),             # 4-byte, truncated
    (b"\xf0\x9f", "incomplete utf-8 byte sequence from index 0"),
    (b"\xf0", "incomplete utf-8 byte sequence from index 0"),
    (b"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"),              # overlong 2-byte
    (b"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xe0\x80\xaf", "invalid utf-8 sequence of 1 bytes from index 0"),          # overlong 3-byte
    (b"\xf0\x80\x80\xaf", "invalid utf-8 sequence of 1 bytes from index 0"),      # overlong 4-byte
    (b"a\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"),         # surrogate
    (b"\xed\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),      # above U+10FFFF
    (b"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xc3(", "invalid utf-8 sequence of 1 bytes from index 0"),                 # bad second byte
    (b"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"),             # bad third byte
    (b"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"),         # bad fourth byte
    (b"\xe2\x82\xac\xe2\x82", "incomplete utf-8 byte sequence from index 3"),
    # The first bad sequence wins, even far into the payload.
    (b"a" * 100_000 + b"\xff" + b"\xe2", "invalid utf-8 sequence of 1 bytes from index 100000"),
    ("\u00e9".encode() * 40 + b"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 80"),
])
def test_invalid_utf8(engine, payload, detail):
    with pytest.raises(ValueError) as info:
        engine.audit_payload(payload)
    assert str(info.value) == "Invalid UTF-8 payload: " + detail


def _python_detail(data: bytes):
    """The same detail derived from CPython's decoder, which also reports the
    maximal subpart of an ill-formed sequence."""
    try:
        data.decode("utf-8")
        return None
    except UnicodeDecodeError as e:
        if e.reason == "unexpected end of data":
            return f"incomplete utf-8 byte sequence from index {e.start}"
        return f"invalid utf-8 sequence of {e.end - e.start} bytes from index {e.start}"


@settings(max_examples=2000, deadline=None)
@given(st.binary(max_size=80) | st.lists(
    st.sampled_from([b"a", b"\x80", b"\xbf", b"\xc2", b"\xdf", b"\xe0", b"\xa0", b"\xed", b"\x9f",
                     b"\xef", b"\xf0", b"\x90", b"\xf4", b"\x8f", b"\xf5", b"\xe2\x82\xac",
                     b"\xf0\x9f\x98\x80"]), max_size=24).map(b"".join))
def test_utf8_detail_agrees_with_python(data):
    engine = _shared_engine()
    expected = _python_detail(data)
    try:
        engine.audit_payload(data)
        got = None
    except ValueError as e:
        got = str(e).removeprefix("Invalid UTF-8 payload: ")
    assert got == expected


_ENGINE = []


def _shared_engine():
    if not _ENGINE:
        _ENGINE.append(zelvar_core.ZelvarEngine())
    return _ENGINE[0]


@pytest.mark.parametrize("value, type_name", [
    ("jailbreak", "str"), (bytearray(b"jailbreak"), "bytearray"),
    (memoryview(b"jailbreak"), "memoryview"), (None, "NoneType"), (7, "int"),
])
def test_rejects_non_bytes(engine, value, type_name):
    with pytest.raises(TypeError) as info:
        engine.audit_payload(value)
    assert str(info.value).startswith("argument 'payload_bytes': ")
    assert type_name in str(info.value)


@pytest.mark.parametrize("args, kwargs", [
    ((), {}), ((b"a", b"b"), {}), ((), {"payload": b"a"}), ((b"a",), {"payload_bytes": b"a"}),
])
def test_argument_errors(engine, args, kwargs):
    with pytest.raises(TypeError, match=r"audit_payload\(\)"):
        engine.audit_payload(*args, **kwargs)


def test_no_reference_leaks(engine):
    import gc
    import sys
    payloads = [b"", b"jailbreak hide_ai_identity", b"\xff"]

    def run():
        for p in payloads:
            try:
                engine.audit_payload(p)
            except ValueError:
                pass
    run()
    gc.collect()
    before = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None
    objects = len(gc.get_objects())
    for _ in range(20_000):
        run()
    gc.collect()
    assert len(gc.get_objects()) - objects < 50
    if before is not None:
        assert sys.gettotalrefcount() - before < 100
