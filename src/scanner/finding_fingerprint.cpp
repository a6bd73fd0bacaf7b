#include "scanner/finding_fingerprint.h"

#include <charconv>
#include <functional>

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

void FingerprintCounter::file(std::string_view relative, std::size_t findings) {
  relative_ = relative;
  counts_ = &paths_.try_emplace(relative, Counts(&arena_)).first->second;
  counts_->reserve(counts_->size() + findings);
}

std::size_t FingerprintCounter::LineHash::operator()(const Line& line) const noexcept {
  // Boost's hash_combine of the line's hash and its rules key.
  std::size_t h = std::hash<std::string_view>()(line.content);
  return h ^ (static_cast<std::size_t>(line.rules_key) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::uint64_t FingerprintCounter::occurrence(std::uint64_t rules_key, std::string_view content) {
  return ++(*counts_)[Line{rules_key, content}];
}

FingerprintText FingerprintCounter::next(std::uint64_t rules_key, std::string_view rule_ids,
                                         std::string_view content) {
  return finding_fingerprint(relative_, rule_ids, content, occurrence(rules_key, content), hash_);
}

}  // namespace zelvar::scanner
