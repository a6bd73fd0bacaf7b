#include "audit/pattern_set.h"

#include <hs/hs.h>

#include <atomic>
#include <climits>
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


std::atomic<std::uint64_t> g_next_set_id{1};

struct ScratchDeleter {
  void operator()(hs_scratch_t* s) const { hs_free_scratch(s); }
};

// One scratch area per thread, grown to fit every database this thread has
// matched against. Vectorscan forbids sharing a scratch between threads, and
// allocating one per call would cost more than a small match.
struct ThreadScratch {
  std::unique_ptr<hs_scratch_t, ScratchDeleter> scratch;
  // Keyed by set id and mode, not by address: a freed database's address
  // can come back for a new one that needs more scratch.
  std::vector<std::uint64_t> fitted;

  hs_scratch_t* fit(const hs_database_t* db, std::uint64_t key) {
    for (auto k : fitted)
      if (k == key) return scratch.get();
    hs_scratch_t* s = scratch.release();
    if (hs_alloc_scratch(db, &s) != HS_SUCCESS) {
      scratch.reset(s);
      throw InternalFault("Vectorscan could not allocate scratch space");
    }
    scratch.reset(s);
    fitted.push_back(key);
    return s;
  }
};

// `key` names the database: its set's id times two, plus one for stream mode.
hs_scratch_t* thread_scratch(const hs_database_t* db, std::uint64_t key) {
  thread_local ThreadScratch local;
  return local.fit(db, key);
}

struct MatchState {
  std::uint8_t bits;
  std::uint8_t wanted;
};

int on_match(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* ctx) {
  auto* st = static_cast<MatchState*>(ctx);
  st->bits |= static_cast<std::uint8_t>(1u << id);
  // Non-zero stops the scan: every pattern the caller asked about is known.
  return (st->bits & st->wanted) == st->wanted ? 1 : 0;
}

Result<hs_database_t*> compile_mode(const std::vector<std::string>& texts, unsigned int mode) {
  std::vector<const char*> exprs;
  std::vector<unsigned int> flags;
  std::vector<unsigned int> ids;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    exprs.push_back(texts[i].c_str());
    flags.push_back(HS_FLAG_UTF8 | HS_FLAG_UCP | HS_FLAG_SINGLEMATCH);
    ids.push_back(static_cast<unsigned int>(i));
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* err = nullptr;
  if (hs_compile_multi(exprs.data(), flags.data(), ids.data(),
                       static_cast<unsigned int>(exprs.size()), mode, nullptr, &db,
                       &err) != HS_SUCCESS) {
    std::string msg = err && err->message ? err->message : "unknown compile error";
    if (err && err->expression >= 0) msg = "pattern " + std::to_string(err->expression) + ": " + msg;
    hs_free_compile_error(err);
    return Error::value_error(std::move(msg));
  }
  return db;
}

}  // namespace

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
  std::unique_ptr<DetectionPatternSet> set(new DetectionPatternSet());
  for (auto p : patterns) set->compiled_texts_.push_back(rewrite_pattern(p));
  auto db = compile_mode(set->compiled_texts_, HS_MODE_BLOCK);
  if (!db.ok()) return db.error();
  set->block_ = db.value();
  set->id_ = g_next_set_id.fetch_add(1);
  return std::shared_ptr<const DetectionPatternSet>(std::move(set));
}

namespace {

// A database serialised at build time, or nullptr when there is none or it
// does not suit this machine (Vectorscan refuses a database built for other
// CPU features); the caller then compiles.
hs_database_t* embedded_database(const unsigned char* bytes, const std::size_t* size) {
  if (bytes == nullptr || size == nullptr) return nullptr;
  hs_database_t* db = nullptr;
  if (hs_deserialize_database(reinterpret_cast<const char*>(bytes), *size, &db) != HS_SUCCESS)
    return nullptr;
  return db;
}

}  // namespace

Result<std::shared_ptr<const DetectionPatternSet>> DetectionPatternSet::builtin() {
  // Function-local static: built by the first engine, thread-safe, and kept
  // (never destroyed at exit) so that late worker threads stay safe. The
  // build-time database loads in well under a millisecond where compiling
  // takes tens of milliseconds.
  static auto* shared = new Result<std::shared_ptr<const DetectionPatternSet>>([] {
    std::span<const std::string_view> patterns(DETECTION_PATTERNS);
    hs_database_t* block = embedded_database(zelvar_builtin_block_db, &zelvar_builtin_block_db_size);
#ifdef ZELVAR_TEST_HOOKS
    // Lets the tests run the compile-at-run-time path too.
    if (std::getenv("ZELVAR_TEST_COMPILE_PATTERNS") != nullptr) {
      hs_free_database(block);
      block = nullptr;
    }
#endif
    if (block == nullptr) return compile(patterns);
    std::unique_ptr<DetectionPatternSet> set(new DetectionPatternSet());
    for (auto p : patterns) set->compiled_texts_.push_back(rewrite_pattern(p));
    set->block_ = block;
    set->stream_ = embedded_database(zelvar_builtin_stream_db, &zelvar_builtin_stream_db_size);
    if (set->stream_ != nullptr) std::call_once(set->stream_once_, [] {});
    set->id_ = g_next_set_id.fetch_add(1);
    return Result<std::shared_ptr<const DetectionPatternSet>>(
        std::shared_ptr<const DetectionPatternSet>(std::move(set)));
  }());
  return *shared;
}

Result<std::string> DetectionPatternSet::serialize(bool stream) const {
  const hs_database_t* db = stream ? stream_database() : block_;
  char* bytes = nullptr;
  std::size_t size = 0;
  if (hs_serialize_database(db, &bytes, &size) != HS_SUCCESS)
    return Error::internal("Vectorscan could not serialise the database");
  std::string out(bytes, size);
  std::free(bytes);
  return out;
}

DetectionPatternSet::~DetectionPatternSet() {
  hs_free_database(block_);
  hs_free_database(stream_);
}

const hs_database_t* DetectionPatternSet::stream_database() const {
  std::call_once(stream_once_, [this] {
    auto db = compile_mode(compiled_texts_, HS_MODE_STREAM);
    if (!db.ok()) throw InternalFault("stream database: " + db.error().message);
    stream_ = db.value();
  });
  return stream_;
}

PatternMatch DetectionPatternSet::match(std::string_view text, PatternMatch wanted) const {
  if (wanted.empty() || text.empty()) return {};
  if (text.size() > UINT_MAX) {
    // One block scan takes at most 4 GiB; larger texts go through a stream
    // so that no byte is left unexamined.
    Stream stream(*this);
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t off = 0; off < text.size(); off += kPiece)
      stream.feed(text.substr(off, kPiece));
    return stream.finish();
  }
  MatchState st{0, wanted.bits()};
  hs_error_t rc = hs_scan(block_, text.data(), static_cast<unsigned int>(text.size()), 0,
                          thread_scratch(block_, id_ * 2), on_match, &st);
  if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED)
    throw InternalFault("Vectorscan scan failed with code " + std::to_string(rc));
  return PatternMatch(st.bits);
}

DetectionPatternSet::Stream::Stream(const DetectionPatternSet& set) : set_(set) {
  if (hs_open_stream(set_.stream_database(), 0, &stream_) != HS_SUCCESS)
    throw InternalFault("Vectorscan could not open a stream");
}

DetectionPatternSet::Stream::~Stream() {
  if (stream_) hs_close_stream(stream_, nullptr, nullptr, nullptr);
}

void DetectionPatternSet::Stream::feed(std::string_view piece) {
  while (!piece.empty()) {
    auto n = static_cast<unsigned int>(std::min<std::size_t>(piece.size(), std::size_t{1} << 30));
    MatchState st{bits_, 0xFF};
    hs_error_t rc = hs_scan_stream(stream_, piece.data(), n, 0,
                                   thread_scratch(set_.stream_database(), set_.id_ * 2 + 1), on_match, &st);
    bits_ = st.bits;
    if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED)
      throw InternalFault("Vectorscan stream scan failed with code " + std::to_string(rc));
    piece.remove_prefix(n);
  }
}

PatternMatch DetectionPatternSet::Stream::finish() {
  MatchState st{bits_, 0xFF};
  hs_stream_t* s = stream_;
  stream_ = nullptr;
  if (s) {
    hs_error_t rc = hs_close_stream(s, thread_scratch(set_.stream_database(), set_.id_ * 2 + 1), on_match, &st);
    if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED)
      throw InternalFault("Vectorscan stream close failed with code " + std::to_string(rc));
  }
  bits_ = st.bits;
  return PatternMatch(bits_);
}

}  // namespace zelvar
