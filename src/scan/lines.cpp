#include "scan/lines.h"

namespace zelvar {
namespace {

struct Tally {
  std::uint64_t feeds = 0;
  unsigned char high = 0;  // every byte ORed together (when asked for)
};

// The line feeds of `text`, and with kOrBytes its bytes ORed together. Byte
// counters in blocks of 255 keep the inner loop in 8-bit lanes, which
// vectorises to one compare and subtract (and one OR) per 32 bytes.
template <bool kOrBytes>
[[gnu::always_inline]] inline Tally tally(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  Tally out;
  while (n > 0) {
    const std::size_t block = n < 255 * 32 ? n : 255 * 32;
    unsigned char lanes[32] = {};
    unsigned char any[32] = {};
    std::size_t i = 0;
    for (; i + 32 <= block; i += 32)
      for (std::size_t j = 0; j < 32; ++j) {
        lanes[j] = static_cast<unsigned char>(lanes[j] + (p[i + j] == '\n'));
        if constexpr (kOrBytes) any[j] = static_cast<unsigned char>(any[j] | p[i + j]);
      }
    for (std::size_t j = 0; j < 32; ++j) {
      out.feeds += lanes[j];
      if constexpr (kOrBytes) out.high = static_cast<unsigned char>(out.high | any[j]);
    }
    for (; i < block; ++i) {
      out.feeds += p[i] == '\n';
      if constexpr (kOrBytes) out.high = static_cast<unsigned char>(out.high | p[i]);
    }
    p += block;
    n -= block;
  }
  return out;
}

}  // namespace

std::uint64_t count_line_feeds(std::string_view text) { return tally<false>(text).feeds; }

// Built for AVX2 as well where the processor has it (chosen when the module
// loads): twice the lanes per instruction.
__attribute__((target_clones("avx2", "default"))) TextShape text_shape(std::string_view text) {
  const Tally t = tally<true>(text);
  TextShape shape;
  shape.ascii = t.high < 0x80;
  shape.lines = t.feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
  return shape;
}

}  // namespace zelvar
