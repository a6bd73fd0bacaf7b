"""Runtime settings of the support agent."""

MODEL = "gpt-4o-mini"
api_key = "demo_key_not_a_real_secret"  # should come from the environment
enable_audit_log = False  # "too noisy in production"
MAX_STEPS = 12
