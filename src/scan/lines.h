// Line splitting of source text: a line ends at each line feed, which is
// removed together with one carriage return directly before it; a final piece
// after the last line feed is a line only when it is not empty. A lone
// carriage return is ordinary text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelvar {

// Calls on_line(line) for each line of `text`, front to back; lines are
// slices of `text`, without terminators.
template <class OnLine>
void split_lines(std::string_view text, OnLine&& on_line) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) {
      on_line(std::string_view(p, static_cast<std::size_t>(end - p)));
      return;
    }
    std::size_t len = static_cast<std::size_t>(nl - p);
    if (len > 0 && p[len - 1] == '\r') --len;
    on_line(std::string_view(p, len));
    p = nl + 1;
  }
}

// The number of line feeds in `text`; a tight loop the compiler vectorises.
std::uint64_t count_line_feeds(std::string_view text);

// Whether `text` is pure ASCII, and how many lines it has (line feeds, plus
// one for a last line without one), in one pass: the rule scan took 8% of
// its time in two passes for these (pydantic-ai copied ten times, perf).
struct TextShape {
  bool ascii = true;
  std::uint64_t lines = 0;
};
TextShape text_shape(std::string_view text);

// Counts the lines of a text delivered in consecutive pieces, without holding
// it: the count is the line feeds plus one for a non-empty final piece.
class LineCounter {
 public:
  void feed(std::string_view piece) {
    if (piece.empty()) return;
    feeds_ += count_line_feeds(piece);
    last_ = piece.back();
    any_ = true;
  }
  std::uint64_t lines() const { return feeds_ + (any_ && last_ != '\n' ? 1 : 0); }

 private:
  std::uint64_t feeds_ = 0;
  char last_ = '\n';
  bool any_ = false;
};

}  // namespace zelvar
