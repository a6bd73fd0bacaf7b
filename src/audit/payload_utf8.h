// The UTF-8 check of audit payloads, with the error text both audits give.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvar {

inline constexpr std::string_view kInvalidUtf8Prefix = "Invalid UTF-8 payload: ";

// Ok, or ValueError "Invalid UTF-8 payload: " followed by check_utf8()'s
// detail of the first ill-formed sequence.
[[nodiscard]] Result<Ok> validate_payload_utf8(std::string_view bytes);

// validate_payload_utf8() and a copy of the bytes into `out` in one sweep:
// each piece is copied and then validated from the fresh, cache-hot copy,
// so the caller's bytes are read from memory once. On failure `out` is
// cleared and the error is the one validate_payload_utf8() gives.
[[nodiscard]] Result<Ok> copy_valid_payload(std::string_view bytes, std::string& out);

}  // namespace zelvar
