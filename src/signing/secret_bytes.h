// A fixed-size buffer for key material that is wiped when it goes out of
// scope, on every path (early returns and exceptions included).
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvar::signing {

// Owns N bytes of secret data on the stack. Not copyable or movable: a copy
// would be a second place to wipe. Not thread-safe; use within one call.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // OPENSSL_cleanse rather than memset: the compiler may drop a plain store
  // to memory that is never read again.
  ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace zelvar::signing
