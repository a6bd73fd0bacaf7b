"""Writes the command-line examples (docs/command-line.md) from the commands themselves.

  python tools/readme_examples.py          rewrite the examples in docs/command-line.md
  python tools/readme_examples.py --check  exit 1 when an example differs from its command's output

An example is a fenced block between two marker lines:

    <!-- example: scan examples/agent_project -->
    ```console
    $ zelvar scan examples/agent_project
    ...
    ```
    <!-- /example -->

`example-json` shows a JSON report cut to its first finding and first rule.
Commands run from the repository's root with the `zelvar` beside this
interpreter; times (`in 5.3 ms`, `"duration_ms"`) are compared as numbers
of any value, since they differ from run to run.
"""
from __future__ import annotations

import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PAGE = ROOT / "docs" / "command-line.md"
MARKER = re.compile(r"<!-- (example|example-json): (.+?) -->\n(.*?)<!-- /example -->\n", re.S)
TIMES = re.compile(r"(in |\"duration_ms\": )[0-9.]+")


def _zelvar() -> str:
    beside = Path(sys.executable).parent / "zelvar"
    return str(beside) if beside.exists() else "zelvar"


def output(args: str) -> str:
    env = {k: v for k, v in os.environ.items() if k not in ("GITHUB_ACTIONS", "NO_COLOR", "ZELVAR_DEBUG")}
    env["NO_COLOR"] = "1"
    proc = subprocess.run([_zelvar(), *shlex.split(args)], cwd=ROOT, capture_output=True, text=True,
                          env=env, timeout=300)
    if proc.returncode not in (0, 1):
        raise RuntimeError(f"zelvar {args} exited {proc.returncode}: {proc.stderr}")
    return proc.stdout


def json_excerpt(args: str) -> str:
    """The report with its first finding and its first rule only."""
    document = json.loads(output(args))
    document["findings"] = document["findings"][:1]
    document["rules"] = document["rules"][:1]
    document.pop("roots", None)  # absolute paths of this machine
    items = [f"{json.dumps(key)}: {json.dumps(value, ensure_ascii=False)}" for key, value in document.items()]
    return "{" + ",\n ".join(items) + "}\n"


def block(kind: str, args: str) -> str:
    if kind == "example-json":
        return f"```json\n{json_excerpt(args)}```\n"
    return f"```console\n$ zelvar {args}\n{output(args)}```\n"


def render(readme: str) -> str:
    return MARKER.sub(lambda m: f"<!-- {m[1]}: {m[2]} -->\n{block(m[1], m[2])}<!-- /example -->\n", readme)


def comparable(text: str) -> str:
    return TIMES.sub(r"\g<1>N", text)


def main(argv: list[str]) -> int:
    current = PAGE.read_text(encoding="utf-8")
    wanted = render(current)
    if "--check" in argv:
        if comparable(wanted) != comparable(current):
            sys.stderr.write("docs/command-line.md examples differ from the commands' output; "
                             "run python tools/readme_examples.py\n")
            return 1
        return 0
    PAGE.write_text(wanted, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
