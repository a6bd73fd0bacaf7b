// Ed25519 identity keys and block signatures (RFC 8032: pure Ed25519 with
// SHA-512, no context, no prehash). Keys are derived and messages signed
// with libsodium; verification asks libsodium first and OpenSSL whenever
// libsodium refuses (see verify_ed25519 in ed25519.cpp).
//
// Keys and signatures travel as hexadecimal text. The message is the chain
// hash text's own bytes: never hex-decoded, never hashed first. Every
// function is a pure function of its arguments (apart from the random bytes
// of a new key pair), keeps no state and is thread-safe. Key material
// derived inside a call is wiped before the call returns, on every path.
//
// Verification rules, as OpenSSL applies them and tests/test_signing_ed25519.py
// pins down (libsodium accepts a subset: it also refuses small-order keys
// and R values):
//   - S must be below the group order L; S >= L is refused even when
//     S - L would satisfy the equation;
//   - the equation is the cofactorless [S]B - [k]A == R, with R compared as
//     32 encoded bytes;
//   - public keys and R values of small order are not refused as such.
// On top of OpenSSL we refuse public keys that are not in RFC 8032's
// canonical encoding (see ed25519.cpp): OpenSSL reduces such a y coordinate
// modulo p instead, so several texts would name one key.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvar::signing {

inline constexpr std::size_t kEd25519KeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
inline constexpr std::string_view kFingerprintPrefix = "sha256:";

// A fresh identity as text. Holds the private key, so it wipes itself.
struct Ed25519KeyPair {
  std::array<char, 2 * kEd25519KeyBytes> private_key_hex{};
  std::array<char, 2 * kEd25519KeyBytes> public_key_hex{};
  // "sha256:" and the hex of SHA-256 over the 32 public-key bytes.
  std::array<char, kFingerprintPrefix.size() + 64> fingerprint{};

  Ed25519KeyPair() = default;
  Ed25519KeyPair(const Ed25519KeyPair&) = delete;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = delete;
  ~Ed25519KeyPair();

  std::string_view private_key() const { return {private_key_hex.data(), private_key_hex.size()}; }
  std::string_view public_key() const { return {public_key_hex.data(), public_key_hex.size()}; }
  std::string_view fingerprint_text() const { return {fingerprint.data(), fingerprint.size()}; }
};

// Draws 32 bytes from the operating system's random source as the private
// key and derives the rest. Throws zelvar::InternalFault when the random
// source (or libsodium) fails; `out` is then left as it was.
void generate_ed25519_keypair(Ed25519KeyPair& out);

// The 128 lower-case hex digits of the deterministic signature of
// `chain_hash` under the private key given as 64 hex digits (either case).
// nullopt when the chain hash is empty or the key text is not exactly 32
// bytes of hexadecimal. Throws InternalFault only if libsodium fails.
[[nodiscard]] std::optional<std::string> sign_ed25519(std::string_view chain_hash,
                                        std::string_view private_key_hex);

// True when `signature_hex` (128 hex digits, either case) is a valid
// signature of `chain_hash` under `public_key_hex` (64 hex digits, either
// case). Every malformed input is simply false.
bool verify_ed25519(std::string_view chain_hash, std::string_view signature_hex,
                    std::string_view public_key_hex);

}  // namespace zelvar::signing
