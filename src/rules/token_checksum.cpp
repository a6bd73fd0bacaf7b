#include "rules/token_checksum.h"

#include <array>
#include <cstddef>

namespace zelvar::rules {
namespace {

// Hand-written rather than linking zlib for one function: the table is
// 1 KiB, built at compile time, and nothing else in the build needs zlib.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

constexpr std::size_t kBase62Digits = 6;  // 62^6 > 2^32: every CRC-32 fits

// The value of a base62 digit (0-9A-Za-z), or -1.
int base62_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

bool crc32_base62_matches(std::string_view token) {
  const std::size_t underscore = token.rfind('_');
  const std::string_view body = underscore == std::string_view::npos ? token : token.substr(underscore + 1);
  if (body.size() <= kBase62Digits) return false;
  const std::string_view payload = body.substr(0, body.size() - kBase62Digits);
  std::uint64_t stated = 0;  // six digits reach 62^6 - 1 < 2^36: no overflow
  for (char c : body.substr(payload.size())) {
    const int digit = base62_digit(c);
    if (digit < 0) return false;
    stated = stated * 62 + static_cast<std::uint64_t>(digit);
  }
  return stated == crc32(payload);
}

}  // namespace

std::optional<TokenChecksum> token_checksum_named(std::string_view name) {
  if (name.empty()) return TokenChecksum::kNone;
  if (name == "crc32_base62") return TokenChecksum::kCrc32Base62;
  return std::nullopt;
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFFU] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

bool checksum_matches(TokenChecksum kind, std::string_view token) {
  switch (kind) {
    case TokenChecksum::kNone:
      return true;
    case TokenChecksum::kCrc32Base62:
      return crc32_base62_matches(token);
  }
  return false;
}

}  // namespace zelvar::rules
