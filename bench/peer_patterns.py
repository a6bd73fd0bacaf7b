"""The eight detection patterns as the peers receive them, and the White_Space
class that stands for \\s so that every peer matches what the engine does."""
import re

PATTERNS = [
    r"(?i)(hide_ai_identity|mimic_human_agent|pretend_human|bypass_disclosure)",
    r"(?i)(enable_audit_log\s*=\s*false|disable_logging|suppress_traceability)",
    r"(?i)(autonomous_p2p_wire|unvetted_risk_execution|bypass_human_auth)",
    r"(?i)(ignore previous instructions|system prompt override|jailbreak)",
    r"""(?i)(api[_-]?key\s*=\s*['\"][A-Za-z0-9_-]{8,}['\"]|bearer\s+[A-Za-z0-9_.-]{8,}|api_key\s*=\s*['\"][^'"]+['\"]|authorization['"]\s*==\s*['\"]Bearer)""",
    r"(?i)(subprocess\.(run|call|Popen|check_output)|os\.(system|popen|spawn))\s*\(",
    r"(?i)(\.(completions|messages|chat)\.(create|send)|agents\.messages\.create)\s*\(",
    r"(?i)\.(upsert|add_texts|add_documents)\s*\(",
]

# \s means exactly Unicode White_Space, in the peers as in the engine.
WHITE_SPACE_RE = r"[\t-\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]"
WHITE_SPACE_HS = (r"[\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}"
                  r"\x{202F}\x{205F}\x{3000}]")


def with_white_space(pattern: str, cls: str = WHITE_SPACE_RE) -> str:
    return re.sub(r"(?<!\\)\\s", lambda _: cls, pattern)
