"""Which files the product's scanner reads, and what it says about those it
cannot read."""

from __future__ import annotations

import json
import os
import random
import shutil
import subprocess

import pytest

import zelvar
from zelvar import _native
from cli_support import run_zelvar
from scanner_support import make_tree, rule_file, scan

RISKY = "os.system(cmd)\n"


def scanned_files(root, **options):
    result = scan(root, **options)
    return {os.path.relpath(f.file, str(root)) for f in result.findings}


@pytest.mark.parametrize("path, scanned", [
    # Names that merely contain an excluded name are scanned.
    (".github/workflows/ci.yml", True),
    ("targets/job.py", True),
    ("retarget.py", True),
    ("src/target_practice.py", True),
    ("node_modules_docs/a.js", True),
    # Whole components below the root are not.
    (".git/hooks/pre-commit.sh", False),
    ("node_modules/pkg/index.js", False),
    ("src/__pycache__/m.py", False),
    ("rust/target/debug/build.rs", False),
    (".hg/x.py", False), (".svn/x.py", False), (".zelvar/x.py", False),
    ("venv/lib/site.py", False),  # holds pyvenv.cfg
    ("env2/lib/site.py", True),  # the same without pyvenv.cfg
    # Default kinds: the engine's extensions and where secrets live.
    (".env", True), (".env.local", True), ("conf/app.toml", True), ("setup.cfg", True),
    ("app.ini", True), ("app.properties", True), ("nb.ipynb", True), ("Dockerfile", True),
    ("main.tf", True), ("App.PY", True),
    ("README.md", False), ("notes.txt", False), ("image.png", False),
])
def test_selection_below_a_root(tmp_path, path, scanned):
    root = tmp_path / "repo"
    make_tree(root, {path: RISKY, "venv/pyvenv.cfg": "home = /usr\n"})
    assert (path in scanned_files(root)) == scanned


def test_a_root_under_a_folder_named_like_an_exclusion_is_scanned(tmp_path):
    for parent in ("target_co", "target", "node_modules"):
        root = make_tree(tmp_path / parent / "repo", {"agent.py": RISKY})
        result = scan(root)
        assert result.files_scanned == 1 and len(result.findings) == 1, parent


def test_a_file_named_as_root_is_scanned_whatever_its_kind(tmp_path):
    make_tree(tmp_path, {"notes.md": RISKY, ".git/config": RISKY})
    for name in ("notes.md", ".git/config"):
        result = scan(tmp_path / name)
        assert [f.file for f in result.findings] == [str(tmp_path / name)]


@pytest.mark.parametrize("options, expected", [
    ({}, {"a.py", "docs/b.py", "vendor/c.py", "docs/deep/docs/d.py"}),
    ({"exclude": ["vendor/"]}, {"a.py", "docs/b.py", "docs/deep/docs/d.py"}),
    ({"exclude": ["*.py"]}, set()),
    ({"exclude": ["docs/*.py", "/vendor"]}, {"a.py", "docs/deep/docs/d.py"}),
    ({"include": ["docs/**"]}, {"docs/b.py", "docs/readme.md", "docs/deep/docs/d.py"}),
    ({"include": ["*.md"]}, {"docs/readme.md"}),
    # An include naming a folder takes everything under it, at any depth
    # without a "/", anchored with one.
    ({"include": ["docs/"]}, {"docs/b.py", "docs/readme.md", "docs/deep/docs/d.py"}),
    ({"include": ["docs"]}, {"docs/b.py", "docs/readme.md", "docs/deep/docs/d.py"}),
    ({"include": ["/docs/deep"]}, {"docs/deep/docs/d.py"}),
    ({"include": ["deep/docs"]}, set()),  # anchored: deep/ is not at the root
    ({"extensions": ["md"]}, {"docs/readme.md"}),
    ({"extensions": [".PY", "md"]}, {"a.py", "docs/b.py", "vendor/c.py", "docs/readme.md",
                                     "docs/deep/docs/d.py"}),
])
def test_include_exclude_and_kinds(tmp_path, options, expected):
    root = make_tree(tmp_path / "repo", {"a.py": RISKY, "docs/b.py": RISKY, "vendor/c.py": RISKY,
                                         "docs/readme.md": RISKY, "docs/deep/docs/d.py": RISKY})
    assert scanned_files(root, **options) == expected


# Include, exclude and rule path globs on awkward paths: anchored and not,
# folders only, "**", classes, escapes, NUL bytes, empty components. The
# matcher turns most paths down by their last name before the general match;
# this table pins what the general match decides.
GLOB_PATHS = [
    'a.py', 'src/a.py', 'src', 'mcp.json', 'x/mcp.json', 'x/y/my-mcp-config.json', '.vscode/settings.json',
    'p/.vscode/settings.json', 'p/.cursor/m.json', '.cursor/a/b.json', 'a/b', 'a/x/y/b', 'a/b/c', '/a',
    '/a/b', 'a/b/', '', 'x]', '[abc', 'x[a-', 'b.json]', '].json', 'docs/r.md', 'docs/sub/r.md',
    'tests/cassettes/t/x.yaml', 'a*b', 'a\\*b', 'ab', 'a\x00b', 'a\x00c', '.hidden', 'build/x', 'bx/c/d',
    'b/c', 'c', 'a//b', 'x/src', 'x/src/y', 'src/', 'docs//r.md', 'p/mcp.json/q',
]
GLOB_GRID = [  # (glob, whether it matches each of GLOB_PATHS or a folder above it)
    ('*.py', "11000000000000000000000000000000000000000"),
    ('**/mcp.json', "00011000000000000000000000000000000000001"),
    ('**/*mcp*.json', "00011100000000000000000000000000000000001"),
    ('.vscode/settings.json', "00000010000000000000000000000000000000000"),
    ('**/.cursor/*.json', "00000000100000000000000000000000000000000"),
    ('src/', "01000000000000000000000000000000000001100"),
    ('src/**', "01100000000000000000000000000000000000100"),
    ('/a', "00000000001111110000000000001100000100000"),
    ('a/**/b', "00000000001110110000000000000000000100000"),
    ('**', "11111111111111111111111111111111111111111"),
    ('/**', "11111111111111111111111111111111111111111"),  # anchored: still everything below the root
    ('**/', "01001111111111110000001110000001110111111"),
    ('*', "11111111111111110111111111111111111111111"),
    ('?', "00001101111111110000000010001101111111001"),
    ('[ab]*', "11000000011111110000100001111101110100000"),
    ('[!a]x', "00000000000000000000000000000000100000000"),
    ('a\\*b', "00000000000000000000000001000000000000000"),
    ('[abc', "00000000000000000010000000000000000000000"),
    ('x[a-', "00000000000000000000000000000000000000000"),
    ('*]', "00000000000000000100100000000000000000000"),
    ('[].json]', "00000000000000000000000000000000000000000"),
    ('docs/*.md', "00000000000000000000001000000000000000010"),
    ('**/test_*', "00000000000000000000000000000000000000000"),
    ('a/b/', "00000000000010010000000000000000000000000"),
    ('tests/cassettes/**/*.yaml', "00000000000000000000000010000000000000000"),
    ('!x', "00000000000000000000000000000000000000000"),
    ('a\x00b', "00000000011111110000000000001100000100000"),
    ('*.json', "00011111110000000000010000000000000000001"),
    ('a]', "00000000000000000000000000000000000000000"),
    ('\\[x]', "00000000000000000000000000000000000000000"),
    ('.*', "00000011110000000000000000000010000000000"),
    ('build', "00000000000000000000000000000001000000000"),
    ('b*/c', "00000000000000000000000000000000110000000"),
]


@pytest.mark.parametrize("glob, expected", GLOB_GRID)
def test_glob_table(glob, expected):
    assert "".join("1" if _native.path_matches([glob], p) else "0" for p in GLOB_PATHS) == expected


# One glob of 210,000 "**/" parts, where each kind of glob is written: the
# matcher recursed once per part and overflowed a worker's stack (SIGSEGV).
DEEP_GLOB = "**/" * 210_000 + "skip.py"


@pytest.mark.parametrize("where, files, args", [
    (".zelvarignore", {".zelvarignore": DEEP_GLOB + "\n"}, []),
    (".ignore", {".ignore": "# generated\n" + DEEP_GLOB + "\n"}, []),
    (".gitignore", {".gitignore": DEEP_GLOB + "\n", ".git/HEAD": "ref: refs/heads/main\n"}, []),
    ("exclude", {"zelvar.toml": f'exclude = ["{DEEP_GLOB}"]\n'}, []),
    ("rule paths", {"rules/deep.zelvar": rule_file(
        "id: DEEP-1\nname: n\nseverity: high\nruntime_pattern: sauce\n"
        f"paths: {{exclude: ['{DEEP_GLOB}']}}")}, ["--rules", "rules"]),
])
def test_a_glob_of_210000_double_star_parts_is_matched_without_a_crash(tmp_path, where, files, args):
    root = make_tree(tmp_path / "repo", {"keep.py": "sauce\n" + RISKY, "a/b/skip.py": "sauce\n" + RISKY,
                                         **files})
    proc = run_zelvar("scan", "--format", "json", *args, ".", cwd=root)
    assert proc.returncode == 1, (where, proc.returncode, proc.stderr[-2000:])
    found = {(f["file"], rule) for f in json.loads(proc.stdout)["findings"] for rule in f["rule_ids"]}
    if where == "rule paths":  # the file is scanned, the rule does not apply to it
        assert ("a/b/skip.py", "SEC-007") in found and ("a/b/skip.py", "DEEP-1") not in found
        assert ("keep.py", "DEEP-1") in found
    else:
        assert {f for f, _ in found} == {"keep.py"}


GIT = shutil.which("git")


def git(root, *args):
    subprocess.run(["git", *args], cwd=root, check=True, capture_output=True)


IGNORE_TREE = {
    "keep.py": RISKY, "build/out.py": RISKY, "logs/app.py": RISKY, "logs/keep_me.py": RISKY,
    "src/gen_a.py": RISKY, "src/deep/gen_b.py": RISKY, "src/deep/real.py": RISKY,
    "docs/x.py": RISKY, "only_here.py": RISKY, "sub/only_here.py": RISKY,
    "a/b/c/d.py": RISKY, "tmp file.py": RISKY, "local/notes.py": RISKY,
}
GITIGNORE = {
    ".gitignore": "build/\nlogs/*\n!logs/keep_me.py\n# a comment\ngen_*.py\n/only_here.py\n"
                  "a/**/d.py\ntmp\\ file.py\n",
    "src/deep/.gitignore": "real.py\n",
    ".ignore": "docs\n",
}


@pytest.mark.skipif(GIT is None, reason="needs git")
def test_gitignore_semantics_agree_with_git(tmp_path):
    root = make_tree(tmp_path / "repo", {**IGNORE_TREE, **GITIGNORE})
    git(root, "init", "-q")
    (root / ".git" / "info").mkdir(exist_ok=True)
    (root / ".git" / "info" / "exclude").write_text("local/\n")
    candidates = sorted(IGNORE_TREE)
    oracle = subprocess.run(["git", "check-ignore", "--no-index", *candidates], cwd=root,
                            capture_output=True, text=True).stdout.split("\n")
    git_ignored = {line for line in oracle if line} | {"docs/x.py"}  # .ignore is ours and ripgrep's
    assert scanned_files(root) == set(candidates) - git_ignored
    assert git_ignored >= {"build/out.py", "logs/app.py", "src/gen_a.py", "only_here.py",
                           "local/notes.py"}
    assert scanned_files(root, use_ignore_files=False) == set(candidates)


def build_ignored_tree(root, seed=5):
    """A random tree with ignore files at many levels: patterns anchored to
    their own folder, folder-only ones, "**" and re-inclusions, so that every
    file's fate depends on the chain of folders above it."""
    rng = random.Random(seed)
    dirs = [""]
    for i in range(80):
        parent = rng.choice(dirs)
        dirs.append(f"{parent}/{rng.choice(['src', 'gen', 'build', 'lib', 'd'])}{i}".lstrip("/"))
    files = {}
    for i in range(700):
        name = f"f{i}{rng.choice(['.py', '.py', '.js', '.gen.py', '.log.py'])}"
        files[f"{rng.choice(dirs)}/{name}".lstrip("/")] = RISKY * rng.randint(1, 3)
    patterns = ["*.gen.py", "build*/", "!f5*.gen.py", "/f1*.py", "gen*/**/f2*.py", "*.log.py",
                "!f3*.log.py", "lib*/", "d*/f4*", "src*/*.js", "!f6*"]
    for d in rng.sample(dirs, 30):
        files[f"{d}/.gitignore".lstrip("/")] = "\n".join(rng.sample(patterns, 3)) + "\n"
    return make_tree(root, files), sorted(k for k in files if not k.endswith(".gitignore"))


@pytest.mark.skipif(GIT is None, reason="needs git")
def test_nested_ignore_files_agree_with_git_for_one_worker_or_many(tmp_path, monkeypatch):
    root, candidates = build_ignored_tree(tmp_path / "repo")
    git(root, "init", "-q")
    oracle = subprocess.run(["git", "check-ignore", "--no-index", *candidates], cwd=root,
                            capture_output=True, text=True).stdout.split("\n")
    ignored = {line for line in oracle if line}
    assert 100 < len(ignored) < len(candidates) - 100  # the tree tests something both ways

    def everything(**options):
        result = scan(root, **options)
        return ([(f.file, f.line, f.rule_ids, f.fingerprint) for f in result.findings],
                result.files_scanned, result.lines_scanned, result.skipped)

    serial = everything(threads=1)
    assert {os.path.relpath(f, str(root)) for f, *_ in serial[0]} == set(candidates) - ignored
    for threads in (2, 8, 8):  # repeated: a different interleaving each time
        assert everything(threads=threads) == serial
    monkeypatch.setenv("ZELVAR_SCAN_THREADS", "3")
    assert everything() == serial


def test_gitignore_applies_only_inside_a_git_work_tree(tmp_path):
    root = make_tree(tmp_path / "plain", {**IGNORE_TREE, **GITIGNORE})
    scanned = scanned_files(root)
    assert "build/out.py" in scanned and "docs/x.py" not in scanned  # .ignore applies anywhere
    make_tree(root, {".zelvarignore": "!docs\nkeep.py\n"})
    scanned = scanned_files(root)
    assert "docs/x.py" in scanned and "keep.py" not in scanned  # .zelvarignore outranks .ignore


@pytest.mark.skipif(GIT is None, reason="needs git")
def test_a_gitignore_above_the_scanned_folder_applies(tmp_path):
    repo = make_tree(tmp_path / "repo", {".gitignore": "secret_dir/\n*.gen.py\n",
                                         "app/secret_dir/a.py": RISKY, "app/x.gen.py": RISKY,
                                         "app/ok.py": RISKY})
    git(repo, "init", "-q")
    assert scanned_files(repo / "app") == {"ok.py"}


def test_files_that_cannot_be_scanned_are_listed(tmp_path):
    root = make_tree(tmp_path / "repo", {
        "big.py": "x = 1\n" * 5000, "binary.py": b"\x00\x01\xff\xfe" * 10,
        "latin1.py": b"# caf\xe9\nos.system(cmd)\n", "ok.py": RISKY, "empty.py": ""})
    result = scan(root, max_file_bytes=10_000)
    assert sorted((os.path.basename(s.file), s.reason) for s in result.skipped) == [
        ("big.py", "too large"), ("binary.py", "not UTF-8")]
    assert result.files_scanned == 3
    assert [os.path.basename(p) for p in result.replaced] == ["latin1.py"]
    found = {(os.path.basename(f.file), f.line, f.line_content) for f in result.findings}
    assert found == {("latin1.py", 2, "os.system(cmd)"), ("ok.py", 1, "os.system(cmd)")}
    missing = zelvar.Scanner(zelvar.RuleSet.load(packs=False, cache_dir=False)).scan(
        [str(root / "ok.py"), str(tmp_path / "gone")])
    assert [(s.file, s.reason) for s in missing.skipped] == [(str(tmp_path / "gone"), "not found")]


@pytest.mark.parametrize("root, rel, shown", [
    (".", "a/b.py", "a/b.py"), ("./", "a/b.py", "a/b.py"), ("./src", "b.py", "src/b.py"),
    ("src/", "b.py", "src/b.py"), ("/", "etc/x.py", "/etc/x.py"), ("a.py", "", "a.py"),
    ("./a.py", "", "a.py"),
])
def test_finding_paths_join_the_root_as_given(root, rel, shown):
    from zelvar.scanner import display_path

    assert display_path(root, rel) == shown


def test_fingerprints_ignore_line_moves_and_keep_equal_lines_apart(tmp_path):
    rules = make_tree(tmp_path / "rules", {"a.zelvar": rule_file(
        "id: P-1\nname: p\nseverity: low\nruntime_pattern: sauce")})
    root = make_tree(tmp_path / "repo", {"a.py": "sauce\nsauce\n"})
    before = [f.fingerprint for f in scan(root, rules).findings]
    (root / "a.py").write_text("\n\n# moved\nsauce\nsauce\n")
    after = [f.fingerprint for f in scan(root, rules).findings]
    assert before == after and len(set(before)) == 2
    (root / "other.py").write_text("sauce\n")
    assert scan(root, rules).findings[-1].fingerprint not in before


def test_files_read_side_by_side_keep_their_own_content(tmp_path):
    # Each file ends with its own risky line after filler of its own size,
    # some larger than a read chunk: a buffer shared by two files read at
    # once would show another file's line or number.
    files = {}
    for i in range(48):
        filler = f"value_{i} = {i}\n" * (40 + (i % 7) * 30_000)
        files[f"d{i % 5}/f{i}.py"] = filler + f"os.system(cmd_{i})\n"
    root = make_tree(tmp_path / "repo", files)
    expected = {(f"f{i}.py", files[f"d{i % 5}/f{i}.py"].count("\n"), f"os.system(cmd_{i})")
                for i in range(48)}
    # The last two: a limit too large to reserve memory for, so each file
    # is read into a buffer of its own as before.
    for threads, limit in [(1, None), (2, None), (8, None), (8, 2**62), (3, 2**40)]:
        options = {"threads": threads} if limit is None else {"threads": threads, "max_file_bytes": limit}
        result = scan(root, **options)
        found = {(os.path.basename(f.file), f.line, f.line_content) for f in result.findings}
        assert found == expected, (threads, limit)
        assert not result.skipped


@pytest.mark.parametrize("content, lines", [
    (b"x", 1), (b"x\n", 1), (b"\n", 1), (b"\n\n\n", 3), (b"a\nb", 2), (b"a\r\nb\r\n", 2),
    (b"caf\xc3\xa9\nb", 2), (b"caf\xe9\n", 1), (b"caf\xe9", 1),
    # Longer than the counting blocks (8,160 bytes), a non-ASCII byte last.
    (b"y = 1\n" * 3000 + b"\xc3\xa9", 3001), (b"y = 1\n" * 3000, 3000),
])
def test_lines_are_counted_in_every_kind_of_text(tmp_path, content, lines):
    root = make_tree(tmp_path / "repo", {"a.py": content})
    result = scan(root)
    assert (result.files_scanned, result.lines_scanned) == (1, lines)
