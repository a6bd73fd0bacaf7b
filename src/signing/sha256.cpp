/*
 * SHA-256 through OpenSSL's EVP digest API: every context uses the one algorithm handle fetched
 * per process. A Sha256 needs init() before update() and final(), and each failed step throws
 * through throw_openssl_fault.
 */
#include "signing/sha256.h"

#include <new>

#include "signing/openssl_fault.h"

namespace zelvar::signing {

const EVP_MD* sha256_md() {
  // A magic static: initialised once, safely, by whichever thread comes first.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // A failed fetch stays cached as null, so every later call throws again instead of retrying.
  if (md == nullptr) throw_openssl_fault("SHA-256 is not available");
  return md;
}

MdCtxPtr new_md_ctx() {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  return ctx;
}

void MdCtxFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

void Sha256::init() {
  // Calling init() again after final() resets the same context for a new hash, as hmac_sha256 does
  // between its two passes.
  if (EVP_DigestInit_ex2(ctx_.get(), sha256_md(), nullptr) != 1) throw_openssl_fault("SHA-256 init");
}

void Sha256::update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) throw_openssl_fault("SHA-256 update");
}

void Sha256::update(std::string_view text) {
  if (EVP_DigestUpdate(ctx_.get(), text.data(), text.size()) != 1) throw_openssl_fault("SHA-256 update");
}

void Sha256::final(std::uint8_t* out) {
  if (EVP_DigestFinal_ex(ctx_.get(), out, nullptr) != 1) throw_openssl_fault("SHA-256 final");
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  Sha256 h;
  h.init();
  h.update(data);
  h.final(out.data());
  return out;
}

}  // namespace zelvar::signing
