"""Which rules count, how severe they are, and when a scan fails.

`--select` and `--ignore` (and `select`/`ignore` in the configuration) name
rule ids or categories, in any letter case. A finding stays when at least one
of its rules is switched on; it then carries the category, severity and
message of its most severe rule left on, after severity overrides.
`--fail-on SEVERITY` fails the scan only for findings at least that severe.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from typing import Any

SEVERITIES = ("info", "low", "medium", "high", "critical")
RANK = {name: rank for rank, name in enumerate(SEVERITIES)}


class GatingError(ValueError):
    """A name in select, ignore or severity that matches no rule or category."""


@dataclass(frozen=True)
class RuleInfo:
    id: str
    category: str
    severity: str
    message: str


@dataclass
class Policy:
    select: list[str] = field(default_factory=list)
    ignore: list[str] = field(default_factory=list)
    severity: dict[str, str] = field(default_factory=dict)  # rule id or category -> severity

    def check(self, rules: Iterable[RuleInfo], where: dict[str, str]) -> None:
        """Every name must match a loaded rule id or category, so that a typo
        does not silently select or ignore nothing. `where` names the option
        or configuration key of each list in messages."""
        known = set()
        for rule in rules:
            known.update((rule.id.lower(), rule.category.lower()))
        for key, names in (("select", self.select), ("ignore", self.ignore),
                           ("severity", list(self.severity))):
            for name in names:
                if name.lower() not in known:
                    raise GatingError(f"{where.get(key, key)}: no rule or category named "
                                      f"{name!r}")

    def enabled(self, rule: RuleInfo) -> bool:
        names = {rule.id.lower(), rule.category.lower()}
        if self.select and not names & {n.lower() for n in self.select}:
            return False
        return not names & {n.lower() for n in self.ignore}

    def severity_of(self, rule: RuleInfo) -> str:
        # A rule id's override is more specific than its category's.
        overrides = {name.lower(): level for name, level in self.severity.items()}
        return overrides.get(rule.id.lower(), overrides.get(rule.category.lower(),
                                                             rule.severity))

    @property
    def active(self) -> bool:
        return bool(self.select or self.ignore or self.severity)


def apply(policy: Policy, findings: Sequence[Any], rules: dict[str, RuleInfo]) -> list[Any]:
    """The findings with the policy applied (findings are dataclasses with the
    fields rule_ids, category, severity and message)."""
    if not policy.active:
        return list(findings)
    kept = []
    for finding in findings:
        on = [rules[rule_id] for rule_id in finding.rule_ids
              if rule_id in rules and policy.enabled(rules[rule_id])]
        unknown = [rule_id for rule_id in finding.rule_ids if rule_id not in rules]
        if not on and not unknown:
            continue
        if not on:  # only rules this table does not describe: keep as reported
            kept.append(finding)
            continue
        top = max(on, key=lambda rule: RANK.get(policy.severity_of(rule), 2))
        if len(on) + len(unknown) == len(finding.rule_ids):
            # All rules still on: the finding keeps its category and message
            # and takes the highest overridden severity.
            kept.append(dataclasses.replace(finding, severity=policy.severity_of(top)))
            continue
        kept.append(dataclasses.replace(
            finding, rule_ids=[rule.id for rule in on] + unknown, category=top.category,
            severity=policy.severity_of(top), message=top.message or finding.message))
    return kept


def at_least(severity: str, threshold: str) -> bool:
    return RANK.get(severity, RANK["medium"]) >= RANK[threshold]
