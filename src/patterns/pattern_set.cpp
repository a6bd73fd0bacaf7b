#include "patterns/pattern_set.h"

#include <hs/hs.h>

#include <cstdlib>
#include <vector>

#include "common/internal_fault.h"
#include "common/white_space.h"

// Databases of the built-in patterns, compiled and serialised when the
// extension is built (pattern_db_gen.cpp). Weak: targets linked without them
// (fuzzers, tools) simply compile at run time.
extern "C" {
__attribute__((weak)) extern const unsigned char zelvar_builtin_block_db[];
__attribute__((weak)) extern const std::size_t zelvar_builtin_block_db_size;
__attribute__((weak)) extern const unsigned char zelvar_builtin_stream_db[];
__attribute__((weak)) extern const std::size_t zelvar_builtin_stream_db_size;
}

namespace zelvar {
namespace {

// The built-in patterns mean exactly what the rule catalogue says under
// Unicode semantics. The set reports every match, not one per pattern: the
// end of each match tells the detailed scan which lines to test, and
// Vectorscan matches no slower for it (bench/bench_scan.py). It has no ASCII
// form (PatternDatabase): on the standard library's files that form matches
// 7% faster, and telling ASCII files apart costs as much again.
constexpr unsigned int kSetFlags = HS_FLAG_UTF8 | HS_FLAG_UCP;

// Built for any x86-64 processor: Vectorscan 5.4 then matches this set over
// source files in 60% of the time its AVX2 / AVX-512 database takes (the
// standard library 7.4 ms against 12.5 ms, pydantic-ai's 45 against 51, agno's
// 8.6 against 17, one thread), and a database embedded at build time loads
// on any machine.
constexpr CompileOptions kSetOptions{.ascii_form = false, .generic_cpu = true};

struct MatchState {
  std::uint8_t bits;
  std::uint8_t wanted;
};

bool on_match(unsigned int id, std::uint64_t, void* ctx) {
  auto* st = static_cast<MatchState*>(ctx);
  st->bits |= static_cast<std::uint8_t>(1u << id);
  // Stops the scan once every pattern the caller asked about is known.
  return (st->bits & st->wanted) == st->wanted;
}

struct EndsState {
  std::uint8_t bits;
  std::vector<std::uint64_t>& ends;
  std::size_t room;  // how many more ends may be kept
};

bool on_match_end(unsigned int id, std::uint64_t end, void* ctx) {
  auto* st = static_cast<EndsState*>(ctx);
  st->bits |= static_cast<std::uint8_t>(1u << id);
  if (st->room == 0) return true;  // too many: the caller falls back
  --st->room;
  st->ends.push_back(end);
  return false;
}

std::vector<std::string> compiled_texts(std::span<const std::string_view> patterns) {
  std::vector<std::string> texts;
  for (auto p : patterns) texts.push_back(rewrite_pattern(p));
  return texts;
}

}  // namespace

// One report per pattern: the product's rule sets count on it.
unsigned int builtin_pattern_flags() { return kSetFlags | HS_FLAG_SINGLEMATCH; }

std::string rewrite_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        static const std::string white_space = white_space_regex_class();  // Unicode White_Space, exactly
        out += white_space;
      } else {
        out += pattern[i];
        out += pattern[i + 1];
      }
      ++i;  // an escape is two characters: never read its second as a new escape
      continue;
    }
    out += pattern[i];
  }
  return out;
}

Result<std::shared_ptr<const DetectionPatternSet>> DetectionPatternSet::compile(
    std::span<const std::string_view> patterns) {
  if (patterns.size() > kPatternCount) return Error::value_error("at most 8 patterns are supported");
  auto db = PatternDatabase::compile(compiled_texts(patterns),
                                     std::vector<unsigned int>(patterns.size(), kSetFlags), nullptr,
                                     kSetOptions);
  if (!db.ok()) return db.error();
  std::unique_ptr<DetectionPatternSet> set(new DetectionPatternSet());
  set->db_ = std::move(db).value();
  return std::shared_ptr<const DetectionPatternSet>(std::move(set));
}

namespace {

std::string_view embedded(const unsigned char* bytes, const std::size_t* size) {
  if (bytes == nullptr || size == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), *size};
}

}  // namespace

Result<std::shared_ptr<const DetectionPatternSet>> DetectionPatternSet::builtin() {
  // Function-local static: built by the first engine, thread-safe, and kept
  // (never destroyed at exit) so that late worker threads stay safe. The
  // build-time database loads in well under a millisecond where compiling
  // takes tens of milliseconds.
  static auto* shared = new Result<std::shared_ptr<const DetectionPatternSet>>([] {
    std::span<const std::string_view> patterns(DETECTION_PATTERNS);
    // A database serialised at build time, unless absent or unsuited to this
    // machine (Vectorscan refuses one built for other CPU features); then
    // the patterns are compiled.
    std::unique_ptr<PatternDatabase> db = PatternDatabase::deserialize(
        embedded(zelvar_builtin_block_db, &zelvar_builtin_block_db_size),
        embedded(zelvar_builtin_stream_db, &zelvar_builtin_stream_db_size), {}, compiled_texts(patterns),
        std::vector<unsigned int>(patterns.size(), kSetFlags), kSetOptions);
#ifdef ZELVAR_TEST_HOOKS
    // Lets the tests run the compile-at-run-time path too.
    if (std::getenv("ZELVAR_TEST_COMPILE_PATTERNS") != nullptr) db.reset();
#endif
    if (db == nullptr) return compile(patterns);
    std::unique_ptr<DetectionPatternSet> set(new DetectionPatternSet());
    set->db_ = std::move(db);
    return Result<std::shared_ptr<const DetectionPatternSet>>(
        std::shared_ptr<const DetectionPatternSet>(std::move(set)));
  }());
  return *shared;
}

Result<std::string> DetectionPatternSet::serialize(bool stream) const {
  return db_->serialize(stream ? DatabaseForm::kStream : DatabaseForm::kBlock);
}

DetectionPatternSet::~DetectionPatternSet() = default;

PatternMatch DetectionPatternSet::match(std::string_view text, PatternMatch wanted) const {
  if (wanted.empty() || text.empty()) return {};
  MatchState st{0, wanted.bits()};
  db_->scan(text, on_match, &st);
  return PatternMatch(st.bits);
}

MatchEnds DetectionPatternSet::match_ends(std::string_view text, std::vector<std::uint64_t>& ends,
                                          std::size_t max_ends) const {
  if (text.empty()) return {};
  EndsState st{0, ends, max_ends};
  db_->scan(text, on_match_end, &st);
  return MatchEnds{PatternMatch(st.bits), st.room > 0 || st.bits == 0};
}

// bits_ starts with no match; the stream reports into it with every pattern
// wanted, so it stops only once all eight are known.
DetectionPatternSet::Stream::Stream(const DetectionPatternSet& set)
    : stream_(*set.db_, [](unsigned int id, std::uint64_t, void* ctx) {
        auto* bits = static_cast<std::uint8_t*>(ctx);
        *bits |= static_cast<std::uint8_t>(1u << id);
        return *bits == 0xFF;
      }, &bits_) {}

DetectionPatternSet::Stream::~Stream() = default;

void DetectionPatternSet::Stream::feed(std::string_view piece) { stream_.feed(piece); }

PatternMatch DetectionPatternSet::Stream::finish() {
  stream_.finish();
  return PatternMatch(bits_);
}

}  // namespace zelvar
