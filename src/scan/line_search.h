// Finding the matching lines of a block that matched as a whole, for any
// pattern set: the engine's eight built-in patterns and the product's rule
// sets share this search and differ only in what a match is.
#pragma once

#include <cstdint>
#include <string_view>

#include "scan/lines.h"

namespace zelvar {

// A block with a hit is matched again in windows of whole lines of about
// this size, and only windows that hit are tested line by line. A set match
// costs a fixed fraction of a microsecond plus its length, so matching every
// line of a hit file costs far more than matching it whole; windows of about
// 1 KiB keep both the window matches and the per-line ones few. (Measured on
// the standard library's files with a hit: 3.6 ms with 1 KiB windows, 5.5 ms
// with 512 bytes, 4.2 ms with 4 KiB, 10 ms line by line; matching those
// files whole takes 2 ms.)
inline constexpr std::size_t kWindowBytes = 1024;

// Calls on_hit(line, line_number, match) for each line of `block` that
// `matches(text)` finds something in (its result tested with empty()),
// tested on the line alone. `block` is whole lines starting at line number
// `first_line`; the caller has already seen it match as a whole.
template <class Matches, class OnHit>
void search_block_lines(Matches&& matches, std::string_view block, std::uint64_t first_line,
                        OnHit&& on_hit) {
  std::uint64_t line_number = first_line;
  auto each_line = [&](std::string_view window) {
    split_lines(window, [&](std::string_view line) {
      auto m = matches(line);
      if (!m.empty()) on_hit(line, line_number, std::move(m));
      ++line_number;
    });
  };
  if (block.size() <= kWindowBytes) {
    each_line(block);
    return;
  }
  while (!block.empty()) {
    auto feed = block.find('\n', kWindowBytes);
    std::size_t end = feed == std::string_view::npos ? block.size() : feed + 1;
    std::string_view window = block.substr(0, end);
    if (matches(window).empty()) {
      line_number += count_line_feeds(window);
    } else {
      each_line(window);
    }
    block.remove_prefix(end);
  }
}

}  // namespace zelvar
