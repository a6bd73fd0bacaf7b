"""The report page: one HTML file holding its style, charts and filter script.

Every text that comes from the scanned code or the rules passes through
`escape`; the Content-Security-Policy of the page backs that up.
"""

from __future__ import annotations

import json
from collections import Counter
from collections.abc import Callable, Iterable, Mapping, Sequence
from datetime import datetime, timezone
from html import escape
from typing import Any

from zelvar.htmlreport.assets import CONTENT_SECURITY_POLICY, SCRIPT, SEVERITY_COLOURS, STYLE
from zelvar.htmlreport.charts import bar_chart
from zelvar.htmlreport.model import NOT_IN_TABLE, SEVERITIES, Finding, ReportModel, Setting, \
    rules_of, short_name
from zelvar.shown_text import context_line, mask_secrets  # noqa: F401 - mask_secrets: tests

# (line number, text) pairs around a finding, its own line included.
ContextLines = Sequence[tuple[int, str]]
ContextSource = Callable[[Finding], ContextLines]

# Longer lines are cut for display (minified files hold megabyte lines).
MAX_SHOWN_CHARS = 300


def shown(text: str, secret: bool = False) -> str:
    """A source line as the page shows it: as every output does
    (zelvar.shown_text), key material masked whole even around other findings."""
    return context_line(text, secret, MAX_SHOWN_CHARS)


def _anchor(reference: str) -> str:
    """The element id of a statute's heading: the reference with every
    character outside [A-Za-z0-9-] written as _XX (hex), so ids stay valid
    and distinct whatever a rule file names its references."""
    return "statute-" + "".join(c if c.isascii() and (c.isalnum() or c == "-")
                                else "".join(f"_{b:02X}" for b in c.encode()) for c in reference)


def _plural(count: int, noun: str) -> str:
    return f"{count} {noun}" + ("" if count == 1 else "s")


def _sev(severity: str) -> str:
    kind = severity if severity in SEVERITIES else "other"
    return f'<span class="sev sev-{kind}">{escape(severity or "unknown")}</span>'


def _rule_text(model: ReportModel, finding: Finding) -> str:
    parts = []
    for rule_id in finding.rule_ids:
        # A rule's name is left out where the message already says it.
        names = " / ".join(dict.fromkeys(r.name for r in rules_of(model, finding, rule_id)
                                         if r.name and r.name != finding.message))
        parts.append(f'<code class="id">{escape(rule_id)}</code>'
                     + (f" {escape(names)}" if names else ""))
    return ", ".join(parts) or '<span class="empty">none</span>'


def _attrs(finding: Finding) -> str:
    """Data attributes that the filter script reads and tests check."""
    words = " ".join([finding.file, finding.message, finding.category, *finding.rule_ids,
                      *finding.references]).lower()
    return (f'data-file="{escape(finding.file)}" data-line="{finding.line}" '
            f'data-rules="{escape(" ".join(finding.rule_ids))}" '
            f'data-severity="{escape(finding.severity)}" data-filter="{escape(words)}"')


def _table(caption: str, headers: Sequence[str], rows: Iterable[Sequence[str]], *,
           numeric: Sequence[int] = (), row_attrs: Sequence[str] | None = None,
           row_header: bool = True) -> str:
    """A table whose first cell of each row is its row header; cells are HTML."""
    head = "".join(f'<th scope="col"{" class=num" if i in numeric else ""}>{escape(h)}</th>'
                   for i, h in enumerate(headers))
    body = []
    for r, row in enumerate(rows):
        cells = []
        for i, cell in enumerate(row):
            tag = "th" if i == 0 and row_header else "td"
            scope = ' scope="row"' if tag == "th" else ""
            css = ' class="num"' if i in numeric else ""
            cells.append(f"<{tag}{scope}{css}>{cell}</{tag}>")
        attrs = f" {row_attrs[r]}" if row_attrs else ""
        body.append(f"<tr{attrs}>{''.join(cells)}</tr>")
    return (f"<table><caption>{escape(caption)}</caption><thead><tr>{head}</tr></thead>"
            f"<tbody>{''.join(body)}</tbody></table>")


def _count_table(caption: str, label: str, rows: Sequence[tuple[str, int]]) -> str:
    return _table(caption, [label, "Findings"],
                  ([escape(name), str(count)] for name, count in rows), numeric=(1,))


def _chart_card(title: str, chart_id: str, rows: Sequence[tuple[str, int]],
                colours: dict[str, str] | None = None, keep_end: bool = False) -> str:
    chart = bar_chart(title, rows, chart_id=chart_id, colours=colours, keep_end=keep_end)
    return f'<div class="card"><h3>{escape(title)}</h3>{chart}</div>' if chart else ""


def _summary(model: ReportModel) -> str:
    """Key figures and charts first, for the reader in a hurry; the tables
    with the same numbers (and the penalty levels) after them."""
    doc = model.document
    s = doc.summary
    figures = [
        ("Files scanned", s.get("files_scanned", 0)),
        ("Lines scanned", s.get("lines_scanned", 0)),
        ("Findings", len(model.active)),
        ("Suppressed", len(model.suppressed)),
        ("Baselined", s.get("baselined", len(model.baselined))),
        ("Skipped files", len(doc.skipped)),
    ]
    dl = "".join(f'<div><dt>{escape(name)}</dt><dd data-figure="{escape(name.lower())}">'
                 f"{value:,}</dd></div>" for name, value in figures)
    parts = ['<section id="summary" aria-labelledby="summary-h"><h2 id="summary-h">Summary</h2>',
             f'<dl class="figures">{dl}</dl>']
    if not model.active:
        parts.append('<p class="empty">No findings.</p>')
    else:
        parts += ['<div class="cards">',
                  _chart_card("Findings by framework", "chart-framework",
                              [(short_name(name), n) for name, n in model.frameworks]),
                  _chart_card("Findings by jurisdiction", "chart-jurisdiction",
                              [(j.name, j.findings) for j in model.jurisdictions]),
                  _chart_card("Findings by severity", "chart-severity", model.by_severity,
                              SEVERITY_COLOURS),
                  _chart_card("Findings by category", "chart-category", model.by_category),
                  _chart_card("Findings by folder", "chart-folder", model.by_folder,
                              keep_end=True),
                  "</div>",
                  _statute_tables(model),
                  _jurisdictions(model),
                  '<h3>Severity, category and folder</h3><div class="tables">',
                  _count_table("Findings by severity", "Severity", model.by_severity),
                  _count_table("Findings by category", "Category", model.by_category),
                  _count_table("Findings by folder", "Folder", model.by_folder),
                  "</div>"]
    parts.append("</section>")
    return "".join(parts)


def _statute_tables(model: ReportModel) -> str:
    rows = [[f'<a href="#{_anchor(st.id)}"><code class="id">{escape(st.id)}</code></a>',
             escape(st.framework), escape(st.article), str(len(st.findings))]
            for st in model.statutes]
    attrs = [f'data-statute="{escape(st.id)}" data-count="{len(st.findings)}"'
             for st in model.statutes]
    return ("<h3>Statutes and frameworks</h3>"
            + _table("Findings per statute reference",
                     ["Reference", "Framework", "Provision", "Findings"], rows, numeric=(3,),
                     row_attrs=attrs)
            + _count_table("Findings per framework (a finding counts once per framework)",
                           "Framework", model.frameworks))


def _jurisdictions(model: ReportModel) -> str:
    """One row group per jurisdiction, its name and count heading the group."""
    headers = ["Jurisdiction", "Reference", "Statute", "Provision", "Penalty level", "Findings"]
    head = "".join(f'<th scope="col"{" class=num" if h == "Findings" else ""}>{h}</th>'
                   for h in headers)
    groups = []
    for place in model.jurisdictions:
        rows = []
        for i, p in enumerate(place.provisions):
            penalty = (f'<span class="empty">{NOT_IN_TABLE}</span>'
                       if p.penalty_level == NOT_IN_TABLE else escape(p.penalty_level))
            lead = (f'<th scope="rowgroup" rowspan="{len(place.provisions)}">'
                    f"{escape(place.name)}<br><span class=\"meta\">"
                    f"{_plural(place.findings, 'finding')}</span></th>" if i == 0 else "")
            rows.append(f'<tr data-jurisdiction="{escape(place.name)}">{lead}'
                        f'<td><code class="id">{escape(p.framework_id)}</code></td>'
                        f"<td>{escape(p.statute_title)}</td><td>{escape(p.article)}</td>"
                        f'<td>{penalty}</td><td class="num">{p.findings}</td></tr>')
        groups.append(f"<tbody>{''.join(rows)}</tbody>")
    return ("<h3>Jurisdictions and penalty levels</h3><table><caption>Provisions reached, with "
            "the penalty levels of the statutory table (\"not listed\" where it has no row); a "
            f"finding counts once per jurisdiction</caption><thead><tr>{head}</tr></thead>"
            f"{''.join(groups)}</table>")


def _changes(model: ReportModel) -> str:
    changes = model.changes
    if changes is None:
        return ""
    fixed_text = (f"{changes.fixed_count:,}" if changes.fixed_count >= 0
                  else "not known (the scan document alone does not list them)")
    dl = (f'<dl class="figures"><div><dt>New</dt><dd data-figure="new">{len(changes.new):,}</dd>'
          f'</div><div><dt>Fixed</dt><dd data-figure="fixed">{escape(fixed_text)}</dd></div>'
          f'<div><dt>Unchanged</dt><dd data-figure="unchanged">{changes.unchanged:,}</dd></div>'
          "</dl>")

    def listing(caption: str, findings: Sequence[Finding], kind: str) -> str:
        if not findings:
            return f'<p class="empty">{escape(caption)}: none.</p>'
        return _table(caption, ["Location", "Severity", "Rules", "Message"],
                      ([f"<code>{escape(f.file)}{f':{f.line}' if f.line else ''}</code>",
                        _sev(f.severity) if f.severity else "",
                        _rule_text(model, f), escape(f.message)] for f in findings),
                      row_attrs=[f'data-change="{kind}" {_attrs(f)}' for f in findings])

    bare = changes.fixed_count - len(changes.fixed)
    note = (f'<p class="meta">{_plural(bare, "fixed finding")} of the {escape(changes.against)} '
            "are known only by fingerprint.</p>" if bare > 0 else "")
    return ('<section id="changes" aria-labelledby="changes-h">'
            f'<h2 id="changes-h">Changes since the {escape(changes.against)}</h2>{dl}'
            f"{listing('New findings', changes.new, 'new')}"
            f"{listing('Fixed findings', changes.fixed, 'fixed')}{note}</section>")


def _by_statute(model: ReportModel, anchors: Mapping[int, str]) -> str:
    parts = ['<section id="by-statute" aria-labelledby="by-statute-h">'
             '<h2 id="by-statute-h">Findings by statute</h2>']
    if not model.statutes:
        parts.append('<p class="empty">No findings.</p>')
    for st in model.statutes:
        title = f"{st.id}: {st.article}" if st.listed else st.id
        rows = ([f'<a href="#{anchors[id(f)]}"><code>{escape(f.file)}:{f.line}</code></a>',
                 _sev(f.severity), _rule_text(model, f), escape(f.message)]
                for f in st.findings)
        parts.append(
            f'<h3 id="{_anchor(st.id)}">{escape(title)}</h3>'
            f'<p class="meta">{escape(st.framework)}: '
            f"{_plural(len(st.findings), 'finding')}</p>"
            + _table(f"Findings under {st.id}", ["Location", "Severity", "Rules", "Message"], rows,
                     row_attrs=[f'data-in-statute="{escape(st.id)}" {_attrs(f)}'
                                for f in st.findings]))
    parts.append("</section>")
    return "".join(parts)


def _context_block(finding: Finding, lines: ContextLines, secret_lines: set[int]) -> str:
    if not lines:
        lines = [(finding.line, finding.line_content)]
    spans = []
    # Around a secret, the lines next to it (the rest of a key block) are masked too.
    around_secret = finding.line in secret_lines
    for number, text in lines:
        text = shown(text, around_secret or number in secret_lines)
        hit = ' class="hit"' if number == finding.line else ""
        spans.append(f"<span{hit}><b>{number}</b>{escape(text)}</span>")
    return (f'<pre class="context" aria-label="Lines around line {finding.line}">'
            f"{''.join(spans)}</pre>")


def _fix(model: ReportModel, finding: Finding) -> str:
    helps = []
    for rule_id in finding.rule_ids:
        for rule in rules_of(model, finding, rule_id):
            if rule.help and rule.help not in helps:
                helps.append(rule.help)
    if not helps:
        return '<p class="fix"><strong>Fix:</strong> <span class="empty">the rule gives no advice' \
               "</span></p>"
    return "".join(f'<p class="fix"><strong>Fix:</strong> {escape(text)}</p>' for text in helps)


def _by_file(model: ReportModel, anchors: Mapping[int, str], context: ContextSource | None,
             secret_lines: Mapping[str, set[int]]) -> str:
    options = "".join(f'<option value="{s}">{s}</option>' for s in SEVERITIES)
    parts = ['<section id="by-file" aria-labelledby="by-file-h">'
             '<h2 id="by-file-h">Findings by file</h2>',
             '<div id="filters" class="filters" hidden role="search">'
             '<label>Filter <input id="filter-text" type="search" '
             'placeholder="file, rule, message"></label>'
             f'<label>Severity <select id="filter-severity"><option value="">any</option>'
             f"{options}</select></label>"
             f'<span><span id="filter-shown">{len(model.active)}</span> '
             f"of {len(model.active)} shown</span></div>"]
    if not model.by_file:
        parts.append('<p class="empty">No findings.</p>')
    for file, findings in model.by_file:
        parts.append(f"<h3><code>{escape(file)}</code></h3>")
        for f in findings:
            refs = ", ".join(f'<a href="#{_anchor(r)}">{escape(r)}</a>'
                             for r in f.references) or '<span class="empty">none</span>'
            lines = context(f) if context else ()
            parts.append(
                f'<article class="finding" id="{anchors[id(f)]}" {_attrs(f)}>'
                f"<h4>Line {f.line}: {escape(f.message or f.category)}</h4>"
                f"<p>{_sev(f.severity)} {escape(f.category)}"
                + (f" &middot; {escape(f.confidence)} confidence" if f.confidence else "")
                + f" &middot; rule {_rule_text(model, f)}"
                f" &middot; references {refs}</p>"
                f"{_context_block(f, lines, secret_lines.get(f.file, set()))}"
                f"{_fix(model, f)}</article>")
    parts.append("</section>")
    return "".join(parts)


def _set_apart(title: str, section_id: str, kind: str, findings: Sequence[Finding],
               model: ReportModel, secret_lines: Mapping[str, set[int]], intro: str) -> str:
    if not findings:
        return ""
    rows = []
    for f in findings:
        text = shown(f.line_content, f.line in secret_lines.get(f.file, set()))
        rows.append([f"<code>{escape(f.file)}:{f.line}</code>", _sev(f.severity),
                     _rule_text(model, f),
                     f'{escape(f.message)}<br><code class="line">{escape(text)}</code>'])
    return (f'<section id="{section_id}" aria-labelledby="{section_id}-h">'
            f'<h2 id="{section_id}-h">{escape(title)}</h2><p>{escape(intro)}</p>'
            + _table(title, ["Location", "Severity", "Rules", "Message and line"], rows,
                     row_attrs=[f'data-{kind}="true" {_attrs(f)}' for f in findings])
            + "</section>")


def _audit(model: ReportModel, config: Mapping[str, Any] | None) -> str:
    doc = model.document
    parts = ['<section id="audit" aria-labelledby="audit-h">'
             '<h2 id="audit-h">For the auditor: configuration, rules, skipped files</h2>']
    settings = dict(config or {})
    if settings:
        parts.append(_table("Configuration of this scan", ["Setting", "Value", "Set by"],
                            ([escape(k), f"<code>{escape(_setting(v))}</code>",
                              escape(v.source if isinstance(v, Setting) else "")]
                             for k, v in settings.items())))
    else:
        parts.append('<p class="empty">No configuration was recorded with this scan.</p>')
    if doc.rules:
        sources = Counter(rule.source or "(not recorded)" for rule in doc.rules)
        parts.append(_table("Rule sources", ["Source", "Rules"],
                            ([f"<code>{escape(source)}</code>", str(count)]
                             for source, count in sorted(sources.items())), numeric=(1,)))
        parts.append(_table(f"Rules in force ({len(doc.rules)})",
                            ["Rule", "Name", "Severity", "Category", "References", "Source"],
                            ([f'<code class="id">{escape(r.id)}</code>', escape(r.name),
                              _sev(r.severity),
                              escape(r.category), escape(", ".join(r.references)),
                              f"<code>{escape(r.source)}</code>"] for r in doc.rules)))
    else:
        parts.append('<p class="empty">The scan document lists no rules.</p>')
    if doc.skipped:
        parts.append(_table(f"Skipped files ({len(doc.skipped)})", ["File", "Reason"],
                            ([f"<code>{escape(file)}</code>", escape(reason)]
                             for file, reason in doc.skipped),
                            row_attrs=[f'data-skipped="{escape(file)}"'
                                       for file, _ in doc.skipped]))
    else:
        parts.append("<p>No file was skipped.</p>")
    parts.append("</section>")
    return "".join(parts)


def _setting(value: Any) -> str:
    if isinstance(value, Setting):
        value = value.value
    return value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)


def render_page(model: ReportModel, *, context: ContextSource | None = None,
                config: Mapping[str, Any] | None = None, title: str | None = None,
                generated: datetime | None = None) -> str:
    """The whole report as one HTML document."""
    title = title or "zelvar compliance report"
    when = (generated or datetime.now(timezone.utc)).strftime("%Y-%m-%d %H:%M UTC")
    anchors = {id(f): f"finding-{i}" for i, f in enumerate(model.active, 1)}
    secret_lines: dict[str, set[int]] = {}
    for f in model.document.findings:
        if f.category == "secret":
            secret_lines.setdefault(f.file, set()).add(f.line)
    if model.saved_scan is not None:
        origin = f"From the saved scan <code>{escape(model.saved_scan)}</code>"
    else:
        origin = f"Scanned: <code>{escape(', '.join(model.paths) or '(not recorded)')}</code>"
    tool = escape(f"{model.document.tool} {model.document.version}".strip())
    sections = [
        ("summary", "Summary", True),
        ("changes", "Changes", model.changes is not None),
        ("by-statute", "By statute", True),
        ("by-file", "By file", True),
        ("suppressed", "Suppressed", bool(model.suppressed)),
        ("baselined", "Baselined", bool(model.baselined)),
        ("audit", "For the auditor", True),
    ]
    nav = "".join(f'<li><a href="#{key}">{name}</a></li>' for key, name, shown in sections if shown)
    return "".join([
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
        f'<meta http-equiv="Content-Security-Policy" content="{CONTENT_SECURITY_POLICY}">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        # An empty icon: served from a web server, the page asks it for nothing.
        '<link rel="icon" href="data:,">',
        f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>",
        f"<header><h1>{escape(title)}</h1>",
        f'<p class="meta">{origin}</p>',
        f'<p class="meta">Generated {when} by {tool}</p></header>',
        f'<nav aria-label="Contents"><ul>{nav}</ul></nav><main>',
        _summary(model),
        _changes(model),
        _by_statute(model, anchors),
        _by_file(model, anchors, context, secret_lines),
        _set_apart("Suppressed findings", "suppressed", "suppressed", model.suppressed, model,
                   secret_lines, "Marked as accepted in the source with an inline marker; "
                   "not counted above."),
        _set_apart("Baselined findings", "baselined", "baselined", model.baselined, model,
                   secret_lines, "Already present in the baseline; not counted above."),
        _audit(model, config),
        f"</main><script>{SCRIPT}</script></body></html>\n",
    ])
