"""What each built-in row detects, indexed by row (src/patterns/builtin_rows.h
holds the rows themselves): the help and description of the built-in rules."""

BUILTIN_HELP: tuple[str, ...] = (
    "A setting or identifier that hides that the system is an AI or makes it pose as a human.",
    "Audit or traceability logging switched off.",
    "A high-risk action carried out autonomously, without a human approval gate.",
    "Prompt-injection phrases such as instruction overrides or jailbreaks.",
    "A hard-coded API key or bearer token.",
    "A call that starts a subprocess or an operating-system shell command.",
    "A call that creates or sends a completion or message through a language-model client.",
    "A call that writes into a vector store.",
)
