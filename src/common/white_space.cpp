#include "common/white_space.h"

#include <cstddef>
#include <cstdio>

#include "common/utf8.h"

namespace zelvar {

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t len = utf8_sequence_length(s[begin]);
    if (begin + len > end || !is_white_space(decode_utf8(s + begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_utf8_continuation(s[start])) --start;  // back to the lead byte
    const std::size_t len = end - start;
    if (len != utf8_sequence_length(s[start]) || !is_white_space(decode_utf8(s + start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

std::string regex_escape(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

std::string white_space_regex_class() {
  std::string out = "[";
  for (const CodePointRange& r : kWhiteSpaceRanges) {
    out += regex_escape(r.first);
    if (r.last != r.first) {
      out += '-';
      out += regex_escape(r.last);
    }
  }
  return out + "]";
}

}  // namespace zelvar
