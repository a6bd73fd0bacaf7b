// UTF-8 text: strict validation (with the position and kind of the first
// ill-formed sequence), decoding, splitting at sequence boundaries and lossy
// conversion. Every rule about lead and continuation bytes lives here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvar {

// Strict validation: no overlong forms, no surrogates, nothing above
// U+10FFFF; a byte-order mark is just text. One vectorised pass.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Ok for well-formed UTF-8, else a value error whose message is the detail
// of the first ill-formed sequence:
//   "invalid utf-8 sequence of N bytes from index I"  (N: the maximal subpart, 1..3)
//   "incomplete utf-8 byte sequence from index I"     (the data ends inside a sequence)
// Well-formed input costs one vectorised pass; the detail is worked out only
// on failure.
[[nodiscard]] Result<Ok> check_utf8(std::string_view bytes);

// The length of the longest prefix of `bytes` that does not end inside a
// UTF-8 sequence: at most three trailing bytes of a sequence that a following
// chunk may complete are held back. Anything malformed is left in, for the
// validator to reject.
[[nodiscard]] std::size_t utf8_complete_prefix(std::string_view bytes);

// Lossy conversion: every maximal ill-formed subpart becomes one U+FFFD, the
// Unicode recommended practice (and what Python's errors="replace" does).
// Valid input is returned unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The length of the sequence a lead byte of valid UTF-8 starts (1..4).
[[nodiscard]] constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

[[nodiscard]] constexpr bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point of the `length` bytes at `p`, which must be one whole
// sequence of valid UTF-8 (utf8_sequence_length(p[0]) == length).
[[nodiscard]] constexpr char32_t decode_utf8(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

}  // namespace zelvar
