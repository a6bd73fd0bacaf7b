// Checksums that some providers build into their tokens, so that a scanner
// can tell an issued token from a look-alike without asking the provider.
//
// Pure functions over a byte string; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvar::rules {

// The checksum kinds a rule's `confirm: checksum:` may name.
enum class TokenChecksum {
  kNone,
  // GitHub (ghp_, gho_, ghu_, ghs_, ghr_) and npm (npm_): the body after the
  // prefix ends in six base62 digits (0-9A-Za-z, most significant first,
  // left-padded with '0') holding the CRC-32 of the body's other characters.
  kCrc32Base62,
};

// The kind a rule file names ("crc32_base62"); nullopt for an unknown name.
std::optional<TokenChecksum> token_checksum_named(std::string_view name);

// CRC-32 (IEEE 802.3, as zlib and PNG compute it) of the bytes.
std::uint32_t crc32(std::string_view bytes);

// Whether the token's checksum holds. The body is what follows the token's
// last '_' (the whole token when it has none); a body shorter than seven
// characters, or whose last six are not base62 digits, fails.
bool checksum_matches(TokenChecksum kind, std::string_view token);

}  // namespace zelvar::rules
