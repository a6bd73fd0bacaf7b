// The fingerprint of a finding: SHA-256 (hex) of its path below the scanned
// root, its rule ids joined by ",", its trimmed line and the occurrence of
// that (path, rules, line) triple among the scan's findings so far, joined
// by NUL bytes. There is no line number in it, so a finding keeps its
// fingerprint when code above it moves; the occurrence keeps equal lines of
// a file apart.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "signing/sha256.h"

namespace zelvar::scanner {

inline constexpr std::size_t kFingerprintChars = 2 * signing::kSha256Bytes;
using FingerprintText = std::array<char, kFingerprintChars>;

// The fingerprint of one finding; `hash` is scratch, reused between calls.
FingerprintText finding_fingerprint(std::string_view relative, std::string_view rule_ids,
                                    std::string_view content, std::uint64_t occurrence,
                                    signing::Sha256& hash);

// Fingerprints of a scan's findings in their order, counting equal triples
// as it goes. One per scan; not thread-safe. It keeps views of the paths
// and lines it is given: they must outlive it.
class FingerprintCounter {
 public:
  // The next finding's fingerprint. `rules_key` stands for its list of rule
  // ids (equal lists, equal keys; the caller numbers them) and `rule_ids`
  // is that list's text.
  FingerprintText next(std::string_view relative, std::uint64_t rules_key, std::string_view rule_ids,
                       std::string_view content);

 private:
  struct Triple {
    std::string_view relative;
    std::uint64_t rules_key;
    std::string_view content;
    bool operator==(const Triple&) const = default;
  };
  struct TripleHash {
    std::size_t operator()(const Triple& t) const noexcept;
  };
  // Views, not copies: a key string built and stored per finding took a
  // fifth of the time of making the records.
  std::unordered_map<Triple, std::uint64_t, TripleHash> seen_;  // -> occurrences so far
  signing::Sha256 hash_;
};

}  // namespace zelvar::scanner
