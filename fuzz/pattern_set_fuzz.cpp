// The pattern set against itself: a whole text matches at least what any of
// its lines matches, a text fed to a stream in pieces matches exactly what
// one block scan finds, and the detailed scan's line search (only the lines
// holding a match's end) finds exactly the lines that match alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/white_space.h"
#include "patterns/pattern_set.h"
#include "scan/detailed_scan.h"
#include "scan/lines.h"

namespace {

// Keeps the valid UTF-8 of the input and drops the rest, so that every
// input becomes a haystack the engine accepts.
std::string valid_utf8(const std::uint8_t* data, std::size_t size) {
  std::string out;
  std::size_t i = 0;
  while (i < size) {
    std::uint8_t b = data[i];
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > size) {
      ++i;
      continue;
    }
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (data[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(data + i), len);
    i += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto set = zelvar::DetectionPatternSet::builtin().value();
  std::string text = valid_utf8(data, size);
  std::string_view view(text);

  zelvar::PatternMatch whole = set->match(view);
  std::uint8_t line_bits = 0;  // the union of the lines' matches
  for (std::size_t start = 0; start <= view.size();) {
    std::size_t end = view.find('\n', start);
    if (end == std::string_view::npos) end = view.size();
    line_bits |= set->match(view.substr(start, end - start)).bits();
    start = end + 1;
  }
  if ((line_bits & ~whole.bits()) != 0) std::abort();

  std::vector<zelvar::LineFinding> expected, found;
  std::uint64_t number = 1;
  zelvar::split_lines(view, [&](std::string_view line) {
    if (zelvar::PatternMatch m = set->match(line); !m.empty())
      expected.push_back({std::string(zelvar::trim_white_space(line)), m, number});
    ++number;
  });
  zelvar::find_in_block(*set, view, 1, found);
  if (found.size() != expected.size()) std::abort();
  for (std::size_t i = 0; i < found.size(); ++i)
    if (found[i].line_number != expected[i].line_number || found[i].line_content != expected[i].line_content ||
        found[i].pattern_indices.bits() != expected[i].pattern_indices.bits())
      std::abort();

  zelvar::DetectionPatternSet::Stream stream(*set);
  std::size_t cut = size ? data[0] % (view.size() + 1) : 0;
  stream.feed(view.substr(0, cut));
  stream.feed(view.substr(cut));
  if (stream.finish().bits() != whole.bits()) std::abort();
  return 0;
}
