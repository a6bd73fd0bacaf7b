// Tests on a candidate secret value that a pattern alone cannot express:
// how random it looks, and whether it is a placeholder, a reference to an
// environment variable or a well-known value for a local service.
//
// Pure functions over a byte string; thread-safe.
#pragma once

#include <string_view>

namespace zelvar::rules {

// Shannon entropy of the value's bytes, in bits per byte (0 for "").
double shannon_entropy(std::string_view value);

// Whether the value stands in for a secret rather than being one: a
// placeholder word ("your", "example", "test", "fake", "dummy", "xxx",
// "changeme", ...), a template or interpolation ("<...>", "${...}", "{{ ... }}",
// "{name}", "%s"), an ellipsis or a masked value ("...", "…", "****", a run
// of six of one character), a
// reference to an environment variable (os.environ, getenv, process.env,
// $VAR, %VAR%, or the name of one such as OPENAI_API_KEY), or a well-known
// value of a local service (EMPTY, ollama, ...).
bool looks_like_placeholder(std::string_view value);

}  // namespace zelvar::rules
