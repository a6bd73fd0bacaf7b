// HMAC-SHA256 of a chain hash, three ways, timed in C++ without the Python
// call: our RFC 2104 code over one digest context (signing/hmac.cpp),
// libsodium's crypto_auth_hmacsha256, and OpenSSL's EVP_MAC fetched once
// (only a context per call). Each produces the same lower-case hex text.
// Run by bench/hmac_native.sh.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "signing/hex.h"
#include "signing/hmac.h"

namespace {

using zelvar::signing::HmacHex;

HmacHex ours(std::string_view msg, std::string_view key) { return *zelvar::signing::sign_chain_hash(msg, key); }

HmacHex sodium(std::string_view msg, std::string_view key) {
  // The key of any length goes through the init/update/final API; the
  // one-shot crypto_auth_hmacsha256 takes only 32-byte keys.
  crypto_auth_hmacsha256_state st;
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> tag;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  crypto_auth_hmacsha256_final(&st, tag.data());
  sodium_memzero(&st, sizeof st);
  HmacHex text{};
  zelvar::signing::hex_encode(tag, text.data());
  return text;
}

EVP_MAC* fetched_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

HmacHex evp(std::string_view msg, std::string_view key) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(fetched_mac());
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 32> tag;
  std::size_t len = 0;
  if (!EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) ||
      !EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) ||
      !EVP_MAC_final(ctx, tag.data(), &len, tag.size()))
    std::abort();
  EVP_MAC_CTX_free(ctx);
  HmacHex text{};
  zelvar::signing::hex_encode(tag, text.data());
  return text;
}

template <class F>
double best_ns(F f, std::string_view msg, std::string_view key) {
  constexpr int kCalls = 200000;
  double best = 1e30;
  volatile char sink = 0;
  for (int round = 0; round < 7; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) sink = sink + f(msg, key)[0];
    const std::chrono::duration<double, std::nano> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count() / kCalls);
  }
  return best;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const std::string chain_hash(64, 'a');
  const std::string short_key = "hub-shared-secret-0123456789";
  const std::string long_key(200, 'k');
  struct Case {
    const char* name;
    std::string_view msg, key;
  } cases[] = {{"64-char chain hash, 28-byte secret", chain_hash, short_key},
               {"64-char chain hash, 200-byte secret", chain_hash, long_key}};
  for (const Case& c : cases) {
    if (ours(c.msg, c.key) != sodium(c.msg, c.key) || ours(c.msg, c.key) != evp(c.msg, c.key)) {
      std::puts("the three HMACs disagree");
      return 1;
    }
    const double a = best_ns(ours, c.msg, c.key);
    const double b = best_ns(sodium, c.msg, c.key);
    const double e = best_ns(evp, c.msg, c.key);
    std::printf("%-38s ours %7.1f ns   libsodium %7.1f ns (%.2fx)   EVP_MAC once-fetched %7.1f ns (%.2fx)\n",
                c.name, a, b, b / a, e, e / a);
  }
  return 0;
}
