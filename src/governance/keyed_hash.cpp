#include "governance/keyed_hash.h"

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstring>

namespace zelvar {
namespace {

struct SipKey {
  std::uint64_t k0, k1;
};

SipKey draw_key() {
  SipKey key{};
  if (::getrandom(&key, sizeof key, 0) == static_cast<ssize_t>(sizeof key)) return key;
  // No random source (very old kernel or sandbox): the keys only defend
  // against crafted collisions, so a time-and-address mix is still better
  // than a constant.
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return SipKey{now ^ 0x9E3779B97F4A7C15ull, reinterpret_cast<std::uintptr_t>(&key) * 0xBF58476D1CE4E5B9ull};
}

const SipKey& process_key() {
  static const SipKey key = draw_key();
  return key;
}

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

std::uint64_t keyed_hash(std::string_view text) {
  const SipKey& k = process_key();
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k.k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ k.k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k.k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ k.k1;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(p + i);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t i = whole; i < n; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace zelvar
