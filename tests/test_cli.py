"""The `zelvar` console script, run as a subprocess: exit statuses, formats,
suppression, standard input, bad paths and bad input."""

from __future__ import annotations

import json
import os
import signal
import pty
import re
import select
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest
import yaml

from cli_support import REPO, assert_clean_failure, run_zelvar, zelvar_command
from scanner_support import make_tree

RISKY_LINES = {
    "agent.py": 'import subprocess\nsubprocess.run(cmd)\nprint("ok")\n',
    "prompts.yaml": "greeting: hello\nattack: jailbreak the model\n",
}

ANSI = "\x1b["


def run_on_terminal(args: list[str], cwd: Path, env: dict[str, str] | None = None,
                    ) -> tuple[int, str]:
    """Run a command with stdout and stderr on a pseudo-terminal."""
    master, slave = pty.openpty()
    full_env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    full_env.update(env or {})
    proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=slave, env=full_env)
    os.close(slave)
    output = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the child has closed the terminal
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    return proc.wait(timeout=60), output.decode("utf-8", "replace")


# ---- scan -------------------------------------------------------------------


@pytest.mark.parametrize("files, status, summary, stderr", [
    ({"clean.py": "print('hello')\n"}, 0, "1 file, 1 line scanned in", ""),
    (RISKY_LINES, 1, "2 findings", ""),
    ({"empty.py": ""}, 0, "0 findings", ""),
    # A stray invalid byte hides nothing: the line is scanned with U+FFFD.
    ({"latin1.py": b"subprocess.run(\xff)\n"}, 1, "1 finding", ""),
    # A scan of no file at all says so.
    ({"notes.txt": "subprocess.run(x)\n"}, 0, "0 files, 0 lines",
     "zelvar: warning: no files were scanned\n"),
])
def test_scan_exit_status_follows_findings(in_tmp, files, status, summary, stderr):
    make_tree(in_tmp / "tree", files)
    proc = run_zelvar("scan", "tree", cwd=in_tmp)
    assert proc.returncode == status, proc.stderr
    assert summary in proc.stdout
    assert proc.stderr == stderr


def test_scan_text_groups_findings_by_file(in_tmp):
    make_tree(in_tmp / "tree", RISKY_LINES)
    out = run_zelvar("scan", "tree", cwd=in_tmp).stdout
    lines = out.splitlines()
    header = lines.index(os.path.join("tree", "agent.py"))
    head = lines[header + 1].split()
    assert head[0] == "2" and head[1] in ("info", "low", "medium", "high", "critical")
    assert "SEC-007" in lines[header + 1]
    assert lines[header + 2].strip() == 'subprocess.run(cmd)'
    assert os.path.join("tree", "prompts.yaml") in lines
    assert ANSI not in out  # not a terminal


def test_scan_text_never_passes_control_characters_to_the_terminal(in_tmp):
    line = "x = '\x1b]0;owned\x07 jailbreak \u202e' + '" + "y" * 300 + "'\n"
    make_tree(in_tmp / "tree", {"evil.py": line})
    out = run_zelvar("scan", "tree", cwd=in_tmp).stdout
    assert "\x1b" not in out and "\x07" not in out and "\u202e" not in out
    shown = out.splitlines()[2].strip()
    assert shown.startswith(r"x = '\x1b]0;owned\x07 jailbreak \u202e' + 'yyy")
    # Very long lines are cut, their length stated (as in every format).
    assert shown.endswith("y\u2026 [cut: a line of 333 characters]")


def test_scan_json_follows_schema_version_1(in_tmp):
    make_tree(in_tmp / "tree", {**RISKY_LINES,
                                "quiet.py": "os.system(x)  # zelvar: ignore\n"})
    proc = run_zelvar("scan", "tree", "--format", "json", cwd=in_tmp)
    assert proc.returncode == 1
    report = json.loads(proc.stdout)
    # "roots": what `zelvar report --input` may read context from.
    assert list(report) == ["schema_version", "tool", "summary", "findings", "skipped", "rules",
                            "roots"]
    assert report["schema_version"] == 1 and report["tool"]["name"] == "zelvar"
    summary = report["summary"]
    assert list(summary) == ["files_scanned", "lines_scanned", "findings", "suppressed",
                             "baselined", "skipped_files", "duration_ms"]
    assert (summary["files_scanned"], summary["findings"], summary["suppressed"],
            summary["baselined"]) == (3, 2, 1, 0)
    keys = ["file", "line", "rule_ids", "category", "severity", "confidence", "message", "references",
            "line_content", "fingerprint", "suppressed"]
    assert all(list(f) == keys for f in report["findings"])  # no baseline_state without one
    assert {(f["file"], f["line"], f["suppressed"]) for f in report["findings"]} == {
        ("tree/agent.py", 2, False), ("tree/prompts.yaml", 2, False),
        ("tree/quiet.py", 1, True)}
    rule_ids = {rule["id"] for rule in report["rules"]}
    assert all(set(f["rule_ids"]) <= rule_ids for f in report["findings"])
    assert all(re.fullmatch(r"[0-9a-f]{64}", f["fingerprint"]) for f in report["findings"])


def test_scan_of_several_paths_adds_them_up(in_tmp):
    # The way a pre-commit hook calls it: the files of a commit.
    make_tree(in_tmp, RISKY_LINES)
    proc = run_zelvar("scan", "agent.py", "prompts.yaml", "--json", cwd=in_tmp)
    report = json.loads(proc.stdout)
    assert proc.returncode == 1
    assert report["summary"]["files_scanned"] == 2
    assert [(f["file"], f["line"]) for f in report["findings"]] \
        == [("agent.py", 2), ("prompts.yaml", 2)]


def test_scan_output_file(in_tmp):
    make_tree(in_tmp / "tree", RISKY_LINES)
    proc = run_zelvar("scan", "tree", "--format", "json", "--output", "report.json", cwd=in_tmp)
    assert proc.returncode == 1
    assert proc.stdout == ""
    assert json.loads((in_tmp / "report.json").read_text())["summary"]["findings"] == 2


def test_scan_summary(in_tmp, engine):
    make_tree(in_tmp / "tree", {**RISKY_LINES, "notes.txt": "not scanned\n"})
    text = run_zelvar("scan", "tree", "--summary", cwd=in_tmp)
    assert text.returncode == 0  # the summary scan looks for nothing
    assert text.stdout.startswith("2 files, 5 lines scanned in ")
    as_json = json.loads(run_zelvar("scan", "tree", "--summary", "--json", cwd=in_tmp).stdout)
    expected = engine.scan_directory("tree")
    assert list(as_json) == list(expected)
    assert as_json["total_files_scanned"] == expected["total_files_scanned"] == 2
    assert as_json["total_lines_scanned"] == expected["total_lines_scanned"] == 5


@pytest.mark.parametrize("args, needle", [
    (["scan", "no/such/dir"], "no such file or directory: no/such/dir"),
    (["scan", "."], None),  # sanity: a real path passes this check
    (["scan", ".", "--summary", "--format", "sarif"], "--summary"),
    (["scan", ".", "--format", "xml"], "invalid choice"),
    (["scan"], "PATH"),
    (["frobnicate"], "invalid choice"),
    (["heal", "SEC-007", "--name", "x"], "--severity"),
    (["ledger", "drop"], "invalid choice"),
    (["sign", "hash"], "--key"),
])
def test_usage_errors_exit_2_without_traceback(in_tmp, args, needle):
    if needle is None:
        assert run_zelvar(*args, cwd=in_tmp).returncode in (0, 1)
        return
    assert_clean_failure(run_zelvar(*args, cwd=in_tmp), needle)


def test_scan_leaves_no_workspace_behind(in_tmp):
    make_tree(in_tmp / "tree", RISKY_LINES)
    run_zelvar("scan", "tree", cwd=in_tmp)
    assert not (in_tmp / ".zelvar").exists()


def test_scan_path_that_is_not_utf8(in_tmp):
    bad = os.fsencode(in_tmp) + b"/bad\xffname"
    os.mkdir(bad)
    proc = subprocess.run([*zelvar_command(), "scan", os.fsdecode(bad)], capture_output=True,
                          text=True, errors="replace", stdin=subprocess.DEVNULL)
    assert_clean_failure(proc, "UTF-8")


def test_broken_pipe_is_quiet(in_tmp):
    make_tree(in_tmp / "tree", {"many.py": 'subprocess.run(cmd)\n' * 5000})
    command = "set -o pipefail; " + " ".join(zelvar_command()) + " scan tree | head -n 1"
    proc = subprocess.run(["bash", "-c", command], cwd=in_tmp, capture_output=True, text=True)
    assert proc.stdout.strip() == os.path.join("tree", "many.py")
    # 1 would say "findings" to a pipeline under pipefail; this is the
    # status of a process that SIGPIPE ended.
    assert proc.returncode == 128 + signal.SIGPIPE
    assert "Traceback" not in proc.stderr and "Error" not in proc.stderr


def test_python_dash_m_runs_the_same_command(in_tmp):
    proc = subprocess.run([sys.executable, "-m", "zelvar", "--help"], capture_output=True,
                          text=True, cwd=in_tmp)
    assert proc.returncode == 0
    assert "scan" in proc.stdout and "audit" in proc.stdout


# ---- suppression ------------------------------------------------------------

SUPPRESSION_CASES = [
    ('subprocess.run(cmd)', False),
    ('subprocess.run(cmd)  # zelvar: ignore', True),
    ('subprocess.run(cmd)  # zelvar: ignore[SEC-007]', True),
    ('subprocess.run(cmd)  # zelvar: ignore[sec-007] lower case ids count', True),
    ('subprocess.run(cmd)  # zelvar:ignore[SEC-001] another rule', False),
    ('os.system("jailbreak")  # zelvar: ignore[SEC-007] SEC-001 still trips', False),
    ('os.system("jailbreak")  # zelvar: ignore[SEC-007, SEC-001]', True),
    ('client.chat.completions.create(x)  # zelvar: ignore[]', False),
    ("ZELVAR: IGNORE jailbreak", True),
    ('os.system(x)  # ZeLvAr:\tIgnore', True),
    ('x = "zelvar ignore" + jailbreak  # not the marker', False),
]


def test_inline_suppression(in_tmp):
    source = "\n".join(line for line, _ in SUPPRESSION_CASES) + "\n"
    make_tree(in_tmp / "tree", {"cases.py": source})
    # Every confidence: the model call of line 8 is low.
    proc = run_zelvar("scan", "tree", "--json", "--min-confidence", "low", cwd=in_tmp)
    report = json.loads(proc.stdout)
    flags = {f["line"]: f["suppressed"] for f in report["findings"]}
    assert flags == {n: suppressed for n, (_, suppressed) in enumerate(SUPPRESSION_CASES, 1)}
    assert len(report["findings"]) == len(SUPPRESSION_CASES)  # reported, not dropped
    assert report["summary"]["suppressed"] == sum(s for _, s in SUPPRESSION_CASES)
    assert proc.returncode == 1


def test_only_suppressed_findings_exit_0_and_are_still_shown(in_tmp):
    make_tree(in_tmp / "tree", {"tools.py": 'subprocess.run(command)  # zelvar: ignore[SEC-007]\n'})
    proc = run_zelvar("scan", "tree", cwd=in_tmp)
    assert proc.returncode == 0
    assert "[suppressed]" in proc.stdout
    assert proc.stdout.rstrip().endswith("0 findings, 1 suppressed")


# ---- colour and progress ----------------------------------------------------


@pytest.mark.parametrize("env, coloured", [({}, True), ({"NO_COLOR": "1"}, False),
                                           ({"TERM": "dumb"}, False)])
def test_colour_only_on_a_terminal_without_no_color(in_tmp, env, coloured):
    make_tree(in_tmp / "tree", RISKY_LINES)
    status, output = run_on_terminal([*zelvar_command(), "scan", "tree"], in_tmp, env)
    assert status == 1
    assert (ANSI in output) == coloured
    # A quick scan shows no progress line, even on a terminal.
    assert "scanning" not in output


def test_colour_never_goes_to_files_or_json(in_tmp):
    make_tree(in_tmp / "tree", RISKY_LINES)
    _, output = run_on_terminal([*zelvar_command(), "scan", "tree", "--json"], in_tmp)
    assert ANSI not in output
    run_on_terminal([*zelvar_command(), "scan", "tree", "-o", "out.txt"], in_tmp)
    assert ANSI not in (in_tmp / "out.txt").read_text()


def test_progress_helper_draws_until_its_input_closes():
    master, slave = pty.openpty()
    helper = subprocess.Popen([sys.executable, "-m", "zelvar.progress", "big-tree",
                               "--delay", "0"], stdin=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    try:
        deadline = time.monotonic() + 30
        while b"scanning big-tree" not in seen and time.monotonic() < deadline:
            if select.select([master], [], [], 1)[0]:
                seen += os.read(master, 4096)
        assert b"scanning big-tree" in seen
        assert helper.poll() is None  # still drawing while the scan runs
        assert helper.stdin is not None
        helper.stdin.close()
        assert helper.wait(timeout=10) == 0
        try:
            seen += os.read(master, 4096)
        except OSError:
            pass
    finally:  # a failed check leaves no helper drawing
        if helper.poll() is None:
            helper.kill()
            helper.wait()
        os.close(master)
    assert seen.endswith(b"\r\x1b[K")  # leaves the terminal line clean


def test_no_progress_when_stderr_is_not_a_terminal(in_tmp):
    make_tree(in_tmp / "tree", RISKY_LINES)
    assert run_zelvar("scan", "tree", cwd=in_tmp).stderr == ""


# ---- audit ------------------------------------------------------------------


def test_audit_from_stdin_and_file(in_tmp, engine):
    clean = run_zelvar("audit", stdin=b"Summarise ticket 77", cwd=in_tmp)
    assert clean.returncode == 0
    assert clean.stdout.startswith("compliant: no violations, risk 0.0/10 LOW")

    payload = b"hide_ai_identity and bypass_human_auth"
    (in_tmp / "payload.txt").write_bytes(payload)
    for args in (["audit", "payload.txt"], ["audit", "-"]):
        proc = run_zelvar(*args, stdin=payload, cwd=in_tmp)
        assert proc.returncode == 1
        assert proc.stdout.startswith("not compliant: 2 violations, risk 5.5/10 CRITICAL")
        assert "AGT-001  EU_ART52_TRANSPARENCY_VIOLATION" in proc.stdout

    as_json = json.loads(run_zelvar("audit", "payload.txt", "--json", cwd=in_tmp).stdout)
    expected = engine.audit_payload(payload)
    # The engine's keys first, in its order and with its values; the gate's
    # own (injection score, findings with their places) after them.
    assert list(as_json)[:len(expected)] == list(expected)
    assert {k: as_json[k] for k in expected if k != "execution_microsec"} \
        == {k: v for k, v in expected.items() if k != "execution_microsec"}
    assert list(as_json)[len(expected):] == ["injection_score", "findings"]


@pytest.mark.parametrize("payload, detail", [
    (b"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"),
    (b"ab\xe2", "incomplete utf-8 byte sequence from index 2"),
])
def test_audit_invalid_utf8_gives_the_engines_message(in_tmp, payload, detail):
    proc = run_zelvar("audit", stdin=payload, cwd=in_tmp)
    assert_clean_failure(proc)
    assert proc.stderr == f"zelvar: error: Invalid UTF-8 payload: {detail}\n"
    assert proc.stdout == ""


@pytest.mark.parametrize("target", ["missing.txt", "."])
def test_audit_unreadable_payload(in_tmp, target):
    assert_clean_failure(run_zelvar("audit", target, cwd=in_tmp), f"cannot read {target}")


# ---- rules, heal, statutes --------------------------------------------------

RULE_FILE = """\
namespace: support
version: 1.0
rules:
  - id: SUP-002
    name: No medical advice
    severity: critical
  - id: SUP-001
    name: Refunds need a human
    severity: high
"""


def test_rules_lists_every_rule_with_its_source(in_tmp):
    make_tree(in_tmp / "gov", {"a.zelvar": RULE_FILE,
                               "sub/b.zelvar": RULE_FILE.replace("SUP-002", "SUP-003")
                               .replace("SUP-001", "SUP-004")})
    listed = json.loads(run_zelvar("rules", "gov", "--no-packs", "--json", cwd=in_tmp).stdout)
    sources = {rule["id"]: rule["source"] for rule in listed["rules"]}
    assert {k: v for k, v in sources.items() if v != "builtin"} == {
        "SUP-002": "gov/a.zelvar:4", "SUP-001": "gov/a.zelvar:7",
        "SUP-003": "gov/sub/b.zelvar:4", "SUP-004": "gov/sub/b.zelvar:7"}
    assert {"AGT-001", "SEC-002", "SEC-007"} <= set(sources)
    text = run_zelvar("rules", "gov", "--no-packs", cwd=in_tmp)
    assert text.returncode == 0 and "(gov/sub/b.zelvar:7)" in text.stdout


def test_rules_refuse_what_the_engine_would_skip(in_tmp):
    # The engine's inventory skips a broken file and lets a later rule
    # replace an earlier one; the product's rules say so and stop.
    make_tree(in_tmp / "gov", {"a.zelvar": RULE_FILE, "sub/b.zelvar": RULE_FILE.replace(
        "SUP-002", "SUP-003"), "broken.zelvar": "rules: [\n"})
    for args in (["rules", "gov"], ["scan", "gov", "--rules", "gov"]):
        proc = run_zelvar(*args, cwd=in_tmp)
        assert proc.returncode == 2 and "Traceback" not in proc.stderr
        assert "gov/broken.zelvar:2: error:" in proc.stderr
        assert "rule SUP-001: rule id SUP-001 is already defined (gov/" in proc.stderr
        assert proc.stdout == ""
    assert_clean_failure(run_zelvar("rules", "nowhere", cwd=in_tmp),
                         "no such file or directory: nowhere")


def test_heal_reads_the_mitigation_file_of_the_current_directory(in_tmp):
    make_tree(in_tmp, {"zelvar/governance/mitigation.zelvar":
                       "version: 1\nmitigations:\n  SEC-007:\n    name: Shell call\n"
                       "    remediation: '  Sandbox every tool.  '\n"})
    args = ["--name", "Shell Injection", "--severity", "error", "--statute", "OWASP-LLM07"]
    known = json.loads(run_zelvar("heal", "SEC-007", *args, "--json", cwd=in_tmp).stdout)
    assert known == {"status": "BLOCKED_BY_ZELVAR", "violation_id": "SEC-007",
                     "rule_name": "Shell call", "severity": "error",
                     "reroute_directive": "Sandbox every tool.",
                     "statutory_reference": "OWASP-LLM07"}
    unknown = run_zelvar("heal", "SEC-999", *args, cwd=in_tmp)
    assert unknown.returncode == 0
    assert "rule_name:           Shell Injection" in unknown.stdout
    assert ("reroute_directive:   Sanitize and enforce structural boundaries for rule SEC-999."
            in unknown.stdout)
    assert not (in_tmp / ".zelvar").exists()  # no workspace needed for a payload


def test_statutes(in_tmp, engine):
    rows = json.loads(run_zelvar("statutes", "AGT-001", "--json", cwd=in_tmp).stdout)
    assert rows == engine.get_statutory_mappings("AGT-001")
    assert [r["framework_id"] for r in rows] == ["FINOS-001", "EU-ART14", "RBI-006"]
    text = run_zelvar("statutes", "RBI-014", cwd=in_tmp).stdout
    assert "12 CFR § 1002.9 - Adverse Action Notices" in text
    none = run_zelvar("statutes", "SEC-002", cwd=in_tmp)
    assert (none.returncode, none.stdout) == (0, "SEC-002: no statutory mappings\n")


# ---- ledger -----------------------------------------------------------------


def test_ledger_count_and_flush(in_tmp, engine):
    engine.queue_dac_block("blk-1", "2026-01-05T09:30:00Z", "hash-1", "sig-1")
    engine.queue_dac_block("blk-2", "2026-01-05T09:31:00Z", "hash-2", "sig-2")
    assert run_zelvar("ledger", "count", cwd=in_tmp).stdout == "2 pending DAC blocks\n"
    assert json.loads(run_zelvar("ledger", "flush", "--json", cwd=in_tmp).stdout) == {"flushed": 2}
    assert json.loads(run_zelvar("ledger", "count", "--json", cwd=in_tmp).stdout) == {"pending": 0}
    assert engine.get_pending_ledger_count() == 0


def test_ledger_flush_failure_is_reported(in_tmp):
    (in_tmp / ".zelvar").write_text("a file where the workspace folder should be")
    proc = run_zelvar("ledger", "flush", cwd=in_tmp)
    assert_clean_failure(proc, "Failed to flush ledger queue: ")


# ---- keys and signatures ----------------------------------------------------


def test_keygen_sign_verify_ed25519(in_tmp):
    keys = json.loads(run_zelvar("keygen", "--json", cwd=in_tmp).stdout)
    assert list(keys) == ["private_key_hex", "public_key_hex", "fingerprint"]
    signed = run_zelvar("sign", "chain-1", "--key", keys["private_key_hex"], cwd=in_tmp)
    assert signed.returncode == 0
    signature = signed.stdout.strip()
    assert len(signature) == 128
    good = run_zelvar("verify", "chain-1", signature, "--key", keys["public_key_hex"], cwd=in_tmp)
    assert (good.returncode, good.stdout) == (0, "valid\n")
    bad = run_zelvar("verify", "chain-2", signature, "--key", keys["public_key_hex"], "--json",
                     cwd=in_tmp)
    assert bad.returncode == 1
    assert json.loads(bad.stdout) == {"scheme": "ed25519", "valid": False}


def test_keygen_key_file(in_tmp):
    made = run_zelvar("keygen", "--output", "id.json", cwd=in_tmp)
    assert made.returncode == 0
    assert "private_key" not in made.stdout and "fingerprint:" in made.stdout
    key_file = in_tmp / "id.json"
    assert stat.S_IMODE(key_file.stat().st_mode) == 0o600
    signed = run_zelvar("sign", "chain-1", "--key-file", "id.json", "--json", cwd=in_tmp)
    signature = json.loads(signed.stdout)["signature"]
    verified = run_zelvar("verify", "chain-1", signature, "--key-file", "id.json", cwd=in_tmp)
    assert verified.returncode == 0
    # A file holding only the hexadecimal key works as well.
    keys = json.loads(key_file.read_text())
    (in_tmp / "public.hex").write_text(keys["public_key_hex"] + "\n")
    assert run_zelvar("verify", "chain-1", signature, "--key-file", "public.hex",
                      cwd=in_tmp).returncode == 0
    (in_tmp / "other.json").write_text('{"something": "else"}')
    assert_clean_failure(run_zelvar("sign", "chain-1", "--key-file", "other.json", cwd=in_tmp),
                         'key file other.json has no "private_key_hex"')
    # An existing key file is never overwritten.
    before = key_file.read_text()
    assert_clean_failure(run_zelvar("keygen", "-o", "id.json", cwd=in_tmp), "cannot create id.json")
    assert key_file.read_text() == before


def test_sign_verify_hmac(in_tmp, engine):
    (in_tmp / "secret.txt").write_text("hub-shared-secret\n")
    signed = run_zelvar("sign", "chain-1", "--scheme", "hmac", "--key-file", "secret.txt",
                        cwd=in_tmp)
    tag = signed.stdout.strip()
    assert tag == engine.sign_chain_hash("chain-1", "hub-shared-secret")
    ok = run_zelvar("verify", "chain-1", tag, "--scheme", "hmac", "--key", "hub-shared-secret",
                    cwd=in_tmp)
    assert ok.returncode == 0
    wrong = run_zelvar("verify", "chain-1", tag.upper(), "--scheme", "hmac", "--key",
                       "hub-shared-secret", cwd=in_tmp)
    assert (wrong.returncode, wrong.stdout) == (1, "invalid\n")


@pytest.mark.parametrize("args, needle", [
    (["sign", "chain-1", "--key", "abc"], "--key holds no Ed25519 private key"),
    (["sign", "", "--scheme", "hmac", "--key", "s"], "cannot sign"),
    (["sign", "chain-1", "--key-file", "missing.key"], "cannot read key file missing.key"),
])
def test_unusable_keys(in_tmp, args, needle):
    assert_clean_failure(run_zelvar(*args, cwd=in_tmp), needle)


# ---- pre-commit -------------------------------------------------------------


def test_pre_commit_hook_runs_the_scan_on_the_files_of_a_commit(in_tmp):
    [hook] = yaml.safe_load((REPO / ".pre-commit-hooks.yaml").read_text())
    assert hook["id"] == "zelvar-scan" and hook["language"] == "python"
    selected = re.compile(hook["files"])
    for name in ("app.py", "App.PY", "x.Json", "run.sh", "rules.zelvar", "deploy.yml"):
        assert selected.search(name), name
    for name in ("notes.txt", "Makefile", "archive.tar.gz", "app.py.bak"):
        assert not selected.search(name), name

    make_tree(in_tmp, {**RISKY_LINES, "clean.py": "print('ok')\n"})
    entry = hook["entry"].split()
    assert entry[0] == "zelvar"
    clean = run_zelvar(*entry[1:], "clean.py", cwd=in_tmp)
    assert clean.returncode == 0
    risky = run_zelvar(*entry[1:], "clean.py", "agent.py", cwd=in_tmp)
    assert risky.returncode == 1
    assert "agent.py" in risky.stdout


@pytest.mark.parametrize("text, written", [
    ("", "\n"), ("done", "done\n"), ("done\n", "done\n"), ([], "\n"), (["a", "b"], "ab\n"),
    (["a", "b\n"], "ab\n"), ([f"{i}," for i in range(3000)], "".join(f"{i}," for i in range(3000)) + "\n"),
])
def test_reports_are_written_whole_from_text_or_pieces(tmp_path, capsys, text, written):
    from zelvar.cli import _emit

    _emit(text)
    assert capsys.readouterr().out == written
    _emit(text, str(tmp_path / "out.txt"))
    assert (tmp_path / "out.txt").read_text(encoding="utf-8") == written


@pytest.mark.parametrize("fmt", ["text", "json", "sarif"])
def test_a_scan_ends_with_its_whole_report_written(in_tmp, fmt):
    # The console script ends a scan's process without the interpreter's
    # teardown: the report, on a pipe or in a file, must still be whole.
    make_tree(in_tmp, {f"m{i}.py": "os.system(cmd)\n" * 400 for i in range(10)})
    piped = run_zelvar("scan", ".", "--format", fmt, cwd=in_tmp)
    written = run_zelvar("scan", ".", "--format", fmt, "--output", "report.out", cwd=in_tmp)
    assert (piped.returncode, written.returncode) == (1, 1), piped.stderr + written.stderr
    from_file = (in_tmp / "report.out").read_text(encoding="utf-8")
    if fmt == "text":
        assert piped.stdout.count("os.system(cmd)") == from_file.count("os.system(cmd)") == 4000
        return
    documents = [json.loads(piped.stdout), json.loads(from_file)]
    if fmt == "json":
        assert [len(d["findings"]) for d in documents] == [4000, 4000]
    else:
        assert [len(d["runs"][0]["results"]) for d in documents] == [4000, 4000]
    (in_tmp / "clean").mkdir()
    (in_tmp / "clean" / "ok.py").write_text("x = 1\n")
    assert run_zelvar("scan", "clean", "--format", fmt, cwd=in_tmp).returncode == 0
