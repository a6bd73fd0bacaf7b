"""Which rule file texts are accepted, and with which rule identifiers.

Each case is one small YAML text written as the only rule file of a tree.
The expected value is the sorted list of identifiers the load reports; a
rejected file adds nothing, so it expects REJECTED (an empty list). A file
that is accepted but holds no rules looks the same from outside.
"""
import textwrap

import pytest

REJECTED: list[str] = []

HEAD = "namespace: n\nversion: v\n"


def rule(rule_id="R-1", **fields):
    """One block-style rule element; `fields` override or extend id, name, severity."""
    body = {"id": rule_id, "name": "n", "severity": "s", **fields}
    lines = [f"{k}: {v}" for k, v in body.items()]
    return "  - " + "\n    ".join(lines) + "\n"


def doc(*rules):
    return HEAD + "rules:\n" + "".join(rules)


def dd(text):
    return textwrap.dedent(text).lstrip("\n")


def nested(depth):
    return "[" * depth + "]" * depth


CASES = [
    # --- the shape of the schema
    pytest.param(doc(rule("R-1"), rule("R-2")), ["R-1", "R-2"], id="two-rules"),
    pytest.param(doc(rule("R-1"), "  - id: R-2\n    name: n\n"), REJECTED, id="second-rule-lacks-severity"),
    pytest.param("version: v\nrules:\n" + rule(), REJECTED, id="missing-namespace"),
    pytest.param("namespace: n\nrules:\n" + rule(), REJECTED, id="missing-version"),
    pytest.param(HEAD, REJECTED, id="missing-rules"),
    pytest.param("  - id: R-1\n", REJECTED, id="root-is-sequence"),
    pytest.param("R-1\n", REJECTED, id="root-is-scalar"),
    pytest.param(doc("  - id: R-1\n    severity: s\n"), REJECTED, id="rule-lacks-name"),
    pytest.param(doc("  - name: n\n    severity: s\n"), REJECTED, id="rule-lacks-id"),
    pytest.param(doc(rule(category="c", description="d", runtime_pattern="x")), ["R-1"], id="all-optional-texts"),
    pytest.param(doc(rule(runtime_pattern="'(['")), ["R-1"], id="runtime-pattern-not-a-regex"),
    pytest.param(doc(rule(owner="team", tags="[a, {b: c}]")), ["R-1"], id="unlisted-keys-any-shape"),
    pytest.param("extra: {deep: [1, {x: [y]}]}\n" + doc(rule()), ["R-1"], id="unlisted-root-key"),
    pytest.param(doc(rule(primitives="{action: a, object: o, context: c, authority: au, flow: f}")), ["R-1"],
                 id="primitives-mapping"),
    pytest.param(doc(rule(primitives="{action: a, colour: [red]}")), ["R-1"], id="primitives-unlisted-key"),
    pytest.param(doc(rule(primitives="[{action: a}]")), REJECTED, id="primitives-sequence-of-mappings"),
    pytest.param(doc(rule(primitives="{action: [a]}")), REJECTED, id="primitive-field-sequence"),
    pytest.param(doc(rule(primitives="x")), REJECTED, id="primitives-scalar"),
    pytest.param(doc(rule(primitives="'null'")), REJECTED, id="primitives-quoted-null"),
    # --- scalars are taken as their text
    pytest.param("namespace: n\nversion: 1.0\nrules:\n" + rule("42"), ["42"], id="numbers-as-text"),
    pytest.param(doc(rule("true")), ["true"], id="bool-as-text"),
    pytest.param(doc(rule("0x1F")), ["0x1F"], id="hex-as-text-unconverted"),
    pytest.param(doc(rule("'R-1 '")), ["R-1 "], id="quoted-id-keeps-blank"),
    pytest.param(doc("  - id:\n    name: n\n    severity: s\n"), [""], id="empty-id"),
    pytest.param(doc(rule("~")), ["~"], id="tilde-id-is-text"),
    pytest.param(doc(rule("null")), ["null"], id="null-word-id-is-text"),
    pytest.param(doc(rule('"a\\0b"')), ["a\x00b"], id="escaped-nul-in-id"),
    pytest.param(doc("  - id: |\n      R-9\n    name: n\n    severity: s\n"), ["R-9\n"], id="literal-block-id"),
    pytest.param(doc("  - id: >-\n      R-8\n    name: n\n    severity: s\n"), ["R-8"], id="folded-block-id"),
    pytest.param(doc(rule("[R-1]")), REJECTED, id="id-sequence"),
    pytest.param(doc(rule("{a: b}")), REJECTED, id="id-mapping"),
    pytest.param(doc(rule() + "    name: x\n"), REJECTED, id="name-twice"),
    pytest.param("namespace: [n]\nversion: v\nrules:\n" + rule(), REJECTED, id="namespace-sequence"),
    # --- unquoted nulls: optional fields absent, required fields text
    *[pytest.param(doc(rule(category=w, description=w, runtime_pattern=w, primitives=w)), ["R-1"],
                   id=f"optional-null-{w or 'empty'}") for w in ("", "~", "null", "Null", "NULL")],
    pytest.param(doc(rule(category="'null'", description='"~"')), ["R-1"], id="quoted-null-words-are-text"),
    pytest.param(doc(rule(category="nULL")), ["R-1"], id="odd-case-null-is-text"),
    pytest.param(doc(rule(category="[c]")), REJECTED, id="optional-text-sequence"),
    pytest.param(doc(rule(description="{a: b}")), REJECTED, id="optional-text-mapping"),
    pytest.param(doc(rule("~", name="NULL", severity="")), ["~"], id="required-fields-null-words"),
    # --- empty values where collections are expected
    pytest.param(HEAD + "rules:\n", REJECTED, id="rules-empty-value-accepted-adds-nothing"),
    pytest.param(HEAD + "rules: []\n", REJECTED, id="rules-empty-flow"),
    pytest.param(HEAD + "rules: ~\n" + "x: 1\n", REJECTED, id="rules-tilde"),
    pytest.param(HEAD + "rules: null\n", REJECTED, id="rules-null-word"),
    pytest.param(HEAD + "rules: ''\n", REJECTED, id="rules-quoted-empty"),
    pytest.param(HEAD + "rules: x\n", REJECTED, id="rules-scalar"),
    pytest.param(HEAD + "rules: {id: R-1, name: n, severity: s}\n", REJECTED, id="rules-mapping"),
    pytest.param(doc(rule(), "  -\n"), REJECTED, id="bare-dash"),
    pytest.param(doc(rule(), "  - ~\n"), REJECTED, id="tilde-rule"),
    # --- keys
    pytest.param(doc(rule(**{"1": "one", "~": "t", "null": "x"})), ["R-1"], id="scalar-keys-unlisted"),
    pytest.param(doc('  - "id": R-1\n    \'name\': n\n    severity: s\n'), ["R-1"], id="quoted-keys-count"),
    pytest.param(doc('  - id: R-1\n    "id": R-2\n    name: n\n    severity: s\n'), REJECTED,
                 id="quoted-and-plain-key-duplicate"),
    pytest.param(doc(rule(), "  - id: R-2\n    id: R-3\n    name: n\n    severity: s\n"), REJECTED,
                 id="duplicate-id-key"),
    pytest.param("namespace: a\n" + doc(rule()), REJECTED, id="duplicate-root-key"),
    pytest.param(doc(rule(primitives="{flow: a, flow: b}")), REJECTED, id="duplicate-primitive-key"),
    pytest.param(doc(rule(x="1") + "    x: 2\n"), ["R-1"], id="duplicate-unlisted-key"),
    pytest.param(doc(rule()) + "? [a, b]\n: c\n", REJECTED, id="sequence-key-root"),
    pytest.param(doc(rule(extra="{[a]: b, {c: d}: e}")), ["R-1"], id="collection-keys-inside-unlisted-value"),
    pytest.param(doc(rule() + "    ? {a: b}\n    : c\n"), REJECTED, id="mapping-key-in-rule"),
    pytest.param(doc(rule(primitives="{[a]: b}")), REJECTED, id="sequence-key-in-primitives"),
    pytest.param(doc(rule()) + "<<: {namespace: m}\n", ["R-1"], id="merge-key-is-unlisted"),
    pytest.param(HEAD + "base: &b {name: n, severity: s}\nrules:\n  - <<: *b\n    id: R-1\n", REJECTED,
                 id="merge-key-does-not-merge"),
    # --- flow and block styles
    pytest.param("{namespace: n, version: v, rules: [{id: R-1, name: n, severity: s}, {id: R-2, name: n, "
                 "severity: s}]}\n", ["R-1", "R-2"], id="all-flow"),
    pytest.param(dd("""
        {namespace: n,
         version: v,
         rules: [
           {id: R-1, name: n,
            severity: s},
         ]}
        """), ["R-1"], id="multi-line-flow-trailing-comma"),
    pytest.param(doc("  - {id: R-1, name: n, severity: s}\n", rule("R-2")), ["R-1", "R-2"], id="mixed-styles"),
    pytest.param(HEAD + "rules:\n- id: R-1\n  name: n\n  severity: s\n", ["R-1"], id="unindented-sequence"),
    pytest.param("? namespace\n: n\n? version\n: v\n? rules\n: []\n", REJECTED, id="explicit-keys"),
    pytest.param("? namespace\n: n\n? version\n: v\n? rules\n:\n" + rule(), ["R-1"], id="explicit-keys-with-rule"),
    pytest.param("namespace: n\nversion: v\nrules: [{id: R-1, name: n, severity: s}\n", REJECTED,
                 id="unclosed-flow"),
    pytest.param(doc(rule("a: b")), REJECTED, id="plain-scalar-with-colon-space"),
    # --- anchors and aliases
    pytest.param(dd("""
        namespace: &ns shared
        version: *ns
        p: &p {action: read}
        rules:
          - &r {id: R-1, name: *ns, severity: s, primitives: *p}
          - *r
          - {id: *ns, name: n, severity: s}
        """), ["R-1", "shared"], id="aliases-valid"),
    pytest.param(doc(rule(name="*nope")), REJECTED, id="alias-undefined"),
    pytest.param(HEAD + "a: &a {x: 1}\nrules:\n" + rule(name="*a"), REJECTED, id="alias-to-mapping-as-text"),
    pytest.param(doc(rule()) + "a: &a [1, *a]\n", REJECTED, id="alias-recursive"),
    pytest.param(HEAD + "x: &a R-1\ny: &a R-2\nrules:\n" + rule("*a"), ["R-2"], id="anchor-redefined-latest-wins"),
    pytest.param(HEAD + "rules: &l\n" + rule() + "again: *l\n", ["R-1"], id="alias-to-rules-sequence"),
    pytest.param(HEAD + "k: &k id\nrules:\n  - *k : R-7\n    name: n\n    severity: s\n", ["R-7"],
                 id="alias-as-key"),
    pytest.param(HEAD + "k: &k [id]\nrules:\n  - *k : R-7\n    name: n\n    severity: s\n", REJECTED,
                 id="alias-to-sequence-as-key"),
    # --- tags: any scalar is text; only !!null (or no tag) can make a null
    pytest.param(doc(rule("!!int 7", name="!custom x", severity="!!float 1.5")), ["7"], id="tagged-scalars-text"),
    pytest.param("!!map\nnamespace: n\nversion: v\nrules: !!seq\n" + rule(), ["R-1"], id="tagged-collections"),
    pytest.param(doc(rule(primitives="!!null")), ["R-1"], id="null-tag-empty-primitives"),
    pytest.param(doc(rule(primitives="!!str")), REJECTED, id="str-tag-empty-primitives"),
    pytest.param(doc(rule(category="!!str null")), ["R-1"], id="str-tag-null-word-is-text"),
    # --- streams and documents
    pytest.param("", REJECTED, id="empty-file"),
    pytest.param("# only a comment\n# and another\n", REJECTED, id="comments-only"),
    pytest.param("   \n\n", REJECTED, id="blank-lines-only"),
    pytest.param("---\n", REJECTED, id="document-marker-alone"),
    pytest.param("...\n", REJECTED, id="document-end-marker-alone"),
    pytest.param("---\n" + doc(rule()), ["R-1"], id="start-marker"),
    pytest.param(doc(rule()) + "...\n", ["R-1"], id="end-marker"),
    pytest.param(doc(rule()) + "...\n# trailing comment\n", ["R-1"], id="comment-after-end"),
    pytest.param("%YAML 1.1\n---\n" + doc(rule()), ["R-1"], id="version-directive"),
    pytest.param(doc(rule()) + "---\n" + doc(rule("R-2")), REJECTED, id="two-documents"),
    pytest.param(doc(rule()) + "---\n", REJECTED, id="second-empty-document"),
    pytest.param(doc(rule()) + "...\n---\n", REJECTED, id="end-then-empty-document"),
    pytest.param("\ufeff" + doc(rule()), ["R-1"], id="byte-order-mark"),
    pytest.param("# header\n" + doc(rule()) + "# footer\n", ["R-1"], id="comments-around"),
    # --- tabs
    pytest.param(doc(rule()).replace("    name", "\tname"), REJECTED, id="tab-indentation"),
    pytest.param(doc(rule(name="a\tb")).replace("id: R-1", "id:\tR-1"), ["R-1"], id="tab-as-separator"),
    pytest.param(doc(rule()).replace("  - id", "  -\tid"), REJECTED, id="tab-after-dash"),
    # --- nesting
    pytest.param(doc(rule(deep=nested(200))), ["R-1"], id="nesting-200-accepted"),
    pytest.param(doc(rule(deep=nested(300))), REJECTED, id="nesting-300-rejected"),
    pytest.param(doc(rule(deep=nested(200_000))), REJECTED, id="nesting-200000-rejected"),
]


@pytest.fixture
def load_text(engine, in_tmp):
    counter = iter(range(1_000_000))

    def load(text: str | bytes):
        root = in_tmp / f"tree{next(counter)}"
        root.mkdir()
        data = text.encode() if isinstance(text, str) else text
        (root / "rules.zelvar").write_bytes(data)
        return loaded_ids(engine, root)

    return load


def loaded_ids(engine, root):
    result = engine.load_rules_from_dir(str(root))
    assert list(result) == ["total_rules_loaded", "rule_ids"]
    ids = result["rule_ids"]
    assert all(type(i) is str for i in ids)
    assert result["total_rules_loaded"] == len(ids) == len(set(ids))
    return sorted(ids)


@pytest.mark.parametrize("text, expected", CASES)
def test_rule_file_acceptance(load_text, text, expected):
    assert load_text(text) == expected


def laughs(levels, width=10, under="bomb"):
    lines = [f'{under}0: &a0 ["lol"]']
    for i in range(1, levels):
        lines.append(f"{under}{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * width) + "]")
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("text", [
    # Written out these would hold 10**30 and 2**100 nodes: only a reader that
    # never expands them can answer at all.
    pytest.param(doc(rule()) + laughs(31), id="billion-laughs-unlisted-key"),
    pytest.param(laughs(31) + HEAD + "rules: [*a30]\n", id="billion-laughs-in-rules"),
    pytest.param(laughs(100, width=2, under="k") + doc(rule(description="*a99")), id="doubling-in-text-field"),
    # A short alias to a long text, repeated: few nodes, many bytes.
    pytest.param(HEAD + "t: &t " + "x" * 4096 + "\nrules:\n"
                 + "".join(rule(f"R-{i}", description="*t") for i in range(20_000)), id="long-text-aliased"),
])
def test_alias_bombs_rejected(load_text, text):
    assert load_text(text) == REJECTED


def test_moderate_alias_use_accepted(load_text):
    # Far more sharing than any real rule file uses, still within bounds.
    text = (HEAD + "p: &p {action: a, object: o, context: c, authority: au, flow: f}\n"
            + "d: &d " + "word " * 200 + "\nrules:\n"
            + "".join(rule(f"R-{i}", primitives="*p", description="*d") for i in range(2000)))
    assert load_text(text) == sorted(f"R-{i}" for i in range(2000))


@pytest.mark.parametrize("data", [
    pytest.param(doc(rule()).encode() + b"# caf\xe9\n", id="latin-1-comment"),
    pytest.param(doc(rule()).encode().replace(b"name: n", b"name: \xff"), id="invalid-byte"),
    pytest.param(b"\xff\xfe" + doc(rule()).encode("utf-16-le"), id="utf-16"),
    pytest.param(doc(rule()).encode().replace(b"name: n", b"name: \x01"), id="control-character"),
])
def test_unreadable_text_adds_nothing(load_text, data):
    assert load_text(data) == REJECTED


def test_non_ascii_text_kept(load_text):
    assert load_text(doc(rule("'§-€'"))) == ["§-€"]
