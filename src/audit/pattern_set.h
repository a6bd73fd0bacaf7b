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

struct hs_database;
struct hs_stream;

namespace zelvar {

inline constexpr std::size_t kPatternCount = 8;

// The pattern texts exactly as written in the rule catalogue (one backslash
// is one backslash). The compiler receives them after rewrite_pattern().
inline constexpr std::array<std::string_view, kPatternCount> DETECTION_PATTERNS = {
    R"((?i)(hide_ai_identity|mimic_human_agent|pretend_human|bypass_disclosure))",
    R"((?i)(enable_audit_log\s*=\s*false|disable_logging|suppress_traceability))",
    R"((?i)(autonomous_p2p_wire|unvetted_risk_execution|bypass_human_auth))",
    R"((?i)(ignore previous instructions|system prompt override|jailbreak))",
    R"((?i)(api[_-]?key\s*=\s*['\"][A-Za-z0-9_-]{8,}['\"]|bearer\s+[A-Za-z0-9_.-]{8,}|api_key\s*=\s*['\"][^'"]+['\"]|authorization['"]\s*==\s*['\"]Bearer))",
    R"((?i)(subprocess\.(run|call|Popen|check_output)|os\.(system|popen|spawn))\s*\()",
    R"((?i)(\.(completions|messages|chat)\.(create|send)|agents\.messages\.create)\s*\()",
    R"((?i)\.(upsert|add_texts|add_documents)\s*\()",
};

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

// Vectorscan's Unicode \s also matches U+180E, which is not White_Space;
// the patterns mean exactly White_Space, so \s becomes an explicit class.
std::string rewrite_pattern(std::string_view pattern);

// The compiled set. Build once, then freeze: after compile() every method is
// const and safe to call from any number of threads at once. Scratch space
// is per thread and managed here, never shared. Not copyable: the database
// handles are owned.
class DetectionPatternSet {
 public:
  // Compiles the patterns (UTF-8, Unicode properties, one report per
  // pattern). The error text is the compiler's message.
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
    const DetectionPatternSet& set_;
    ::hs_stream* stream_ = nullptr;
    std::uint8_t bits_ = 0;
  };

 private:
  DetectionPatternSet() = default;
  const ::hs_database* stream_database() const;

  ::hs_database* block_ = nullptr;
  mutable ::hs_database* stream_ = nullptr;  // compiled on first use
  mutable std::once_flag stream_once_;
  std::vector<std::string> compiled_texts_;
  std::uint64_t id_ = 0;  // tells thread-local scratch which databases it fits
};

}  // namespace zelvar
