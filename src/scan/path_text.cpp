#include "scan/path_text.h"

#include <simdjson.h>

namespace zelvar {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed sequence a lead byte starts (0 if it starts
// none) and the range its second byte must fall in, from the table of
// well-formed UTF-8 byte sequences.
struct LeadInfo {
  int length;
  unsigned char second_lo;
  unsigned char second_hi;
};

constexpr LeadInfo lead_info(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    LeadInfo info = lead_info(b);
    if (info.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take bytes while they extend a well-formed prefix; a break ends one
    // maximal subpart, replaced as a whole.
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(info.length) && i + taken < n) {
      auto c = static_cast<unsigned char>(bytes[i + taken]);
      bool fits = taken == 1 ? (c >= info.second_lo && c <= info.second_hi) : is_continuation(c);
      if (!fits) break;
      ++taken;
    }
    if (taken == static_cast<std::size_t>(info.length)) {
      out.append(bytes.substr(i, taken));
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

}  // namespace zelvar
