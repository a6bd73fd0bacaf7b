// The Unicode White_Space property: one table, from which both the predicate
// (trimming) and the regular-expression class (pattern rewriting) are made.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zelvar {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// White_Space, in code point order.
inline constexpr std::array<CodePointRange, 10> kWhiteSpaceRanges{{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

[[nodiscard]] constexpr bool is_white_space(char32_t c) {
  for (const CodePointRange& r : kWhiteSpaceRanges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// `text` (valid UTF-8) without its leading and trailing White_Space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The table as a regular-expression class in Vectorscan's syntax:
// "[\x{9}-\x{D}\x{20}...\x{3000}]".
[[nodiscard]] std::string white_space_regex_class();

}  // namespace zelvar
