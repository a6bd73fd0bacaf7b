"""Helpers for the scanner tests: trees from dicts and rule files from rows."""

from __future__ import annotations

from pathlib import Path

import zelvar


def make_tree(root: Path, files: dict[str, str | bytes]) -> Path:
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
    return root


def rule_file(*rules: str, namespace: str = "acme") -> str:
    """A rule file whose rules are the given YAML fragments (indented
    mapping bodies without the leading "- ")."""
    body = "".join("  - " + rule.strip().replace("\n", "\n    ") + "\n" for rule in rules)
    return f"namespace: {namespace}\nversion: 1.0\nrules:\n{body}"


def scan(root: Path, rules_dir: Path | None = None, **options: object) -> zelvar.ScanResult:
    ruleset = zelvar.RuleSet.load([rules_dir] if rules_dir else [], packs=False, cache_dir=False)
    return zelvar.Scanner(ruleset, **options).scan(str(root))  # type: ignore[arg-type]


def hits(result: zelvar.ScanResult) -> set[tuple[str, int, tuple[str, ...]]]:
    return {(f.file, f.line, tuple(f.rule_ids)) for f in result.findings}
