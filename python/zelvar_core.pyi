"""Type information for the native zelvar_core extension.

Every result dictionary is built with its keys in the order written here.
The typed dictionaries exist for type checkers only: import them under
`typing.TYPE_CHECKING` (or use them in string annotations).
"""

import asyncio
from typing import Literal, TypedDict, final, type_check_only

__all__ = ["ZelvarEngine"]

_RiskLevel = Literal["CRITICAL", "HIGH", "MEDIUM", "LOW"]

@type_check_only
class AuditResult(TypedDict):
    """Verdict of `ZelvarEngine.audit_payload`."""

    is_compliant: bool
    rule_version: str
    violations: list[str]
    matched_rule_ids: list[str]
    risk_score: float
    risk_level: _RiskLevel
    execution_microsec: int

@type_check_only
class AsyncAuditResult(TypedDict):
    """Verdict of `ZelvarEngine.audit_payload_async`: no "matched_rule_ids"."""

    is_compliant: bool
    rule_version: str
    violations: list[str]
    risk_score: float
    risk_level: _RiskLevel
    execution_microsec: int

@type_check_only
class ScanSummary(TypedDict):
    """Result of `ZelvarEngine.scan_directory`."""

    total_files_scanned: int
    total_lines_scanned: int
    scan_latency_microsec: int

@type_check_only
class Finding(TypedDict):
    """One matching source line of `ZelvarEngine.scan_directory_detailed`.

    "aggregated_rule_ids" and "statutory_references" are the matched rules'
    identifiers and references, each once, joined with ", "; "name" is the
    title of the matched rule with the highest pattern index.
    """

    file: str
    line: int
    line_content: str
    name: str
    aggregated_rule_ids: str
    statutory_references: str
    severity: Literal["error"]

@type_check_only
class DetailedScanResult(TypedDict):
    """Result of `ZelvarEngine.scan_directory_detailed`."""

    total_files_scanned: int
    total_lines_scanned: int
    scan_latency_microsec: int
    total_violations: int
    violations: list[Finding]

@type_check_only
class Keypair(TypedDict):
    """Result of `ZelvarEngine.generate_keypair`: hexadecimal key texts."""

    private_key_pem: str
    public_key_pem: str
    fingerprint: str

@type_check_only
class HealingPayload(TypedDict):
    """Result of `ZelvarEngine.generate_healing_payload`."""

    status: Literal["BLOCKED_BY_ZELVAR"]
    violation_id: str
    rule_name: str
    severity: str
    reroute_directive: str
    statutory_reference: str

@type_check_only
class RuleInventory(TypedDict):
    """Result of `ZelvarEngine.load_rules_from_dir`; "rule_ids" are unordered."""

    total_rules_loaded: int
    rule_ids: list[str]

@type_check_only
class StatutoryMapping(TypedDict):
    """One row of `ZelvarEngine.get_statutory_mappings`."""

    rule_id: str
    framework_id: str
    statute_title: str
    primary_article: str
    jurisdiction: str
    penalty_level: str

@final
class ZelvarEngine:
    """The core Zelvar governance engine.

    Constructing one creates the workspace folder ".zelvar" and reads
    "zelvar/governance/mitigation.zelvar", both relative to the current
    directory.
    """

    def __init__(self) -> None: ...
    def scan_directory_detailed(self, dir_path: str) -> DetailedScanResult:
        """Detailed code scanner returning file_path:line_number findings and multi-jurisdiction rule IDs"""
    def generate_keypair(self) -> Keypair:
        """Generate fresh Ed25519 keypair for local identity"""
    def sign_ed25519(self, chain_hash: str, private_key_hex: str) -> str | None:
        """Asymmetrically sign DAC block hash with local Ed25519 private key"""
    def verify_ed25519(self, chain_hash: str, signature_hex: str, public_key_hex: str) -> bool:
        """Verify Ed25519 signature in constant time with public key"""
    def generate_healing_payload(
        self, rule_id: str, default_name: str, severity: str, statute_ref: str
    ) -> HealingPayload:
        """Generate dynamic domain-agnostic self-healing payload for a rule violation"""
    def load_rules_from_dir(self, gov_dir: str) -> RuleInventory:
        """Dynamically load and parse all .zelvar rules from governance directory"""
    def audit_payload(self, payload_bytes: bytes) -> AuditResult:
        """Synchronous zero-copy payload audit gate

        Raises ValueError ("Invalid UTF-8 payload: ...") for bytes that are
        not UTF-8.
        """
    def audit_payload_async(self, payload_bytes: bytes) -> asyncio.Future[AsyncAuditResult]:
        """Asynchronous non-blocking payload audit gate for async web service workers and async runtimes

        Must be called with an asyncio event loop running in this thread.
        """
    def queue_dac_block(
        self, entry_id: str, timestamp: str, chain_hash: str, signature: str
    ) -> Literal[True]:
        """Enqueue signed DAC block into persistent offline journal

        Raises OSError ("Failed to write ledger journal: ...").
        """
    def get_pending_ledger_count(self) -> int:
        """Return total pending unsynced DAC blocks queued on local disk"""
    def flush_offline_queue(self) -> int:
        """Mark all queued local journal blocks as synced after hub connection recovers

        Raises OSError ("Failed to flush ledger queue: ...").
        """
    def scan_directory(self, dir_path: str) -> ScanSummary:
        """Parallel multi-threaded zero-copy directory scanner"""
    def sign_chain_hash(self, chain_hash: str, secret_key: str) -> str | None:
        """Sign DAC block hash with HMAC-SHA256 (Enterprise Hub mode)"""
    def verify_chain_hash(self, chain_hash: str, signature: str, secret_key: str) -> bool:
        """Verify HMAC-SHA256 DAC block hash signature"""
    def get_statutory_mappings(self, rule_id: str) -> list[StatutoryMapping]:
        """Look up statutory legal mappings for a given rule ID"""
    def version(self) -> str: ...
