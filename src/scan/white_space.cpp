#include "scan/white_space.h"

namespace zelvar {
namespace {

constexpr bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// The length of the White_Space character encoded by the bytes b0 b1 b2
// (as many as exist), or 0 if they do not start one.
std::size_t space_length(std::string_view s) {
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  unsigned char b0 = at(0), b1 = at(1), b2 = at(2);
  if (is_ascii_space(b0)) return 1;
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80)                                // U+2000..U+200A, U+2028/9, U+202F
    return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x81) return b2 == 0x9F ? 3 : 0;  // U+205F
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = space_length(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // From the back: valid UTF-8 means a lead byte found 1, 2 or 3 bytes from
  // the end really starts the last character.
  while (!text.empty()) {
    std::size_t n = 0;
    for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
      if (space_length(text.substr(text.size() - k)) == k) {
        n = k;
        break;
      }
    }
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace zelvar
