#include "signing/hex.h"

namespace zelvar::signing {

namespace {

// 0x00..0x0f -> '0'..'9','a'..'f' without a branch: 39 is the gap between
// '9' + 1 and 'a', added only when the nibble is 10 or more.
inline char hex_digit(unsigned nibble) {
  unsigned above9 = (9u - nibble) >> 8;  // all ones when nibble > 9
  return static_cast<char>('0' + nibble + (above9 & 39u));
}

// The value of one digit in the low 4 bits, and bit 8 set when `c` is not a
// hexadecimal digit. Each range test is an unsigned subtraction whose borrow
// lands in the high bits, so no comparison turns into a branch.
inline unsigned digit_value(unsigned char ch) {
  unsigned c = ch;
  unsigned lower = c | 0x20u;  // folds 'A'..'F' onto 'a'..'f'; digits are unaffected
  unsigned not_digit = (((c - '0') | ('9' - c)) >> 8) & 1u;
  unsigned not_letter = (((lower - 'a') | ('f' - lower)) >> 8) & 1u;
  unsigned digit_mask = not_digit - 1u;    // all ones for '0'..'9'
  unsigned letter_mask = not_letter - 1u;  // all ones for 'a'..'f', 'A'..'F'
  unsigned value = (digit_mask & (c - '0')) | (letter_mask & (lower - 'a' + 10u));
  unsigned invalid = ~(digit_mask | letter_mask) & 0x100u;
  return (value & 0x0fu) | invalid;
}

}  // namespace

void hex_encode(std::span<const std::uint8_t> bytes, char* out) {
  for (std::uint8_t b : bytes) {
    *out++ = hex_digit(b >> 4);
    *out++ = hex_digit(b & 0x0fu);
  }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2, '\0');
  hex_encode(bytes, text.data());
  return text;
}

bool hex_decode(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  // Every digit is read even after a bad one: the decision comes at the end.
  unsigned bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned hi = digit_value(static_cast<unsigned char>(text[2 * i]));
    unsigned lo = digit_value(static_cast<unsigned char>(text[2 * i + 1]));
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>(((hi & 0x0fu) << 4) | (lo & 0x0fu));
  }
  return (bad & 0x100u) == 0;
}

}  // namespace zelvar::signing
