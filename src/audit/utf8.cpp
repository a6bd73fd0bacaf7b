#include "audit/utf8.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>

namespace zelvar {
namespace {

// Allowed range of the second byte after each lead byte (Unicode Table 3-7);
// later continuation bytes are always 0x80..0xBF.
struct LeadRule {
  std::size_t length;  // 0: not a lead byte
  std::uint8_t second_lo;
  std::uint8_t second_hi;
};

constexpr LeadRule lead_rule(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};  // stray continuation byte or overlong 2-byte lead
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong 3-byte forms
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};  // no overlong 4-byte forms
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

std::string invalid(std::size_t subpart, std::size_t index) {
  return "invalid utf-8 sequence of " + std::to_string(subpart) + " bytes from index " +
         std::to_string(index);
}

std::string incomplete(std::size_t index) {
  return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

// The slow path: walks the bytes until the first ill-formed sequence. Only
// reached when the vectorised check has already said the input is bad.
std::optional<std::string> locate_error(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const LeadRule rule = lead_rule(p[i]);
    if (rule.length == 0) return invalid(1, i);
    if (i + 1 >= n) return incomplete(i);
    if (p[i + 1] < rule.second_lo || p[i + 1] > rule.second_hi) return invalid(1, i);
    for (std::size_t k = 2; k < rule.length; ++k) {
      if (i + k >= n) return incomplete(i);
      if (!is_continuation(p[i + k])) return invalid(k, i);
    }
    i += rule.length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_error_detail(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::nullopt;
  return locate_error(bytes);
}

Result<Ok> validate_payload_utf8(std::string_view bytes) {
  auto detail = utf8_error_detail(bytes);
  if (!detail) return Ok{};
  return Error::value_error(std::string(kInvalidUtf8Prefix) + *detail);
}

Result<Ok> copy_valid_payload(std::string_view bytes, std::string& out) {
  // Pieces well inside the first-level data cache.
  constexpr std::size_t kPiece = 16 * 1024;
  out.clear();
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = std::min(bytes.size(), start + kPiece);
    // End the piece on a character boundary: back up over at most three
    // continuation bytes. A longer run is ill-formed and fails either way.
    for (int k = 0; k < 3 && end < bytes.size() && end > start + 1 && is_continuation(p[end]); ++k)
      --end;
    out.append(bytes.data() + start, end - start);
    if (!simdjson::validate_utf8(out.data() + start, end - start)) {
      out.clear();
      return Error::value_error(std::string(kInvalidUtf8Prefix) +
                                locate_error(bytes).value_or("invalid utf-8"));
    }
    start = end;
  }
  return Ok{};
}

}  // namespace zelvar
