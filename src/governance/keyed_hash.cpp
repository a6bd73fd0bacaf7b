#include "governance/keyed_hash.h"

#include <sodium.h>

#include <array>
#include <cstring>

#include "signing/os_random.h"
#include "signing/sodium_ready.h"

namespace zelvar {
namespace {

using HashKey = std::array<std::uint8_t, crypto_shorthash_KEYBYTES>;

const HashKey& process_key() {
  static const HashKey key = [] {
    signing::ensure_sodium_ready();
    HashKey k;
    signing::fill_os_random(k);
    return k;
  }();
  return key;
}

}  // namespace

std::uint64_t keyed_hash(std::string_view text) {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), process_key().data());
  std::uint64_t h;
  static_assert(sizeof h == sizeof out);
  std::memcpy(&h, out, sizeof h);
  return h;
}

}  // namespace zelvar
