// Strict UTF-8 validation of payloads, with the position and kind of the
// first ill-formed sequence when there is one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvar {

inline constexpr std::string_view kInvalidUtf8Prefix = "Invalid UTF-8 payload: ";

// The detail text for the first ill-formed sequence of `bytes`, or nothing
// when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF):
//   "invalid utf-8 sequence of N bytes from index I"  (N: the maximal subpart, 1..3)
//   "incomplete utf-8 byte sequence from index I"     (the data ends inside a sequence)
// Well-formed input costs one vectorised pass; the detail is worked out only
// on failure.
std::optional<std::string> utf8_error_detail(std::string_view bytes);

// The payload check of both audits: Ok, or ValueError "Invalid UTF-8 payload: "
// followed by the detail.
[[nodiscard]] Result<Ok> validate_payload_utf8(std::string_view bytes);

// validate_payload_utf8() and a copy of the bytes into `out` in one sweep:
// each piece is copied and then validated from the fresh, cache-hot copy,
// so the caller's bytes are read from memory once. On failure `out` is
// cleared and the error is the one validate_payload_utf8() gives.
[[nodiscard]] Result<Ok> copy_valid_payload(std::string_view bytes, std::string& out);

}  // namespace zelvar
