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
  // The findings that follow are of the file at `relative` below its root;
  // `findings`: about how many, to make room up front.
  void file(std::string_view relative, std::size_t findings = 0);
  // The next finding's fingerprint. `rules_key` stands for its list of rule
  // ids (equal lists, equal keys; the caller numbers them) and `rule_ids`
  // is that list's text.
  FingerprintText next(std::uint64_t rules_key, std::string_view rule_ids, std::string_view content);
  // Only the next finding's occurrence, for a caller that makes the
  // fingerprints itself (finding_fingerprint, on any thread).
  std::uint64_t occurrence(std::uint64_t rules_key, std::string_view content);

 private:
  struct Line {
    std::uint64_t rules_key;
    std::string_view content;
    bool operator==(const Line&) const = default;
  };
  struct LineHash {
    std::size_t operator()(const Line& line) const noexcept;
  };
  using Counts = std::pmr::unordered_map<Line, std::uint64_t, LineHash>;  // -> occurrences
  // Counting equal lines took two thirds of the time of the fingerprints
  // in one map for the whole scan (16 ms of 40,000 findings' 24, perf: a
  // cache miss or two per finding). One map per path stays in the cache
  // while its file is counted, and takes its nodes from one arena; lines
  // are views, not copies.
  std::pmr::monotonic_buffer_resource arena_;
  std::unordered_map<std::string_view, Counts> paths_;  // files of two roots may share a path
  std::string_view relative_;
  Counts* counts_ = nullptr;
  signing::Sha256 hash_;
};

}  // namespace zelvar::scanner
