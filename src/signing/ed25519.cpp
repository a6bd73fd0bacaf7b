#include "signing/ed25519.h"

#include <algorithm>
#include <array>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <memory>

#include "common/internal_fault.h"
#include "signing/hex.h"
#include "signing/openssl_fault.h"
#include "signing/os_random.h"
#include "signing/secret_bytes.h"
#include "signing/sha256.h"
#include "signing/sodium_ready.h"

namespace zelvar::signing {

namespace {

static_assert(crypto_sign_ed25519_SEEDBYTES == kEd25519KeyBytes);
static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == kEd25519KeyBytes);
static_assert(crypto_sign_ed25519_BYTES == kEd25519SignatureBytes);

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

using PrivateKey = SecretBytes<kEd25519KeyBytes>;
using PublicKeyBytes = std::array<std::uint8_t, kEd25519KeyBytes>;
using SignatureBytes = std::array<std::uint8_t, kEd25519SignatureBytes>;
// libsodium's signing key: the 32-byte private key followed by the public key.
using SodiumSigningKey = SecretBytes<crypto_sign_ed25519_SECRETKEYBYTES>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Derives the public key and libsodium's signing key from a private key
// (SHA-512, clamping, one base-point multiplication); libsodium wipes the
// hash and scalar it works with, the caller's SodiumSigningKey wipes itself.
// libsodium 1.0.18 does this in 14 us where OpenSSL 3.0 takes 38 us, and
// derivation plus signing in 30 us against 77 us (C++, best of five
// batches of 1000 calls, 64-byte message).
void derive_keys(const PrivateKey& key, std::uint8_t* public_key, SodiumSigningKey& signing_key) {
  if (crypto_sign_ed25519_seed_keypair(public_key, signing_key.data(), key.data()) != 0) {
    throw InternalFault("Ed25519 key derivation failed");
  }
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

// The eight points of small order (the torsion subgroup), in their canonical
// encodings: the identity, the point of order 2, two of order 4 and four of
// order 8. Only for these can a key or R be refused by libsodium and still
// verify by the cofactorless equation.
constexpr std::array<std::array<std::uint8_t, 32>, 8> kSmallOrderEncodings = {{
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
}};

bool is_small_order_encoding(const std::uint8_t* point) {
  for (const auto& e : kSmallOrderEncodings)
    if (std::equal(e.begin(), e.end(), point)) return true;
  return false;
}

// The verification that decides: cofactorless, S below L, small-order keys
// and R values allowed (OpenSSL 3 applies exactly these rules). `public_key`
// must already have passed is_canonical_point_encoding.
bool openssl_verify(std::string_view chain_hash, const SignatureBytes& signature,
                    const PublicKeyBytes& public_key) {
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
                                 bytes_of(chain_hash), chain_hash.size());
  if (verdict != 1) {
    // A refused signature may leave an entry in the error queue; it is an
    // answer, not an error, so leave nothing behind.
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace

Ed25519KeyPair::~Ed25519KeyPair() {
  OPENSSL_cleanse(private_key_hex.data(), private_key_hex.size());
}

void generate_ed25519_keypair(Ed25519KeyPair& out) {
  ensure_sodium_ready();
  PrivateKey key;
  fill_os_random(key.span());
  PublicKeyBytes public_key{};
  {
    SodiumSigningKey signing_key;  // not needed here: wiped at once
    derive_keys(key, public_key.data(), signing_key);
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
  ensure_sodium_ready();
  PublicKeyBytes public_key{};
  SodiumSigningKey signing_key;
  derive_keys(key, public_key.data(), signing_key);

  // Deterministic RFC 8032 signing: the nonce comes from the private key's
  // hash and the message, so it gives the same bytes as OpenSSL's (a test
  // holds the two side by side).
  SignatureBytes signature{};
  if (crypto_sign_ed25519_detached(signature.data(), nullptr, bytes_of(chain_hash), chain_hash.size(),
                                   signing_key.data()) != 0) {
    throw InternalFault("Ed25519 signing failed");
  }
  return hex_encode(signature);
}

bool verify_ed25519(std::string_view chain_hash, std::string_view signature_hex,
                    std::string_view public_key_hex) {
  if (chain_hash.empty() || signature_hex.empty()) return false;
  PublicKeyBytes public_key{};
  if (!hex_decode(public_key_hex, public_key)) return false;
  SignatureBytes signature{};
  if (!hex_decode(signature_hex, signature)) return false;
  if (!is_canonical_point_encoding(public_key)) return false;

  // libsodium checks the same cofactorless equation with S below L, and
  // refuses on top of that public keys and R values of small order (and
  // non-canonical encodings, which never verify here either: such keys were
  // refused above, and such an R never equals the encoding the equation
  // computes). So its answer is ours, except where the key or R is one of
  // the small-order points: those get the OpenSSL check, which accepts them.
  // tests/test_signing_ed25519.py holds libsodium's answers beside ours.
  // libsodium takes 42 us against OpenSSL 3.0's 100 us, measured as above.
  if (is_small_order_encoding(public_key.data()) || is_small_order_encoding(signature.data()))
    return openssl_verify(chain_hash, signature, public_key);
  ensure_sodium_ready();
  return crypto_sign_ed25519_verify_detached(signature.data(), bytes_of(chain_hash),
                                             chain_hash.size(), public_key.data()) == 0;
}

}  // namespace zelvar::signing
