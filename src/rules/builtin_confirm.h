// The confirmation the product asks of the engine's built-in detection rows
// (only the credential row has one). The engine's own scans keep reporting
// every row unconfirmed; this table is read only by the product scanner.
// Each row's category is the product's rule profile (python/zelvar/ruleset.py).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "patterns/builtin_rows.h"
#include "rules/confirm.h"

namespace zelvar::rules {

struct BuiltinConfirm {
  std::string_view pattern;  // RE2; the built-in pattern's secret-bearing branches, value in group "secret"
  std::string_view group;
  double min_entropy;
  std::size_t min_length;
  bool placeholders;
  std::string_view not_pattern;
};

// SEC-002/OWASP-LLM06 (row 4): a key assigned in code or a bearer token.
// The comparison branch of its pattern (authorization == 'Bearer') carries
// no value and is left out, so it is never confirmed. A value must be long
// and random enough, not a placeholder, not words or a dotted, underscored
// or camelCase identifier (prose such as "bearer credential", names such as
// settings.api_key; a random key of letters alone mixes cases too often to
// read as words), and not a key that is public by design (PostHog
// project keys, Stripe publishable keys, Langfuse public keys, tokens of
// the anonymous role).
inline constexpr BuiltinConfirm kBuiltinSecretConfirm = {
    R"((?i)(?:api[_-]?key\s*=\s*['"]|bearer\s+)(?P<secret>[A-Za-z0-9_.+/=-]+))",
    "secret",
    3.0,
    16,
    true,
    R"(^(?:[A-Za-z][a-z]*(?:[A-Z][a-z]+)*(?:[_.-][A-Za-z][a-z]*(?:[A-Z][a-z]+)*)*=?|(?:phc_|pk_live_|pk_test_|pk-lf-).*|.*(?:InJvbGUiOiJhbm9u|b2xlIjoiYW5vbi|cm9sZSI6ImFub24i).*)$)",
};

// Indexed by detection pattern number, like BUILTIN_ROWS.
inline constexpr std::array<std::optional<BuiltinConfirm>, kPatternCount> BUILTIN_CONFIRM = {{
    std::nullopt, std::nullopt, std::nullopt, std::nullopt,
    kBuiltinSecretConfirm,  // SEC-002/OWASP-LLM06
    std::nullopt, std::nullopt, std::nullopt,
}};

inline ConfirmSpec to_spec(const BuiltinConfirm& c) {
  return ConfirmSpec{std::string(c.pattern), std::string(c.group), c.min_entropy, c.min_length,
                     c.placeholders, std::string(c.not_pattern), ""};
}

}  // namespace zelvar::rules
