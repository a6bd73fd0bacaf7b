"""The HTML report as a browser renders it: headless Chromium loads the page
from disk and the tests read its DOM over the DevTools protocol.

Set ZELVAR_REPORT_SCREENSHOT=docs/report.png to refresh the README's picture.
"""

from __future__ import annotations

import base64
import functools
import http.server
import json
import os
import threading
from collections import Counter
from pathlib import Path

import pytest

from browser_support import Browser, find_chromium
from cli_support import EXAMPLE_PROJECT, REPO, run_zelvar
from report_pages import document, finding

CHROMIUM = find_chromium()
pytestmark = pytest.mark.skipif(CHROMIUM is None,
                                reason="chromium is not installed (scripts/test.sh installs it)")

# Read from the rendered page, not from the markup the tests wrote.
STATUTE_COUNTS = """[...document.querySelectorAll('tr[data-statute]')].map(
    row => [row.dataset.statute, Number(row.cells[row.cells.length - 1].textContent)])"""
SHOWN_FINDINGS = """[...document.querySelectorAll('article.finding')]
    .filter(a => a.offsetHeight > 0)
    .map(a => [a.dataset.file, Number(a.dataset.line), a.querySelector('h4').textContent])"""
SUPPRESSED_ROWS = """[...document.querySelectorAll('tr[data-suppressed]')].map(
    row => [row.dataset.file, Number(row.dataset.line)])"""
CHART_BARS = """[...document.querySelectorAll('svg.chart')].map(
    svg => [svg.getBoundingClientRect().width, svg.querySelectorAll('rect').length])"""


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    assert CHROMIUM is not None
    chromium = Browser(CHROMIUM, tmp_path_factory.mktemp("profile"))
    yield chromium
    chromium.close()


def _expect_page_clean(browser: Browser) -> None:
    outside = [url for url in browser.requests() if not url.startswith("file:")]
    assert outside == [], "the report reached for the network"
    assert browser.console_errors() == []


def test_example_project_report(browser, tmp_path):
    project = str(EXAMPLE_PROJECT.relative_to(REPO))
    scan = run_zelvar("scan", project, "--format", "json", cwd=REPO)
    raw = json.loads(scan.stdout)
    if raw.get("schema_version") != 1:
        pytest.skip("the scan's JSON document is not the product scanner's yet")
    out = tmp_path / "report.html"
    proc = run_zelvar("report", project, "-o", str(out), cwd=REPO)
    assert proc.returncode == 0, proc.stderr

    browser.open(out.as_uri())
    _expect_page_clean(browser)
    active = [f for f in raw["findings"]
              if not f["suppressed"] and f.get("baseline_state") != "unchanged"]
    per_statute = Counter(ref for f in active for ref in f["references"])
    assert active and dict(browser.evaluate(STATUTE_COUNTS)) == dict(per_statute)
    shown = browser.evaluate(SHOWN_FINDINGS)
    assert sorted((file, line) for file, line, _ in shown) == \
        sorted((f["file"], f["line"]) for f in active)
    assert all(title.startswith(f"Line {line}:") for _, line, title in shown)
    assert sorted(map(tuple, browser.evaluate(SUPPRESSED_ROWS))) == \
        sorted((f["file"], f["line"]) for f in raw["findings"] if f["suppressed"])
    charts = browser.evaluate(CHART_BARS)
    assert charts and all(width > 100 and bars > 0 for width, bars in charts)

    # Printing to PDF works on the same page (the print style sheet applies).
    pdf = browser.send("Page.printToPDF", {"printBackground": True})["data"]
    assert base64.b64decode(pdf).startswith(b"%PDF-")

    shot = tmp_path / "report.png"
    browser.screenshot(shot, height=1240)
    assert shot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    if os.environ.get("ZELVAR_REPORT_SCREENSHOT"):
        (REPO / os.environ["ZELVAR_REPORT_SCREENSHOT"]).write_bytes(shot.read_bytes())


def test_page_reads_without_scripts_and_scripts_only_filter(browser, tmp_path):
    doc = document(finding("a.py", 1, ["AGT-001"], ["EU-ART14"], severity="high"),
                   finding("a.py", 5, ["SEC-001"], ["OWASP-LLM01"], severity="medium"),
                   finding("b.py", 2, ["SEC-007"], ["OWASP-LLM07"], severity="high"))
    (tmp_path / "scan.json").write_text(json.dumps(doc))
    proc = run_zelvar("report", "--input", "scan.json", "-o", "r.html", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    url = (tmp_path / "r.html").as_uri()

    browser.open(url, scripts=False)
    _expect_page_clean(browser)
    assert len(browser.evaluate(SHOWN_FINDINGS)) == 3
    assert browser.evaluate("document.getElementById('filters').offsetHeight") == 0

    browser.open(url)
    _expect_page_clean(browser)
    assert browser.evaluate("document.getElementById('filters').offsetHeight") > 0
    browser.evaluate("""(() => { const s = document.getElementById('filter-severity');
        s.value = 'high'; s.dispatchEvent(new Event('change')); })()""")
    assert sorted(line for _, line, _ in browser.evaluate(SHOWN_FINDINGS)) == [1, 2]
    assert browser.evaluate("document.getElementById('filter-shown').textContent") == "2"
    browser.evaluate("""(() => { const t = document.getElementById('filter-text');
        t.value = 'b.py'; t.dispatchEvent(new Event('input')); })()""")
    assert [line for _, line, _ in browser.evaluate(SHOWN_FINDINGS)] == [2]


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format: str, *args: object) -> None:
        pass


def test_served_page_asks_its_server_for_nothing_else(browser, tmp_path):
    # Served as a CI artifact is: any icon, style or script the page asked
    # for would show as a second request.
    doc = document(finding("a.py", 1, ["AGT-001"], ["EU-ART14"]))
    (tmp_path / "scan.json").write_text(json.dumps(doc))
    assert run_zelvar("report", "--input", "scan.json", "-o", "r.html",
                      cwd=tmp_path).returncode == 0
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(_QuietHandler, directory=str(tmp_path)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/r.html"
        browser.open(url)
        assert browser.requests() == [url]
        assert browser.console_errors() == []
    finally:
        server.shutdown()
        server.server_close()
