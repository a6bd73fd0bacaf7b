"""`--format json`: the scan as a JSON document, schema version 1 (the
README documents every key)."""

from __future__ import annotations

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

from zelvar.formats.report import Report, has_commits

SCHEMA_VERSION = 1


def _file_bytes(raw: bytes) -> str:
    import base64

    return base64.b64encode(raw).decode("ascii")


def _with_bytes(file: str, raw_paths: dict[str, bytes]) -> dict[str, Any]:
    """{"file": ...}, and the path's exact bytes in base64 (`file_bytes`)
    when it is not valid UTF-8: `file` then shows each such byte as \\xNN."""
    raw = raw_paths.get(file)
    return {"file": file} if raw is None else {"file": file, "file_bytes": _file_bytes(raw)}


def _finding(finding: Any, state: str | None, show_secrets: bool = False,
             raw_paths: dict[str, bytes] | None = None) -> dict[str, Any]:
    from zelvar.shown_text import finding_content

    item = {**_with_bytes(finding.file, raw_paths or {}), "line": finding.line,
            "rule_ids": list(finding.rule_ids), "category": finding.category,
            "severity": finding.severity, "confidence": finding.confidence, "message": finding.message,
            "references": list(finding.references),
            "line_content": finding_content(finding, show_secrets),
            "fingerprint": finding.fingerprint, "suppressed": bool(finding.suppressed)}
    commit = getattr(finding, "commit", None)
    if commit is not None:
        item["commit"] = commit.to_json()
    if state is not None:
        item["baseline_state"] = state
    return item


def _rule(rule: Any) -> dict[str, Any]:
    return {"id": rule.id, "name": rule.name, "category": rule.category,
            "severity": rule.severity, "references": list(rule.references),
            "source": rule.source, "help": rule.help or ""}


def document(report: Report, *, findings: bool = True) -> dict[str, Any]:
    whole = {
        "schema_version": SCHEMA_VERSION,
        "tool": {"name": "zelvar", "version": report.version},
        "summary": {"files_scanned": report.files_scanned,
                    "lines_scanned": report.lines_scanned,
                    "findings": report.active_count,
                    "suppressed": report.suppressed,
                    "baselined": report.baselined,
                    "skipped_files": len(report.skipped),
                    "duration_ms": round(float(report.duration_ms), 3)},
        "findings": ([_finding(f, report.state(i), report.show_secrets, report.raw_paths)
                      for i, f in enumerate(report.findings)]
                     if findings else []),
        "skipped": [{**_with_bytes(s.file, report.raw_paths), "reason": s.reason}
                    for s in report.skipped],
        "rules": [_rule(rule) for rule in report.rules],
    }
    if report.roots:  # what `zelvar report --input` may read context lines from
        whole["roots"] = list(report.roots)
    return whole


def text(report: Report) -> str:
    """The document as JSON text, one finding per line, ending with a
    newline as a text file does."""
    return "".join(pieces(report))


def pieces(report: Report) -> list[str]:
    """The text of `text` in pieces, to be written one after the other. Each finding's line
    is written in pieces from its fields, and the part that the findings of
    one rule set share (ids, category, severity, message, references) is
    encoded once: building and encoding a dict per finding took 0.55 s for
    40,000 findings, ten times the scan (bench/bench_cli.py)."""
    from zelvar import _native
    from zelvar.finding_rows import native_or_records
    from zelvar.formats.json_text import Items, encode, encode_int, encode_text, layered_pieces, separator
    from zelvar.shown_text import native_shown

    whole = document(report, findings=False)
    lead = separator(1)
    # Written natively (the same text, a fifth of the time for 40,000), unless
    # a record holds a field of another kind, which the loop below writes.
    shown = native_shown(report.show_secrets)
    # Paths that are not UTF-8 (rare) carry their bytes: written below.
    written = (None if report.raw_paths or has_commits(report.findings) else
               _native.json_findings(native_or_records(report.findings), report.states, lead, shown))
    if written is not None:
        whole["findings"] = Items(written)
        return layered_pieces(whole, depth=2)
    shared: dict[tuple[object, ...], str] = {}
    files: dict[str, str] = {}
    items = Items()
    add = items.extend
    lead += '{"file": '
    states = report.states
    is_secret, shown_line, _ = shown
    for i, f in enumerate(report.findings):
        key = (f.category, f.severity, f.confidence, f.message, len(f.rule_ids), *f.rule_ids,
               *f.references)
        middle = shared.get(key)
        if middle is None:
            middle = shared[key] = (
                f', "rule_ids": {encode(list(f.rule_ids))}, "category": {encode(f.category)}, '
                f'"severity": {encode(f.severity)}, "confidence": {encode(f.confidence)}, '
                f'"message": {encode(f.message)}, '
                f'"references": {encode(list(f.references))}, "line_content": ')
        file = files.get(f.file)
        if file is None:
            raw = report.raw_paths.get(f.file)
            bytes_part = "" if raw is None else f', "file_bytes": {encode_text(_file_bytes(raw))}'
            file = files[f.file] = encode_text(f.file) + bytes_part + ', "line": '
        state = None if states is None else states[i]
        rules = getattr(f, "rules", None)
        content = shown_line(f.line_content, is_secret(f.category, rules), rules)
        commit = getattr(f, "commit", None)
        add((lead, file, encode_int(f.line), middle, encode_text(content),
             ', "fingerprint": ', encode_text(f.fingerprint),
             "" if commit is None else f', "commit": {encode(commit.to_json())}',
             ', "suppressed": true' if f.suppressed else ', "suppressed": false',
             "}" if state is None else f', "baseline_state": {encode_text(state)}}}'))
    whole["findings"] = items  # in its place: the document's keys keep their order
    return layered_pieces(whole, depth=2)
