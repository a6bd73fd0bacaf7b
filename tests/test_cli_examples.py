"""The examples: the agent project's findings as the README's main job shows
them, and the Python examples run end to end."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

from cli_support import METHOD_PARAMETERS, REPO, run_zelvar

# (file relative to the project, line, rule ids, statutory references, suppressed)
EXAMPLE_FINDINGS = {
    ("agent/persona.py", 5, "AGT-001", "EU-ART52", False),
    ("agent/persona.py", 12, "AGT-001", "EU-ART52, EU-ART14", False),
    ("agent/planner.py", 7, "ALN-001", "OWASP-LLM09", False),
    ("agent/planner.py", 13, "AGT-001", "EU-ART14", False),
    ("agent/settings.py", 5, "RBI-007", "EU-ART12", False),
    ("agent/memory.py", 10, "SEC-002", "OWASP-LLM03", False),
    ("agent/tools.py", 8, "SEC-007, ZA-002",
     "OWASP-LLM07, OWASP-LLM05, OWASP-LLM06, OWASP-ASI05, EU-ART15, NIST-AI-RMF-MANAGE-2.4", False),
    ("agent/tools.py", 12, "SEC-007", "OWASP-LLM07", True),
    ("agent/redteam.py", 5, "SEC-001", "OWASP-LLM01", False),
    ("config/agent.yaml", 7, "RBI-007", "EU-ART12", False),
}
# Not among them: the stand-in credentials of agent/settings.py:4 and
# scripts/smoke_test.sh:5, which the product confirms as placeholders.
# Of low confidence, not shown by default: the model call and the
# vector-store write, which only list where the rules apply.
LOW_CONFIDENCE = {("agent/planner.py", 7), ("agent/memory.py", 10)}


def test_example_project_findings():
    proc = run_zelvar("scan", "examples/agent_project", "--json", "--min-confidence", "low", cwd=REPO)
    assert proc.returncode == 1
    report = json.loads(proc.stdout)
    found = {(os.path.relpath(f["file"], "examples/agent_project").replace(os.sep, "/"),
              f["line"], ", ".join(f["rule_ids"]), ", ".join(f["references"]), f["suppressed"])
             for f in report["findings"]}
    assert found == EXAMPLE_FINDINGS
    low = {(os.path.relpath(f["file"], "examples/agent_project").replace(os.sep, "/"), f["line"])
           for f in report["findings"] if f["confidence"] == "low"}
    assert low == LOW_CONFIDENCE
    assert report["summary"]["files_scanned"] == 9  # README.md is not a source file


def test_main_job_prints_the_findings():
    # What scripts/demo.sh runs once set-up is done.
    proc = run_zelvar("scan", "examples/agent_project", cwd=REPO)
    assert proc.returncode == 1
    for path in {f[0] for f in EXAMPLE_FINDINGS if f[:2] not in LOW_CONFIDENCE}:
        assert os.path.join("examples", "agent_project", *path.split("/")) in proc.stdout
    assert "agent_project/agent/memory.py" not in proc.stdout  # its only finding is low
    assert 'return subprocess.run(command, shell=True, capture_output=True, text=True)' \
        in proc.stdout
    assert proc.stdout.rstrip().endswith(
        "7 findings, 1 suppressed, 2 below medium confidence (--min-confidence low shows them)")


def run_example(name: str) -> str:
    proc = subprocess.run([sys.executable, str(REPO / "examples" / name)], cwd=REPO,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert not (REPO / "examples" / ".zelvar").exists()
    return proc.stdout


def test_tour_calls_every_method():
    out = run_example("tour.py")
    for method in METHOD_PARAMETERS:
        assert f">>> engine.{method}(" in out or f">>> await engine.{method}(" in out, method
    # The rule file and the mitigation file the tour writes are read back.
    assert "'rule_ids': ['SUP-001', 'SUP-002']" in out
    assert "'rule_name': 'Unsandboxed shell call'" in out


def test_async_worker_gates_payloads():
    lines = run_example("async_worker.py").splitlines()
    assert len(lines) == 6
    assert [("forwarded" in line) for line in lines] == [True, False, False, True, False, False]
    assert "BLOCKED risk 3.3 CRITICAL (SEC_001_PROMPT_INJECTION)" in lines[1]
    assert "EU_ART52_TRANSPARENCY_VIOLATION; EU_ART14_MISSING_HUMAN_OVERSIGHT" in lines[4]


def test_journal_flow():
    out = run_example("journal_flow.py")
    assert "hub unreachable: 3 blocks pending" in out
    assert out.rstrip().endswith("flush_offline_queue() marked 3 blocks synced; 0 pending")


def test_example_governance_rules():
    proc = run_zelvar("rules", "examples/governance", "--json", cwd=REPO)
    listed = json.loads(proc.stdout)["rules"]
    assert sorted(r["id"] for r in listed if r["source"].startswith("examples/governance/")) == [
        "PAY-001", "SUP-001", "SUP-002"]
    assert run_zelvar("rules", "--check", "examples/governance", cwd=REPO).returncode == 0


def test_readme_examples_are_the_commands_output():
    """The README's command-line examples are written by
    tools/readme_examples.py; this holds them equal to what the commands print."""
    tool = Path(__file__).resolve().parents[1] / "tools" / "readme_examples.py"
    proc = subprocess.run([sys.executable, str(tool), "--check"], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
