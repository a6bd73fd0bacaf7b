// HMAC-SHA256 chain-hash signatures ("Enterprise Hub mode"): a tag over the
// chain hash text under a secret shared with the hub, as lower-case hex.
//
// Key and message are the UTF-8 bytes of the texts as given: a secret that
// looks like hex or Base64 is not decoded, a chain hash is not hashed first.
// Pure functions, thread-safe; the key pads and intermediate hashes are wiped
// before each call returns.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zelvar::signing {

inline constexpr std::size_t kHmacHexLength = 64;
using HmacHex = std::array<char, kHmacHexLength>;

// The 64 lower-case hex digits of HMAC-SHA256(secret_key, chain_hash);
// nullopt when either text is empty.
[[nodiscard]] std::optional<HmacHex> sign_chain_hash(std::string_view chain_hash, std::string_view secret_key);

// True when `signature` is exactly the text sign_chain_hash gives (so upper
// case never verifies). The texts are compared in constant time; only the
// length test, on a public length, returns early.
[[nodiscard]] bool verify_chain_hash(std::string_view chain_hash, std::string_view signature,
                       std::string_view secret_key);

// True when the texts are equal. Texts of equal length are compared without
// stopping at the first difference; a length mismatch answers at once
// (lengths are public).
[[nodiscard]] bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace zelvar::signing
