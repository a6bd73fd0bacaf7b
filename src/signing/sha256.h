// SHA-256 through OpenSSL, with the algorithm fetched once per process.
//
// OpenSSL 3 looks an algorithm up by name in its provider store every time a
// context is initialised with an implicit EVP_sha256(); fetching once and
// reusing the handle skips that lookup on every hash.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zelvar::signing {

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;

// The fetched SHA-256 algorithm; lives until the process ends. Thread-safe.
// Throws zelvar::InternalFault if the default provider lacks SHA-256.
const EVP_MD* sha256_md();

struct MdCtxFree {
  // EVP_MD_CTX_free clears the hash state before releasing it. Out of line,
  // so that the Python modules call OpenSSL through the engine library only.
  void operator()(EVP_MD_CTX* ctx) const;
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A new digest context; throws std::bad_alloc when OpenSSL cannot allocate.
MdCtxPtr new_md_ctx();

// Incremental SHA-256 over one reusable context. Not thread-safe; one per
// call. Every step that OpenSSL reports as failed throws InternalFault: with
// a fetched algorithm and memory in hand, a hash cannot fail.
class Sha256 {
 public:
  Sha256() : ctx_(new_md_ctx()) {}
  void init();
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view text);
  void final(std::uint8_t* out);  // writes kSha256Bytes bytes

 private:
  MdCtxPtr ctx_;
};

Sha256Digest sha256(std::span<const std::uint8_t> data);

}  // namespace zelvar::signing
