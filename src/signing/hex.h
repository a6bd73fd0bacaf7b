// Hexadecimal text of keys, signatures and tags: two digits per byte, high
// nibble first, no prefix or separator. Written in lower case; read in
// either case.
//
// Both directions are branch-free and use no lookup table, so the time and
// the memory accesses do not depend on the digits: private keys pass
// through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvar::signing {

// Writes the 2 * bytes.size() lower-case digits of `bytes` to `out`.
void hex_encode(std::span<const std::uint8_t> bytes, char* out);
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Decodes `text` into `out`. False when the text is not exactly
// 2 * out.size() characters long or holds anything but 0-9, a-f, A-F; `out`
// may then hold partial garbage, which the caller must not use (and must
// wipe if it is a key buffer).
[[nodiscard]] bool hex_decode(std::string_view text, std::span<std::uint8_t> out);

}  // namespace zelvar::signing
