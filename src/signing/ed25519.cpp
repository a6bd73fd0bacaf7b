#include "signing/ed25519.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "signing/hex.h"
#include "signing/openssl_fault.h"
#include "signing/os_random.h"
#include "signing/secret_bytes.h"
#include "signing/sha256.h"

namespace zelvar::signing {

namespace {

struct PkeyFree {
  // Frees an Ed25519 key object; OpenSSL clears its private half first
  // (OPENSSL_secure_clear_free), so key objects need no extra wipe.
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

using PrivateKey = SecretBytes<kEd25519KeyBytes>;
using PublicKeyBytes = std::array<std::uint8_t, kEd25519KeyBytes>;

// The key object for a private key; OpenSSL derives the public half from it
// (SHA-512, clamping, one base-point multiplication) and wipes the
// intermediate scalar.
PkeyPtr private_key_object(const PrivateKey& key) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, key.data(), key.size()));
  if (!pkey) throw_openssl_fault("Ed25519 private key");
  return pkey;
}

// RFC 8032 section 5.1.3 refuses two kinds of encoding that OpenSSL lets
// through:
//   - a y coordinate of p = 2^255 - 19 or more (OpenSSL reduces it mod p),
//   - x = 0 with the sign bit set (OpenSSL ignores the sign of a zero x).
// Both give a second text for a point that already has one, so a signature
// would verify under two different public-key texts. Public data: no need
// for constant time here.
bool is_canonical_point_encoding(const PublicKeyBytes& a) {
  const bool sign = (a[31] & 0x80u) != 0;
  const std::uint8_t top = a[31] & 0x7fu;
  bool middle_all_ff = true;
  bool middle_all_00 = true;
  for (std::size_t i = 1; i < 31; ++i) {
    middle_all_ff = middle_all_ff && a[i] == 0xff;
    middle_all_00 = middle_all_00 && a[i] == 0x00;
  }
  // Little-endian p is ed ff .. ff 7f; y >= p means the same top bytes and a
  // low byte of 0xed or more.
  if (top == 0x7f && middle_all_ff && a[0] >= 0xed) return false;
  // x is zero exactly when y = 1 or y = p - 1 (ec ff .. ff 7f).
  const bool y_is_one = top == 0x00 && middle_all_00 && a[0] == 0x01;
  const bool y_is_minus_one = top == 0x7f && middle_all_ff && a[0] == 0xec;
  return !(sign && (y_is_one || y_is_minus_one));
}

}  // namespace

Ed25519KeyPair::~Ed25519KeyPair() {
  OPENSSL_cleanse(private_key_hex.data(), private_key_hex.size());
}

void generate_ed25519_keypair(Ed25519KeyPair& out) {
  PrivateKey key;
  fill_os_random(key.span());
  PkeyPtr pkey = private_key_object(key);

  PublicKeyBytes public_key{};
  std::size_t public_len = public_key.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), public_key.data(), &public_len) != 1 ||
      public_len != public_key.size()) {
    throw_openssl_fault("Ed25519 public key");
  }
  Sha256Digest digest = sha256(public_key);

  hex_encode(key.span(), out.private_key_hex.data());
  hex_encode(public_key, out.public_key_hex.data());
  char* fp = out.fingerprint.data();
  kFingerprintPrefix.copy(fp, kFingerprintPrefix.size());
  hex_encode(digest, fp + kFingerprintPrefix.size());
}

std::optional<std::string> sign_ed25519(std::string_view chain_hash,
                                        std::string_view private_key_hex) {
  if (chain_hash.empty()) return std::nullopt;
  PrivateKey key;  // wiped on every return below
  if (!hex_decode(private_key_hex, key.span())) return std::nullopt;
  PkeyPtr pkey = private_key_object(key);

  MdCtxPtr ctx = new_md_ctx();
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) != 1) {
    throw_openssl_fault("Ed25519 sign init");
  }
  std::array<std::uint8_t, kEd25519SignatureBytes> signature{};
  std::size_t signature_len = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &signature_len,
                     reinterpret_cast<const unsigned char*>(chain_hash.data()),
                     chain_hash.size()) != 1 ||
      signature_len != signature.size()) {
    throw_openssl_fault("Ed25519 sign");
  }
  return hex_encode(signature);
}

bool verify_ed25519(std::string_view chain_hash, std::string_view signature_hex,
                    std::string_view public_key_hex) {
  if (chain_hash.empty() || signature_hex.empty()) return false;
  PublicKeyBytes public_key{};
  if (!hex_decode(public_key_hex, public_key)) return false;
  std::array<std::uint8_t, kEd25519SignatureBytes> signature{};
  if (!hex_decode(signature_hex, signature)) return false;
  if (!is_canonical_point_encoding(public_key)) return false;

  // OpenSSL only stores the 32 bytes here; decoding the point (and refusing
  // one off the curve) happens inside EVP_DigestVerify.
  PkeyPtr pkey(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, public_key.data(), public_key.size()));
  if (!pkey) throw_openssl_fault("Ed25519 public key");
  MdCtxPtr ctx = new_md_ctx();
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) != 1) {
    throw_openssl_fault("Ed25519 verify init");
  }
  int verdict = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                 reinterpret_cast<const unsigned char*>(chain_hash.data()),
                                 chain_hash.size());
  if (verdict != 1) {
    // A refused signature may leave an entry in the error queue; it is an
    // answer, not an error, so leave nothing behind.
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace zelvar::signing
