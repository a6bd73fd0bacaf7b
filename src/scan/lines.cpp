#include "scan/lines.h"

namespace zelvar {

std::uint64_t count_line_feeds(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t total = 0;
  // Byte counters in blocks of 255 keep the inner loop in 8-bit lanes, which
  // vectorises to one compare and subtract per 32 bytes.
  while (n > 0) {
    std::size_t block = n < 255 * 32 ? n : 255 * 32;
    unsigned char lanes[32] = {};
    std::size_t i = 0;
    for (; i + 32 <= block; i += 32)
      for (std::size_t j = 0; j < 32; ++j) lanes[j] = static_cast<unsigned char>(lanes[j] + (p[i + j] == '\n'));
    for (std::size_t j = 0; j < 32; ++j) total += lanes[j];
    for (; i < block; ++i) total += p[i] == '\n';
    p += block;
    n -= block;
  }
  return total;
}

// Built for AVX2 as well where the processor has it (chosen when the module
// loads): twice the lanes per instruction.
__attribute__((target_clones("avx2", "default"))) TextShape text_shape(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t feeds = 0;
  unsigned char high = 0;
  // As in count_line_feeds, with the bytes ORed together alongside.
  while (n > 0) {
    std::size_t block = n < 255 * 32 ? n : 255 * 32;
    unsigned char lanes[32] = {};
    unsigned char any[32] = {};
    std::size_t i = 0;
    for (; i + 32 <= block; i += 32)
      for (std::size_t j = 0; j < 32; ++j) {
        lanes[j] = static_cast<unsigned char>(lanes[j] + (p[i + j] == '\n'));
        any[j] = static_cast<unsigned char>(any[j] | p[i + j]);
      }
    for (std::size_t j = 0; j < 32; ++j) {
      feeds += lanes[j];
      high = static_cast<unsigned char>(high | any[j]);
    }
    for (; i < block; ++i) {
      feeds += p[i] == '\n';
      high = static_cast<unsigned char>(high | p[i]);
    }
    p += block;
    n -= block;
  }
  TextShape shape;
  shape.ascii = high < 0x80;
  shape.lines = feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
  return shape;
}

}  // namespace zelvar
