// The fingerprint of a finding: SHA-256 (hex) of its path below the scanned
// root, its rule ids joined by ",", its trimmed line and the occurrence of
// that (path, rules, line) triple among the scan's findings so far, joined
// by NUL bytes. There is no line number in it, so a finding keeps its
// fingerprint when code above it moves; the occurrence keeps equal lines of
// a file apart.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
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
  // `findings`: about how many will be asked for, to make room up front.
  explicit FingerprintCounter(std::size_t findings = 0);

  // The findings that follow are of the file at `relative` below its root.
  void file(std::string_view relative);
  // The next finding's fingerprint. `rules_key` stands for its list of rule
  // ids (equal lists, equal keys; the caller numbers them) and `rule_ids`
  // is that list's text.
  FingerprintText next(std::uint64_t rules_key, std::string_view rule_ids, std::string_view content);

 private:
  struct Triple {
    std::uint64_t path;  // the number of the path below the root
    std::uint64_t rules_key;
    std::string_view content;
    bool operator==(const Triple&) const = default;
  };
  struct TripleHash {
    std::size_t operator()(const Triple& t) const noexcept;
  };
  // Counting equal triples was half the cost of the fingerprints (perf, 40,000
  // findings): views rather than a key string per finding, paths hashed once
  // per file, and the map's nodes taken from one arena rather than malloc.
  std::pmr::monotonic_buffer_resource arena_;
  std::unordered_map<std::string_view, std::uint64_t> paths_;  // two roots may share one
  std::pmr::unordered_map<Triple, std::uint64_t, TripleHash> seen_{&arena_};  // -> occurrences
  std::string_view relative_;
  std::uint64_t path_ = 0;
  signing::Sha256 hash_;
};

}  // namespace zelvar::scanner
