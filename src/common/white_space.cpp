#include "common/white_space.h"

#include <cstddef>
#include <cstdint>

namespace zelvar {
namespace {

// Decodes the code point of `len` bytes at `p`. The text is valid UTF-8, so
// only the lead byte's length class needs to be known.
char32_t decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t len = sequence_length(s[begin]);
    if (begin + len > end || !is_white_space(decode(s + begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (s[start] & 0xC0) == 0x80) --start;  // back to the lead byte
    const std::size_t len = end - start;
    if (len != sequence_length(s[start]) || !is_white_space(decode(s + start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zelvar
