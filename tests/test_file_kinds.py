"""One table of file kinds (src/scan/file_kinds.h): the walk reads exactly
what the pre-commit hook's filter passes, and the README lists the same."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

from scanner_support import make_tree, scan

ROOT = Path(__file__).resolve().parents[1]
RISKY = "os.system(cmd)\n"

# (name, read by default)
NAMES = [
    ("app.py", True), ("APP.PY", True), ("x.Toml", True), ("x.tF", True), ("nb.ipynb", True),
    (".env", True), (".env.local", True), (".env.", True), ("prod.env", True), ("docker.env", True),
    (".envrc", True), ("Dockerfile", True), ("Dockerfile.prod", True), ("api.dockerfile", True),
    ("api.Dockerfile", True), ("Containerfile", True), ("Containerfile.dev", True),
    ("x.\u212at", True),        # KELVIN SIGN lower-cases to "k": an engine extension (kt)
    ("..py", True),             # the extension is what follows the last dot
    # Where tools keep tokens and passwords.
    ("prod.tfvars", True), ("main.hcl", True), ("nginx.conf", True), ("server.pem", True),
    ("tls.key", True), (".npmrc", True), (".yarnrc", True), (".netrc", True), (".pgpass", True),
    (".pypirc", True), (".git-credentials", True), ("npmrc", False), ("x.npmrc", False),
    ("notes.md", False), ("README", False), ("Makefile", False), ("envrc", False),
    (".py", False),             # a leading dot starts a name, not an extension
    ("x.env.bak", False), (".envrc.bak", False), ("dockerfile", False), ("x.Containerfile.txt", False),
    ("x.\u017fh", False),       # LONG S is no "s" to the scan, though Python's (?i) says so
    ("x.doc\u212aerfile", False),  # the extra extensions compare in ASCII case only
]


def hook_filter() -> re.Pattern[str]:
    (hook,) = yaml.safe_load((ROOT / ".pre-commit-hooks.yaml").read_text(encoding="utf-8"))
    return re.compile(hook["files"])


def test_hook_filter_and_readme_are_generated_from_the_table():
    tool = ROOT / "tools" / "file_kinds.py"
    run = subprocess.run([sys.executable, str(tool), "--check"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


def test_the_hook_passes_exactly_the_files_the_walk_reads(tmp_path):
    root = make_tree(tmp_path / "repo", {f"sub/{name}": RISKY for name, _ in NAMES})
    read = {Path(f.file).name for f in scan(root).findings}
    assert read == {name for name, wanted in NAMES if wanted}
    pattern = hook_filter()
    for prefix in ("", "sub/", "a/b.py/"):
        assert {name for name, _ in NAMES if pattern.search(prefix + name)} == read, prefix


def test_a_key_in_an_env_file_reaches_the_hook():
    # The hook's old filter listed source extensions only: .env never reached it.
    assert hook_filter().search("deploy/.env") and hook_filter().search("compose/prod.env")


@pytest.mark.parametrize("name", ["prod.env", ".envrc", "Containerfile", "x.env"])
def test_the_engine_keeps_its_own_extensions(tmp_path, name, monkeypatch):
    import zelvar_core

    make_tree(tmp_path, {name: RISKY, "ok.py": RISKY})
    monkeypatch.chdir(tmp_path)
    report = zelvar_core.ZelvarEngine().scan_directory(str(tmp_path))
    assert report["total_files_scanned"] == 1


def test_readme_lists_the_engines_own_extensions():
    # The engine's list, written in the README's section on its scans, is the
    # table's too, not a copy that could drift from it.
    from zelvar import _native

    from cli_support import documentation

    readme = " ".join(documentation().split())
    listed = re.search(r"read files with these extensions \(any letter case\): ([^;]+);", readme)
    assert listed is not None
    assert listed.group(1).split(", ") == _native.file_kinds()["engine_extensions"]
