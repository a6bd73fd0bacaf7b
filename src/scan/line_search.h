// Finding the matching lines of a block that matched as a whole, for any
// pattern set: the engine's eight built-in patterns and the product's rule
// sets share this search and differ only in what a match is.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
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

// Calls on_line(line, line_number) for each line of `block` (whole lines
// starting at line number `first_line`) that holds byte end - 1, with its
// terminator counted in, for some end in `ends` (ascending, each at most
// block.size()). Lines come in order, each once, as split_lines cuts them.
// For patterns without anchors a match on a line alone is also a match in
// the block, ending at the same byte (a word boundary at a line's edge holds
// in both, as a line break is no word character), so when `ends` are the
// block's match ends these lines are the only ones that can match alone;
// each still has to be tested alone. (The product's rule patterns may end
// in $, which fails before a carriage return: they keep the window search.)
template <class OnLine>
void for_each_line_at(std::string_view block, std::uint64_t first_line,
                      std::span<const std::uint64_t> ends, OnLine&& on_line) {
  const char* base = block.data();
  std::uint64_t line_number = first_line;
  std::size_t counted = 0;  // line feeds before this offset are in line_number
  std::size_t next = 0;     // where the first line not yet visited begins
  for (std::uint64_t end : ends) {
    if (end == 0 || end > block.size() || end - 1 < next) continue;
    const std::size_t last = static_cast<std::size_t>(end - 1);
    const void* feed_before = ::memrchr(base + next, '\n', last - next);
    const std::size_t start = feed_before ? static_cast<const char*>(feed_before) - base + 1 : next;
    line_number += count_line_feeds(block.substr(counted, start - counted));
    counted = start;
    const void* feed = std::memchr(base + last, '\n', block.size() - last);
    const std::size_t stop = feed ? static_cast<const char*>(feed) - base : block.size();
    std::size_t len = stop - start;
    if (feed && len > 0 && base[start + len - 1] == '\r') --len;
    on_line(block.substr(start, len), line_number);
    next = stop + 1;
  }
}

}  // namespace zelvar
