// The eight built-in detection patterns, compiled together into one
// Vectorscan database so that one linear-time pass answers which of them
// match anywhere in a text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "patterns/builtin_rows.h"
#include "patterns/pattern_db.h"

namespace zelvar {

// The pattern texts exactly as written in the rule catalogue (one backslash
// is one backslash): the pattern column of the built-in rows. The compiler
// receives them after rewrite_pattern().
inline constexpr std::array<std::string_view, kPatternCount> DETECTION_PATTERNS =
    builtin_column<std::string_view>([](const BuiltinRow& row) { return row.pattern; });

// Which of the eight patterns matched: eight flags, iterated in ascending
// index order. Index 8 and up is never contained.
class PatternMatch {
 public:
  constexpr PatternMatch() = default;
  constexpr explicit PatternMatch(std::uint8_t bits) : bits_(bits) {}

  constexpr bool contains(std::size_t index) const {
    return index < kPatternCount && ((bits_ >> index) & 1u) != 0;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint8_t bits() const { return bits_; }

 private:
  std::uint8_t bits_ = 0;
};

// The patterns that matched a text, and whether every match's end was kept
// (match_ends).
struct MatchEnds {
  PatternMatch matched;
  bool complete = true;
};

// Vectorscan's Unicode \s also matches U+180E, which is not White_Space;
// the patterns mean exactly White_Space, so \s becomes an explicit class.
std::string rewrite_pattern(std::string_view pattern);

// The Vectorscan flags for the built-in patterns in a rule set of the
// product (UTF-8, Unicode properties, one report per pattern).
unsigned int builtin_pattern_flags();

// The compiled set. Build once, then freeze: after compile() every method is
// const and safe to call from any number of threads at once. Scratch space
// is per thread and managed here, never shared. Not copyable: the database
// handles are owned.
class DetectionPatternSet {
 public:
  // Compiles the patterns (UTF-8, Unicode properties, every match
  // reported). The error text is the compiler's message. The detailed scan
  // tests only the lines that hold a match's end, which finds every line
  // that matches alone only for patterns without anchors (^, $, \A, \z,
  // \Z), as the built-in ones are.
  static Result<std::shared_ptr<const DetectionPatternSet>> compile(
      std::span<const std::string_view> patterns);

  // The set of the built-in patterns, compiled once per process and shared
  // by every engine: compiling costs tens of milliseconds, the database is
  // immutable, and no caller can tell one engine's copy from another's.
  static Result<std::shared_ptr<const DetectionPatternSet>> builtin();

  // The compiled block-mode (or stream-mode) database as bytes, for
  // embedding at build time.
  Result<std::string> serialize(bool stream) const;

  ~DetectionPatternSet();
  DetectionPatternSet(const DetectionPatternSet&) = delete;
  DetectionPatternSet& operator=(const DetectionPatternSet&) = delete;

  // Which patterns match anywhere in `text` (valid UTF-8). One pass for all
  // patterns, linear in the length; stops early once every pattern in
  // `wanted` has matched. Throws InternalFault only if Vectorscan itself
  // fails (scratch allocation): a failure never reads as "no match".
  PatternMatch match(std::string_view text, PatternMatch wanted = PatternMatch(0xFF)) const;

  // The same pass over all of `text`, which also appends to `ends` the
  // offset just past every match of every pattern (unordered, repeats
  // possible), at most `max_ends` of them. With more, the scan stops early
  // and `complete` is false: `ends` is then partial, and so may `matched` be.
  MatchEnds match_ends(std::string_view text, std::vector<std::uint64_t>& ends,
                       std::size_t max_ends) const;

  // Incremental matching over a text delivered in pieces (for inputs too
  // large for one block scan or read in chunks). Matches may span pieces.
  // Keeps a reference to `set`, which must outlive the stream. One thread.
  class Stream {
   public:
    explicit Stream(const DetectionPatternSet& set);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    void feed(std::string_view piece);
    PatternMatch finish();  // closes the stream; call once

   private:
    std::uint8_t bits_ = 0;  // before stream_, which reports into it
    PatternDatabase::Stream stream_;
  };

 private:
  DetectionPatternSet() = default;

  std::unique_ptr<PatternDatabase> db_;
};

}  // namespace zelvar
