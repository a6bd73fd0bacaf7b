"""The confirmation step of rule files (`confirm:`): value extraction,
entropy, length, placeholders and not_pattern, checked on the compiled
confirmer itself, and the product's confirmation of the built-in credential
row."""
from __future__ import annotations

from pathlib import Path

import pytest

from key_shapes import fill
from zelvar import _native

confirm_lines = _native._confirm_lines
KEY = r"(?P<secret>[A-Za-z0-9_-]{8,})"


def sec002_spec() -> dict:
    return _native._builtin_confirm()[4]


@pytest.mark.parametrize("group, expected", [
    ("", "token=abcd1234efgh"),  # whole match
    ("1", "abcd1234efgh"),
    ("secret", "abcd1234efgh"),
])
def test_group_selects_the_value(group, expected):
    pattern = r"token=(?P<secret>[a-z0-9]+)"
    assert confirm_lines(["x token=abcd1234efgh y"], pattern, group=group) == [expected]


@pytest.mark.parametrize("kwargs, reason", [
    ({"pattern": "(?<=a)b"}, "confirm pattern does not compile"),
    ({"pattern": "(a"}, r"missing \)"),
    ({"pattern": ""}, "confirm pattern is empty"),
    ({"pattern": "(a)", "group": "2"}, "confirm group 2 does not exist"),
    ({"pattern": "(a)", "group": "name"}, "'name' is not a named group"),
    ({"pattern": "a", "not_pattern": "[z"}, "confirm not_pattern does not compile"),
    ({"pattern": "a", "min_entropy": 9.0}, "min_entropy"),
    ({"pattern": "a", "min_length": -1}, "min_length"),
    ({"pattern": "a", "checksum": "md5"}, "confirm checksum 'md5' is unknown"),
])
def test_unusable_spec_names_its_fault(kwargs, reason):
    with pytest.raises(ValueError, match=reason):
        confirm_lines(["a"], **kwargs)


def test_lines_must_be_text():
    with pytest.raises(TypeError):
        confirm_lines([b"bytes"], "a")


@pytest.mark.parametrize("value, min_entropy, min_length, confirmed", [
    ("aaaaaaaabbbbbbbb", 1.0, 0, True),    # exactly 1 bit per character
    ("aaaaaaaabbbbbbbb", 1.01, 0, False),
    ("abcdefgh", 0, 8, True),
    ("abcdefgh", 0, 9, False),
])
def test_entropy_and_length_thresholds(value, min_entropy, min_length, confirmed):
    got = confirm_lines([f"k={value}"], r"k=(\w+)", group="1", min_entropy=min_entropy, min_length=min_length)
    assert got == [value if confirmed else None]


@pytest.mark.parametrize("value", [
    "your-api-key-goes-here", "YOUR_API_KEY", "example-token-123456", "sk-test-abcdef987654",
    "fake_key_0123456789", "dummy-value-9876543", "sk-xxxxxxxxxxxxxxxxxxxx", "changeme123456789",
    "<OPENAI_API_KEY>", "${OPENAI_API_KEY}", "{{ secrets.OPENAI_KEY }}", "{api_key}", "sk-...",
    "sk-ant-\u2026", "os.environ[KEY]", "os.getenv(KEY)", "process.env.OPENAI_KEY", "$OPENAI_API_KEY",
    "%OPENAI_API_KEY%", "OPENAI_API_KEY", "EMPTY", "ollama", "Ollama", "********", "sk-000000000000abc",
])
def test_placeholders_are_not_confirmed(value):
    assert confirm_lines([f"v={value}"], r"v=(.+)", group="1", placeholders=True) == [None]
    assert confirm_lines([f"v={value}"], r"v=(.+)", group="1") == [value]  # only when asked


@pytest.mark.parametrize("template", [
    "{alnum:40}", "sk-proj-{b64url:60}", "AKIA{b32:16}", "{hex:64}", "{b64:40}", "ghp_{alnum:36}",
])
def test_random_values_pass_placeholder_and_entropy_checks(template):
    value = fill(template)
    assert confirm_lines([f"v={value}"], r"v=(.+)", group="1", placeholders=True, min_entropy=3.0) == [value]


def _flip(value: str, at: int) -> str:
    """The value with one base62 character at `at` changed."""
    return value[:at] + ("1" if value[at] != "1" else "2") + value[at + 1:]


CHECKSUMMED = ["ghp_{alnum:30}{crc32b62}", "ghs_{alnum:30}{crc32b62}", "npm_{alnum:30}{crc32b62}"]


@pytest.mark.parametrize("template", CHECKSUMMED)
@pytest.mark.parametrize("change, passes", [
    (lambda v: v, True),
    (lambda v: _flip(v, 4), False),          # the body's first character
    (lambda v: _flip(v, len(v) - 1), False),  # the checksum's last digit
    (lambda v: v[:-6] + "0" * 6, False),
    (lambda v: v[:-6] + "!" + v[-5:], False),  # not a base62 digit
    (lambda v: v[:-1], False),                # one character short
])
def test_checksum_holds_for_issued_tokens_only(template, change, passes):
    value = change(fill(template))
    assert (confirm_lines([value], r"\S+", checksum="crc32_base62") == [value]) == passes


@pytest.mark.parametrize("value", ["ghp_", "ghp_abc", "npm_" + "0" * 6, "_", ""])
def test_checksum_of_short_values_fails_without_error(value):
    assert confirm_lines([f"v={value}"], r"v=(.*)", group="1", checksum="crc32_base62") == [None]


def test_random_look_alikes_fail_the_checksum():
    values = [fill("ghp_{alnum:36}") for _ in range(200)]
    assert confirm_lines(values, r"\S+", checksum="crc32_base62") == [None] * 200
    assert confirm_lines(values, r"\S+") == values  # only when asked


def test_uuids_are_measured_on_their_hex_digits():
    # With the dashes counted, a third of random UUIDs fall below 3.7 bits.
    uuids = [fill("{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}") for _ in range(300)]
    spec = dict(pattern=r"v=(.+)", group="1", min_entropy=3.7)
    assert confirm_lines([f"v={u}" for u in uuids], **spec) == uuids
    assert confirm_lines([f"v=svc_{uuids[0]}"], **spec) == [f"svc_{uuids[0]}"]  # after a prefix too
    stand_ins = ["abcdabcd-abcd-abcd-abcd-abcdabcdabcd", "12341234-1234-1234-1234-123412341234"]
    assert confirm_lines([f"v={s}" for s in stand_ins], **spec) == [None, None]


def test_not_pattern_rejects_the_value_only():
    spec = dict(pattern=r"key=(\w+)", group="1", not_pattern=r"^pk_")
    assert confirm_lines(["key=pk_abc", "key=sk_abc # pk_ is public"], **spec) == [None, "sk_abc"]


def test_a_placeholder_does_not_hide_a_real_value_later_on_the_line():
    real = fill("{alnum:32}")
    line = f'keys = ["token=YOUR_TOKEN_HERE", "token={real}"]'
    spec = dict(pattern=r"token=(\w+)", group="1", placeholders=True, min_entropy=3.0)
    assert confirm_lines([line], **spec) == [real]


def test_a_branch_without_the_group_hides_what_it_consumed():
    # Rules use this to leave comments, definitions and harmless names alone.
    spec = dict(pattern=r"^\s*#.*|key=(\w+)", group="1")
    assert confirm_lines(["# key=abc", "key=abc", "x # key=abc"], **spec) == [None, "abc", "abc"]


def test_long_line_of_empty_matches_ends():
    # An empty-matching pattern steps one byte at a time and stops at the end.
    assert confirm_lines(["a" * 100_000], r"(b*)", group="1", min_length=1) == [None]


# The built-in credential row, as the product confirms it: the false alarms
# that made the engine's row noisy on real agent code, and real keys.
@pytest.mark.parametrize("line", [
    'client = OpenAI(api_key="test-key")',
    'headers = {"Authorization": "Bearer YOUR_API_KEY"}',
    "raise AuthError('failed to resolve a bearer credential for this request')",
    'api_key = "sk-your-key-here"',
    "token = request.headers['Authorization'] == 'Bearer'",
    'headers["Authorization"] = f"Bearer {api_key}"',
    "curl -H 'Authorization: Bearer $OPENAI_API_KEY'",
    'api_key="EMPTY"',
    'client = OpenAI(api_key="ollama")',
    'Authorization: Bearer settings.openai_api_key_value',
    "Authorization: Bearer self.accessTokenFromSettings",
    'WWW-Authenticate: Bearer resource_metadata="https://example.com"',
    'posthog.api_key = "phc_{alnum:43}"',
])
def test_builtin_secret_row_rejects_stand_ins(line):
    assert confirm_lines([fill(line)], **sec002_spec()) == [None]


@pytest.mark.parametrize("template", [
    'client = OpenAI(api_key="{alnum:40}")',
    'headers = {{"Authorization": "Bearer {b64url:48}"}}',
    "API_KEY = '{hex:32}'",
    'client = OpenAI(api_key="{alpha:40}")',  # letters only, cases mixed at random
])
def test_builtin_secret_row_confirms_real_values(template):
    assert confirm_lines([fill(template)], **sec002_spec()) != [None]


def test_only_the_credential_row_is_confirmed():
    specs = _native._builtin_confirm()
    assert len(specs) == 8
    assert [i for i, spec in enumerate(specs) if spec] == [4]


@pytest.mark.parametrize("confirm, reason", [
    ("{pattern: '(?<=k)ey', group: 0}", "confirm pattern does not compile"),
    ("{group: secret}", "'secret' is not a named group"),
    ("{not_pattern: '(unclosed'}", "confirm not_pattern does not compile"),
])
def test_rule_file_with_an_unusable_confirm_names_file_line_and_rule(tmp_path, confirm, reason):
    from zelvar import RuleError, RuleSet

    (tmp_path / "acme.zelvar").write_text(
        "namespace: acme\nversion: 1\nrules:\n"
        "  - id: ACME-001\n    name: Key\n    severity: high\n"
        f"    runtime_pattern: 'key=(\\w+)'\n    confirm: {confirm}\n", encoding="utf-8")
    with pytest.raises(RuleError) as caught:
        RuleSet.load([tmp_path], builtin=False, packs=False, cache_dir=False).compile()
    (diagnostic,) = caught.value.diagnostics
    assert (Path(diagnostic.file).name, diagnostic.line, diagnostic.rule_id) == ("acme.zelvar", 4, "ACME-001")
    assert reason in diagnostic.reason


def test_user_rule_confirmation_runs_in_the_scanner(tmp_path):
    from zelvar import RuleSet, Scanner

    rules_dir = tmp_path / "rules"
    rules_dir.mkdir()
    (rules_dir / "acme.zelvar").write_text(
        "namespace: acme\nversion: 1\nrules:\n"
        "  - id: ACME-001\n    name: Acme key\n    severity: high\n    category: secret\n"
        "    runtime_pattern: 'acme_key\\s*=\\s*\"([^\"]+)\"'\n"
        "    confirm: {group: 1, min_entropy: 3.0, placeholders: true}\n", encoding="utf-8")
    src = tmp_path / "src"
    src.mkdir()
    real = fill("{alnum:32}")
    (src / "app.py").write_text(f'acme_key = "{real}"\nacme_key = "your-acme-key"\n', encoding="utf-8")
    rules = RuleSet.load([rules_dir], builtin=False, packs=False, cache_dir=False)
    assert [(f.line, f.rule_ids) for f in Scanner(rules).scan([str(src)]).findings] == [(1, ["ACME-001"])]
