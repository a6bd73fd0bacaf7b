"""Report formats of `zelvar scan` over the scanner's findings: text grouped
by file, JSON (schema version 1), SARIF 2.1.0 and GitHub annotations."""
