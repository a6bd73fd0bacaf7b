"""The C++ sources keep their layering (tools/check_layers.py): includes point
down the folder table and only the boundary folders include Python.h."""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
TOOL = ROOT / "tools" / "check_layers.py"

sys.path.insert(0, str(TOOL.parent))
try:
    import check_layers  # noqa: E402
finally:
    sys.path.remove(str(TOOL.parent))  # the other tools stay out of the suite's imports


def test_the_sources_keep_their_layers():
    run = subprocess.run([sys.executable, str(TOOL)], capture_output=True, text=True)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


def test_a_missing_source_folder_exits_2(tmp_path):
    run = subprocess.run([sys.executable, str(TOOL), str(tmp_path / "absent")],
                         capture_output=True, text=True)
    assert run.returncode == 2 and "no such source folder" in run.stderr


@pytest.mark.parametrize("files, complaint", [
    # The fault this check was written for: rules/ reaching up into scanner/.
    ({"rules/rule_confirmation.h": '#include "scanner/rule_matcher.h"', "scanner/rule_matcher.h": ""},
     "rules/rule_confirmation.h:1: rules/ includes scanner/rule_matcher.h"),
    ({"scanner/rule_scan.h": '#include "rules/rule_matcher.h"', "rules/rule_matcher.h": ""}, None),
    # Siblings of one rank stay apart.
    ({"governance/a.h": '#include "ledger/b.h"', "ledger/b.h": ""}, "governance/ includes ledger/b.h"),
    # The engine library's part of async_engine is core code.
    ({"async_engine/core/pool.h": '#include "async_engine/bridge.h"', "async_engine/bridge.h": ""},
     "async_engine/core/ includes async_engine/bridge.h"),
    ({"async_engine/bridge.h": '#include "async_engine/core/pool.h"', "async_engine/core/pool.h": ""}, None),
    # A bare name is the file beside the includer.
    ({"common/a.cpp": '#include "a.h"', "common/a.h": ""}, None),
    ({"common/a.h": "#include <Python.h>"}, "common/a.h:1: includes Python.h"),
    ({"async_engine/core/a.h": "  #  include <Python.h>"}, "async_engine/core/a.h:1: includes Python.h"),
    ({"py/ref.h": "#include <Python.h>", "lib/m.cpp": '#include "py/ref.h"'}, None),
    ({"newfolder/a.h": ""}, "folder newfolder/ is not in the layer table"),
    # Headers that are not the project's (system, generated) are not ranked.
    ({"scan/a.cpp": '#include "builtin_pattern_db.h"\n#include <hs/hs.h>'}, None),
])
def test_includes_against_the_table(tmp_path, files, complaint):
    for rel, text in files.items():
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text + "\n")
    problems = check_layers.check(tmp_path)
    if complaint is None:
        assert problems == []
    else:
        assert len(problems) == 1 and complaint in problems[0], problems
