"""Loading a governance tree: 1,000 rule files of 50 rules each.

Ours: ZelvarEngine.load_rules_from_dir. Peer: the same walk in Python with
each file read by PyYAML's libyaml-backed CSafeLoader and its rule ids
collected, which is what a pure-Python loader of these files would do.
"""
from __future__ import annotations

import os
import pathlib
import sys

import yaml

sys.path.insert(0, os.path.dirname(__file__))
from harness import Table  # noqa: E402

import zelvar_core  # noqa: E402

FILES = 1000
RULES_PER_FILE = 50
DATA = pathlib.Path(__file__).parent / "data" / "governance"


def rule_text(f: int, r: int) -> str:
    return (
        f"  - id: D{f:04d}-{r:03d}\n"
        f"    name: Rule {r} of domain {f}\n"
        f"    category: agent-safety\n"
        f"    description: >-\n"
        f"      Blocks agent tool calls that cross the privilege boundary\n"
        f"      set for domain {f}, rule {r}.\n"
        f"    severity: {('low', 'medium', 'high', 'critical')[r % 4]}\n"
        f"    runtime_pattern: '(?i)\\b(sudo|rm\\s+-rf|drop\\s+table)\\b.{{0,{r}}}'\n"
        f"    primitives:\n"
        f"      action: execute\n"
        f"      object: shell\n"
        f"      context: production\n"
        f"      authority: human-approval\n"
        f"      flow: outbound\n"
    )


def build_tree() -> pathlib.Path:
    marker = DATA / f".complete-{FILES}x{RULES_PER_FILE}"
    if marker.exists():
        return DATA
    for f in range(FILES):
        folder = DATA / f"domain{f % 20:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        body = "".join(rule_text(f, r) for r in range(RULES_PER_FILE))
        (folder / f"rules{f:04d}.zelvar").write_text(f"namespace: domain{f}\nversion: 1.0\nrules:\n{body}")
    marker.touch()
    return DATA


def pyyaml_load(root: pathlib.Path) -> set[str]:
    ids: set[str] = set()
    for folder, _, names in os.walk(root, followlinks=True):
        for name in names:
            if not name.endswith(".zelvar") or name == ".zelvar":
                continue
            with open(os.path.join(folder, name), "rb") as fh:
                doc = yaml.load(fh, Loader=yaml.CSafeLoader)
            ids.update(str(rule["id"]) for rule in doc["rules"])
    return ids


def main() -> None:
    root = build_tree()
    os.chdir(root.parent)  # the engine reads its mitigation file from the cwd
    engine = zelvar_core.ZelvarEngine()
    ours = engine.load_rules_from_dir(str(root))
    peer = pyyaml_load(root)
    assert ours["total_rules_loaded"] == len(peer) == FILES * RULES_PER_FILE
    assert set(ours["rule_ids"]) == peer
    size = sum(p.stat().st_size for p in root.rglob("*.zelvar"))
    table = Table(f"governance tree: {FILES} files x {RULES_PER_FILE} rules, {size / 1e6:.1f} MB",
                  "PyYAML CSafeLoader")
    table.compare("load_rules_from_dir", lambda: engine.load_rules_from_dir(str(root)),
                  lambda: pyyaml_load(root), repeat=3)


if __name__ == "__main__":
    main()
