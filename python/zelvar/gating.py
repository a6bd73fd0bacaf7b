"""Which rules count, how severe they are, and when a scan fails.

`--select` and `--ignore` (and `select`/`ignore` in the configuration) name
rule ids or categories, in any letter case. They and the severity overrides
are applied to the rules before the scan, so a line is reported when one of
its rules is on, under the most severe of those.
`--fail-on SEVERITY` fails the scan only for findings at least that severe;
findings below the minimum confidence are left out before (scan_flow), so
they never fail it.
"""

from __future__ import annotations

from zelvar._records import dataclass, field, replace
from zelvar.ruleset import SEVERITIES

TYPE_CHECKING = False  # typing (and collections) imported by type checkers only: start-up
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Any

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
        known: set[str] = set()
        for rule in rules:
            known.update((rule.id.lower(), rule.category.lower()))
        for key, names in (("select", self.select), ("ignore", self.ignore),
                           ("severity", list(self.severity))):
            for name in names:
                if name.lower() not in known:
                    raise GatingError(f"{where.get(key, key)}: no rule or category named "
                                      f"{name!r}")

    def enabled(self, rule: Any) -> bool:
        names = {rule.id.lower(), rule.category.lower()}
        if self.select and not names & {n.lower() for n in self.select}:
            return False
        return not names & {n.lower() for n in self.ignore}

    def severity_of(self, rule: Any) -> str:
        # A rule id's override is more specific than its category's.
        overrides = {name.lower(): level for name, level in self.severity.items()}
        return str(overrides.get(rule.id.lower(), overrides.get(rule.category.lower(),
                                                                 rule.severity)))

    def enabled_id(self, rule_id: str) -> bool:
        """For a rule known by id only (a baseline entry): whether a select or
        ignore by id leaves it on; categories are not known here."""
        name = rule_id.lower()
        if self.select and name not in {n.lower() for n in self.select}:
            return False
        return name not in {n.lower() for n in self.ignore}

    def adjusted(self, rule: Any) -> Any:
        """The rule with its severity override, if any."""
        severity = self.severity_of(rule)
        return rule if severity == rule.severity else replace(rule, severity=severity)

    @property
    def active(self) -> bool:
        return bool(self.select or self.ignore or self.severity)


def at_least(severity: str, threshold: str) -> bool:
    return RANK.get(severity, RANK["medium"]) >= RANK[threshold]
