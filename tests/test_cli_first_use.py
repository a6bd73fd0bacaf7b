"""What a new user tripped over, run through the console script: start-up
interrupted, argument errors, unusable and exposed key files, rule ids as
people type them, the README's ledger session, and key files for OpenSSL."""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from cli_support import REPO, assert_clean_failure, documentation, run_zelvar, zelvar_command

# ---- Ctrl-C while starting --------------------------------------------------


@pytest.mark.parametrize("interrupt", [
    "    os.kill(os.getpid(), signal.SIGINT)\n",
    # As tempfile's clean-up fails when interrupted between its two closes.
    "    try:\n        os.kill(os.getpid(), signal.SIGINT)\n"
    "    except KeyboardInterrupt:\n        raise OSError(9, 'Bad file descriptor')\n",
])
def test_ctrl_c_inside_the_command_line_is_quiet(in_tmp, interrupt):
    # Deterministic: the interrupt arrives while the parser is being built.
    code = ("import os, signal, sys\n"
            "import zelvar.cli as cli\n"
            "def interrupted(*args, **kwargs):\n"
            + interrupt +
            "cli.build_parser = interrupted\n"
            "sys.exit(cli.main(['statutes', 'SEC-001']))\n")
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert (proc.returncode, proc.stderr) == (130, "\n")


def test_ctrl_c_during_start_up_prints_no_traceback_of_ours(in_tmp):
    # Interrupts spread over the console script's whole start-up. Python itself
    # may still print a traceback for an interrupt inside its own start-up
    # (site, io); none may come from the command line's code.
    command = [*zelvar_command(), "statutes", "SEC-001"]
    started = time.monotonic()
    subprocess.run(command, capture_output=True, cwd=in_tmp, timeout=60)
    start_up = time.monotonic() - started
    quiet = 0
    for step in range(24):
        proc = subprocess.Popen(command, cwd=in_tmp, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        time.sleep(start_up * step / 24)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
        stderr = err.decode("utf-8", "replace")
        ours = [line for line in stderr.splitlines()
                if re.search(r'File ".*[/\\]zelvar[/\\][^"]*\.py"', line)]
        assert not ours, stderr
        quiet += proc.returncode == 130
    assert quiet > 0  # some interrupts did land in our code, and were quiet


# ---- argument errors --------------------------------------------------------


@pytest.mark.parametrize("args, usage, needles, absent", [
    (["--bogus"], "usage: zelvar [", ["unrecognized arguments: --bogus"], ["required"]),
    (["--bogus", "scan", "."], "usage: zelvar [", ["unrecognized arguments: --bogus"], []),
    ([], "usage: zelvar [", ["COMMAND is required"], []),
    (["scan", "--bogus", "."], "usage: zelvar scan", ["zelvar scan: error",
                                                      "unrecognized arguments: --bogus"], []),
    (["scan", "--threads", "-1", "."], None, ["--threads must not be negative"], []),
    (["ledger", "bogus"], "usage: zelvar ledger", ["invalid choice: 'bogus'", "ACTION"],
     ["action"]),
    (["rules", "/nonexistent/rules"], None, ["no such file or directory: /nonexistent/rules"],
     ["not a directory"]),
    (["rules", "file.py"], None, ["not a directory: file.py"], []),
])
def test_argument_errors_name_the_problem(in_tmp, args, usage, needles, absent):
    (in_tmp / "file.py").write_text("x = 1\n")
    proc = run_zelvar(*args, cwd=in_tmp)
    assert_clean_failure(proc, *needles)
    if usage is not None:
        assert proc.stderr.startswith(usage)
    for word in absent:
        assert word not in proc.stderr


def test_version_needs_no_command(in_tmp):
    proc = run_zelvar("--version", cwd=in_tmp)
    assert proc.returncode == 0 and proc.stdout.startswith("zelvar ")


# ---- keys -------------------------------------------------------------------


@pytest.fixture
def key_pair(in_tmp) -> dict[str, str]:
    made = run_zelvar("keygen", "--output", "id.json", "--json", cwd=in_tmp)
    assert made.returncode == 0, made.stderr
    return json.loads((in_tmp / "id.json").read_text())


@pytest.mark.parametrize("content, needle", [
    ("garbage\n", "holds no Ed25519"),
    ("", "holds no Ed25519"),
    ('{"private_key_hex": "abc", "public_key_hex": "abc"}', "holds no Ed25519"),
    ('{"fingerprint": "sha256:00"}', "has no"),
    ("-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n", "holds no readable PEM"),
])
@pytest.mark.parametrize("command", ["sign", "verify"])
def test_key_file_without_a_usable_key_is_a_usage_error(in_tmp, key_pair, content, needle,
                                                        command):
    key_file = in_tmp / "bad.key"
    key_file.write_text(content)
    key_file.chmod(0o600)
    args = ["chain-1", "--key-file", "bad.key"]
    if command == "verify":
        args.insert(1, "ab" * 64)
    proc = run_zelvar(command, *args, cwd=in_tmp)
    assert_clean_failure(proc, "key file bad.key", needle)
    assert proc.stdout == ""  # never "invalid"


def test_sign_key_file_of_the_wrong_kind(in_tmp):
    assert run_zelvar("keygen", "-o", "id.pem", "--pem", cwd=in_tmp).returncode == 0
    assert_clean_failure(run_zelvar("sign", "chain-1", "--key-file", "id.pem.pub", cwd=in_tmp),
                         "holds a public key; signing needs the private key")


@pytest.mark.parametrize("mode, warned", [(0o600, False), (0o400, False), (0o640, True),
                                          (0o644, True), (0o604, True)])
def test_sign_warns_about_a_key_file_others_can_read(in_tmp, key_pair, mode, warned):
    (in_tmp / "id.json").chmod(mode)
    proc = run_zelvar("sign", "chain-1", "--key-file", "id.json", cwd=in_tmp)
    assert proc.returncode == 0
    assert ("warning: key file id.json is accessible by other users" in proc.stderr) == warned
    if warned:
        assert f"{mode:04o}" in proc.stderr and "chmod 600 id.json" in proc.stderr


def test_verify_does_not_warn_about_a_readable_public_key(in_tmp, key_pair):
    (in_tmp / "public.hex").write_text(key_pair["public_key_hex"])
    (in_tmp / "public.hex").chmod(0o644)
    signature = run_zelvar("sign", "c", "--key", key_pair["private_key_hex"], cwd=in_tmp).stdout
    proc = run_zelvar("verify", "c", signature.strip(), "--key-file", "public.hex", cwd=in_tmp)
    assert (proc.returncode, proc.stderr) == (0, "")


def test_keygen_names_the_fields_for_what_they_hold(in_tmp):
    text = run_zelvar("keygen", cwd=in_tmp).stdout
    fields = dict(line.split(":", 1) for line in text.splitlines())
    assert list(fields) == ["private_key_hex", "public_key_hex", "fingerprint"]
    for name in ("private_key_hex", "public_key_hex"):
        assert re.fullmatch(r"[0-9a-f]{64}", fields[name].strip())


def test_old_key_files_with_the_engines_field_names_still_work(in_tmp, engine):
    (in_tmp / "old.json").write_text(json.dumps(engine.generate_keypair()))
    (in_tmp / "old.json").chmod(0o600)
    signature = run_zelvar("sign", "c", "--key-file", "old.json", cwd=in_tmp).stdout.strip()
    assert run_zelvar("verify", "c", signature, "--key-file", "old.json",
                      cwd=in_tmp).stdout == "valid\n"


@pytest.mark.skipif(shutil.which("openssl") is None, reason="needs the openssl command")
def test_keygen_pem_files_are_read_by_openssl(in_tmp, engine):
    made = run_zelvar("keygen", "--output", "id.pem", "--pem", "--json", cwd=in_tmp)
    assert made.returncode == 0, made.stderr
    printed = json.loads(made.stdout)
    assert printed["files"] == ["id.pem", "id.pem.pub"]
    assert oct((in_tmp / "id.pem").stat().st_mode & 0o777) == oct(0o600)
    # OpenSSL derives the same public key from the private file as the .pub holds.
    derived = subprocess.run(["openssl", "pkey", "-in", "id.pem", "-pubout"], cwd=in_tmp,
                             capture_output=True, text=True, check=True).stdout
    assert derived == (in_tmp / "id.pem.pub").read_text()
    raw = subprocess.run(["openssl", "pkey", "-pubin", "-in", "id.pem.pub", "-outform", "DER"],
                         cwd=in_tmp, capture_output=True, check=True).stdout
    assert raw[-32:].hex() == printed["public_key_hex"]
    # An OpenSSL signature check of our signature over the chain hash.
    signature = run_zelvar("sign", "chain-1", "--key-file", "id.pem", cwd=in_tmp).stdout.strip()
    (in_tmp / "msg").write_text("chain-1")
    (in_tmp / "sig").write_bytes(bytes.fromhex(signature))
    checked = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", "id.pem.pub",
                              "-rawin", "-in", "msg", "-sigfile", "sig"], cwd=in_tmp,
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert run_zelvar("verify", "chain-1", signature, "--key-file", "id.pem.pub",
                      cwd=in_tmp).stdout == "valid\n"
    # Keys OpenSSL made work the other way round.
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", "ossl.pem"],
                   cwd=in_tmp, check=True, capture_output=True)
    (in_tmp / "ossl.pem").chmod(0o600)
    signed = run_zelvar("sign", "chain-1", "--key-file", "ossl.pem", cwd=in_tmp)
    assert signed.returncode == 0, signed.stderr
    assert run_zelvar("verify", "chain-1", signed.stdout.strip(), "--key-file", "ossl.pem",
                      cwd=in_tmp).stdout == "valid\n"


@pytest.mark.parametrize("command", [
    ("keygen", "--output", "new.pem", "--pem"),
    ("sign", "chain-1", "--key-file", "id.pem"),
    ("verify", "chain-1", "ab" * 64, "--key-file", "id.pem.pub"),
])
def test_pem_keys_without_the_pem_extra_name_it(in_tmp, tmp_path_factory, command):
    # cryptography is optional (the `pem` extra): hidden here as if not installed.
    assert run_zelvar("keygen", "-o", "id.pem", "--pem", cwd=in_tmp).returncode == 0
    hidden = tmp_path_factory.mktemp("without-cryptography")
    (hidden / "cryptography").mkdir()
    (hidden / "cryptography" / "__init__.py").write_text("raise ImportError('not installed')\n")
    proc = run_zelvar(*command, cwd=in_tmp, env={"PYTHONPATH": str(hidden)})
    assert_clean_failure(proc, "PEM keys need the 'cryptography' package",
                         "pip install 'zelvar_core[pem]'")
    assert not (in_tmp / "new.pem").exists()


@pytest.mark.parametrize("existing", ["id.pem", "id.pem.pub"])
def test_keygen_pem_never_overwrites(in_tmp, existing):
    (in_tmp / existing).write_text("keep me")
    assert_clean_failure(run_zelvar("keygen", "-o", "id.pem", "--pem", cwd=in_tmp),
                         f"cannot create {existing}")
    assert (in_tmp / existing).read_text() == "keep me"
    assert sorted(p.name for p in in_tmp.iterdir()) == [existing]


def test_keygen_pem_needs_a_file_name(in_tmp):
    assert_clean_failure(run_zelvar("keygen", "--pem", cwd=in_tmp), "--output")


# ---- rule ids as people type them -------------------------------------------


@pytest.mark.parametrize("typed", ["sec-001", "Sec-001", " SEC-001 "])
def test_statutes_match_rule_ids_case_insensitively(in_tmp, engine, typed):
    proc = run_zelvar("statutes", typed, "--json", cwd=in_tmp)
    assert json.loads(proc.stdout) == engine.get_statutory_mappings("SEC-001") != []
    text = run_zelvar("statutes", typed, cwd=in_tmp).stdout
    assert text.startswith("SEC-001: ")


# ---- the documented ledger session ---------------------------------------------


def readme_session(title: str) -> list[tuple[str, list[str]]]:
    """The commands and outputs of the first console block under `title`."""
    text = documentation()
    section = text[text.index(title):]
    block = section[section.index("```console\n") + len("```console\n"):]
    block = block[:block.index("```")]
    steps: list[tuple[str, list[str]]] = []
    for line in block.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


def test_readme_ledger_session_runs_as_shown_in_a_fresh_folder(in_tmp):
    steps = readme_session("### Ledger, keys and signatures")
    assert steps[0] == ("zelvar ledger count", ["0 pending DAC blocks"])
    bin_dir = str(Path(zelvar_command()[0]).parent)
    env = {**os.environ, "PATH": bin_dir + os.pathsep + os.environ["PATH"]}
    env.pop("NO_COLOR", None)
    hexadecimal = re.compile(r"[0-9a-f]{64,}")
    for command, expected in steps:
        if command.startswith("openssl") and shutil.which("openssl") is None:
            continue
        proc = subprocess.run(["bash", "-c", command], cwd=in_tmp, env=env, capture_output=True,
                              text=True, timeout=120)
        assert proc.returncode == 0, (command, proc.stderr)
        # Keys and fingerprints are new each run; everything else is as shown.
        shown = [hexadecimal.sub("HEX", line) for line in expected]
        assert [hexadecimal.sub("HEX", line) for line in proc.stdout.splitlines()] == shown, \
            command


@pytest.mark.parametrize("action, output", [("count", "0 pending DAC blocks\n"),
                                            ("flush", "0 DAC blocks marked synced\n")])
def test_ledger_in_a_folder_without_a_journal_creates_nothing(in_tmp, action, output):
    proc = run_zelvar("ledger", action, cwd=in_tmp)
    assert (proc.returncode, proc.stdout) == (0, output)
    assert list(in_tmp.iterdir()) == []
