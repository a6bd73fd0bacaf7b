// The ASCII form of a pattern: the same pattern for a byte-level compile,
// which on text of ASCII bytes alone matches exactly where the UTF-8 form
// does. Vectorscan runs byte-level databases faster (PatternDatabase).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// The pattern text for the ASCII form of `pattern` (compiled for UTF-8 with
// `flags`), or nothing when this code cannot be sure of one; the set then
// keeps to its UTF-8 form.
std::optional<std::string> ascii_form_text(std::string_view pattern, unsigned int flags);

// `flags` without UTF-8 decoding and Unicode properties.
unsigned int ascii_form_flags(unsigned int flags);

}  // namespace zelvar
