"""A scan's findings kept natively (_native.finding_rows), for the command
line's JSON and SARIF reports: making 40,000 Finding records, and reading
their fields back to write them, took most of such a run. Marking
suppressions, the exit status and both reports work on the rows; anything
else that looks at the findings gets their records, made once, and from
then on the records are the findings."""

from __future__ import annotations

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from collections.abc import Iterator
    from typing import Any


class FindingRows:
    """The findings of one or more scans, in order, as a sequence."""

    __slots__ = ("_rows", "_records")

    def __init__(self, rows: Any = None) -> None:
        self._rows = rows  # the native rows, or None for no findings
        self._records: list[Any] | None = None

    @property
    def native(self) -> Any:
        """The native rows, while no record has been made; else None."""
        return self._rows if self._records is None else None

    def extend(self, other: FindingRows) -> None:
        """Adds the findings of `other` (which is used up) after these."""
        from zelvar import _native

        if self._records is not None or other._records is not None:
            self.records().extend(other.records())
        elif self._rows is None:
            self._rows = other._rows
        elif other._rows is not None:
            _native.rows_extend(self._rows, other._rows)

    def records(self) -> list[Any]:
        """The Finding records, made on first use."""
        if self._records is None:
            from zelvar import _native
            from zelvar._records import record_fields
            from zelvar.scanner import Finding

            self._records = ([] if self._rows is None
                             else _native.rows_records(self._rows, Finding, record_fields(Finding)))
        return self._records

    def record(self, index: int) -> Any:
        """The record of one finding, made apart from the others."""
        if self._records is not None:
            return self._records[index]
        from zelvar import _native
        from zelvar._records import record_fields
        from zelvar.scanner import Finding

        return _native.rows_records(self._rows, Finding, record_fields(Finding), index)

    def summary(self, states: list[str] | None = None) -> tuple[int, int, int, set[str]]:
        """(findings, suppressed ones, active ones, the active ones'
        severities): active findings are neither suppressed nor
        "unchanged" in `states` (one per finding, when a baseline is used)."""
        if self._records is None:
            if self._rows is None:
                return 0, 0, 0, set()
            from zelvar import _native

            return _native.rows_summary(self._rows, states)
        records = self._records
        marks = states if states is not None else [None] * len(records)
        active = [f for f, state in zip(records, marks) if not f.suppressed and state != "unchanged"]
        return (len(records), sum(1 for f in records if f.suppressed), len(active),
                {f.severity for f in active})

    def take(self, indices: list[int]) -> FindingRows:
        """New rows of these findings, in the order of `indices`."""
        taken = FindingRows()
        if self._records is not None:
            taken._records = [self._records[i] for i in indices]
        elif self._rows is not None:
            from zelvar import _native

            taken._rows = _native.rows_take(self._rows, indices)
        return taken

    def files(self) -> list[str]:
        """Each file with a finding, once."""
        if self._records is not None:
            return list(dict.fromkeys(f.file for f in self._records))
        if self._rows is None:
            return []
        from zelvar import _native

        return _native.rows_files(self._rows)

    def __len__(self) -> int:
        return self.summary()[0] if self._records is None else len(self._records)

    def __iter__(self) -> Iterator[Any]:
        return iter(self.records())

    def __getitem__(self, index: Any) -> Any:
        return self.records()[index]


def native_or_records(findings: Any) -> Any:
    """What the native writers take for `findings`: the native rows of a
    FindingRows that has them, else the records."""
    if isinstance(findings, FindingRows):
        return findings.native if findings.native is not None else findings.records()
    return findings
