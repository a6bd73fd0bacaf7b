"""The report's inline style sheet and its one small script.

The page names both by hash in its Content-Security-Policy, which also
forbids every fetch: the file stays self-contained even if a finding's text
were to smuggle markup past the escaping.
"""

from __future__ import annotations

import base64
import hashlib

# Severity badges and bars: white text on each has at least 4.5:1 contrast,
# and each stands at 3:1 or more against the white page.
SEVERITY_COLOURS = {
    "critical": "#7f1d1d",
    "high": "#b91c1c",
    "medium": "#9a3412",
    "low": "#1e40af",
    "info": "#374151",
}
OTHER_SEVERITY_COLOUR = "#374151"
DEFAULT_COLOUR = "#1f4e79"  # bars that are not severities

STYLE = """
:root { --ink: #1a1a1a; --muted: #4a4a4a; --line: #c8ccd2; --paper: #ffffff;
        --band: #f2f4f7; --accent: #1f4e79; --mark: #fff3bf; }
* { box-sizing: border-box; }
html { color: var(--ink); background: var(--paper);
       font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", sans-serif; }
body { margin: 0 auto; max-width: 72rem; padding: 1.5rem 2rem 3rem; }
h1 { font-size: 1.8rem; margin: 0 0 .3rem; }
h2 { font-size: 1.35rem; margin: 2.2rem 0 .8rem; padding-bottom: .25rem;
     border-bottom: 2px solid var(--accent); }
h3 { font-size: 1.1rem; margin: 1.6rem 0 .5rem; }
h4 { font-size: 1rem; margin: 0 0 .3rem; }
a { color: var(--accent); }
p.meta { color: var(--muted); margin: .2rem 0; }
th .meta { color: var(--muted); font-weight: 400; font-size: .88rem; }
nav ul { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: .3rem 1.2rem; }
.figures { display: grid; grid-template-columns: repeat(auto-fill, minmax(9.5rem, 1fr));
           gap: .6rem; margin: 1rem 0; padding: 0; }
.figures div { background: var(--band); border: 1px solid var(--line); border-radius: 4px;
               padding: .5rem .7rem; }
.figures dt { color: var(--muted); font-size: .85rem; }
.figures dd { margin: 0; font-size: 1.45rem; font-weight: 600; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(30rem, 1fr));
         gap: .8rem; }
.card { border: 1px solid var(--line); border-radius: 4px; padding: .2rem .8rem .5rem; }
.card h3 { margin: .5rem 0; font-size: 1rem; }
.tables { display: flex; flex-wrap: wrap; gap: 0 1.2rem; align-items: flex-start; }
.tables > table { flex: 1 1 16rem; width: auto; }
svg.chart { max-width: 100%; height: auto; font-size: 13px; fill: var(--ink); }
table { border-collapse: collapse; margin: .4rem 0 1rem; width: 100%; }
caption { text-align: left; font-weight: 600; padding: .2rem 0; }
th, td { border: 1px solid var(--line); padding: .3rem .5rem; text-align: left;
         vertical-align: top; }
thead th { background: var(--band); }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
code, pre { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: .88rem; }
td code { overflow-wrap: anywhere; }
code.id { white-space: nowrap; }
.sev { display: inline-block; min-width: 4.6rem; text-align: center; border-radius: 3px;
       padding: 0 .4rem; color: #fff; font-size: .82rem; font-weight: 600; }
article.finding { border: 1px solid var(--line); border-left: 4px solid var(--accent);
                  border-radius: 3px; padding: .6rem .8rem; margin: .6rem 0;
                  break-inside: avoid; }
article.finding p { margin: .3rem 0; }
pre.context { background: var(--band); border: 1px solid var(--line); margin: .4rem 0;
              padding: .35rem 0; overflow-x: auto; white-space: pre; }
pre.context span { display: block; padding: 0 .6rem; }
pre.context span.hit { background: var(--mark); font-weight: 600; }
pre.context b { display: inline-block; width: 3.5rem; color: var(--muted); font-weight: 400;
                user-select: none; }
.fix { border-left: 3px solid #2f6b3a; padding-left: .6rem; }
.empty { color: var(--muted); font-style: italic; }
.filters { background: var(--band); border: 1px solid var(--line); border-radius: 4px;
           padding: .5rem .8rem; display: flex; flex-wrap: wrap; gap: .5rem 1.2rem;
           align-items: center; }
.filters input, .filters select { font: inherit; padding: .15rem .3rem; }
[hidden] { display: none !important; }
@media print {
  html { font-size: 11pt; }
  body { max-width: none; padding: 0; }
  nav, .filters { display: none !important; }
  h2 { break-after: avoid; } h3, h4 { break-after: avoid; }
  tr, pre.context { break-inside: avoid; }
  .card { break-inside: avoid; }
  .sev, thead th, pre.context span.hit, .figures div {
    -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
""" + "".join(f".sev-{name} {{ background: {colour}; }}\n"
              for name, colour in {**SEVERITY_COLOURS, "other": OTHER_SEVERITY_COLOUR}.items())

# Filters only: every finding is in the markup, and the page reads the same
# with scripts off (the controls stay hidden then).
SCRIPT = """
(function () {
  var box = document.getElementById("filters");
  if (!box) return;
  box.hidden = false;
  var text = document.getElementById("filter-text");
  var severity = document.getElementById("filter-severity");
  var shown = document.getElementById("filter-shown");
  var items = document.querySelectorAll("[data-filter]");
  function apply() {
    var words = text.value.toLowerCase().trim();
    var level = severity.value;
    var count = 0;
    items.forEach(function (item) {
      var keep = (!level || item.dataset.severity === level) &&
                 (!words || item.dataset.filter.indexOf(words) >= 0);
      item.hidden = !keep;
      if (keep && item.tagName === "ARTICLE") count += 1;
    });
    shown.textContent = String(count);
  }
  text.addEventListener("input", apply);
  severity.addEventListener("change", apply);
})();
"""


def _hash(text: str) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


CONTENT_SECURITY_POLICY = (f"default-src 'none'; style-src {_hash(STYLE)}; "
                           f"script-src {_hash(SCRIPT)}; img-src data:; form-action 'none'")
