#include "scanner/finding_fingerprint.h"

#include <charconv>

#include "signing/hex.h"

namespace zelvar::scanner {

FingerprintText finding_fingerprint(std::string_view relative, std::string_view rule_ids,
                                    std::string_view content, std::uint64_t occurrence,
                                    signing::Sha256& hash) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, occurrence);
  (void)ec;  // 20 digits hold any 64-bit count
  static constexpr std::string_view kNul("\0", 1);
  hash.init();
  hash.update(relative);
  hash.update(kNul);
  hash.update(rule_ids);
  hash.update(kNul);
  hash.update(content);
  hash.update(kNul);
  hash.update(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  signing::Sha256Digest digest;
  hash.final(digest.data());
  FingerprintText text;
  signing::hex_encode(digest, text.data());
  return text;
}

FingerprintText FingerprintCounter::next(std::string_view relative, std::uint64_t rules_key,
                                         std::string_view rule_ids, std::string_view content) {
  // The path's length in front and the rules key ended by a NUL: the parts
  // of the key cannot run into each other.
  key_.assign(std::to_string(relative.size()));
  key_.push_back(':');
  key_.append(relative);
  key_.append(std::to_string(rules_key));
  key_.push_back('\0');
  key_.append(content);
  std::uint64_t occurrence = ++seen_[key_];
  return finding_fingerprint(relative, rule_ids, content, occurrence, hash_);
}

}  // namespace zelvar::scanner
