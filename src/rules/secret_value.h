// Tests on a candidate secret value that a pattern alone cannot express:
// how random it looks, and whether it is a placeholder, a reference to an
// environment variable or a well-known value for a local service.
//
// Pure functions over a byte string; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvar::rules {

// Shannon entropy of the value's bytes, in bits per byte (0 for "").
double shannon_entropy(std::string_view value);

// The average Shannon entropy (bits per byte) of a value of `length`
// characters drawn uniformly at random from `alphabet` symbols. Short values
// fall well below log2(alphabet): 32 random hex digits average 3.66 bits,
// 32 random base64 characters 4.59.
double expected_entropy(std::size_t length, std::size_t alphabet);

// The entropy a value must reach for a rule whose `min_entropy` is set for
// keys of letters of both cases and digits (base62, base64). A value made of
// hex digits of one case (digits and letters both present) cannot reach
// that, so its threshold is scaled by
// what random hex reaches beside random base64 of the same length: 3.7 for
// base64 is 2.94 for 32 hex digits. Other values keep `min_entropy`.
double entropy_threshold(std::string_view value, double min_entropy);

// The part of a value whose randomness is measured. A short prefix
// ("acme_", "sk-or-v1-") carries no randomness and its letters would lift a
// hex body out of the hex alphabet, so a value that is at least 16 hex
// digits of one case, or a UUID, after a prefix of at most 16 characters
// ending in '_' or '-' is measured on that body; any other value on the
// whole of it.
std::string_view measured_part(std::string_view value);

// The 32 hex digits of a value spelled as a UUID (8-4-4-4-12 hex digits of
// one case), without its dashes; "" for any other value. The dashes would
// lift random hex out of the hex alphabet and below a base64 threshold: a
// third of random UUIDs measure under 3.7 bits per character.
std::string uuid_digits(std::string_view value);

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
