/*
 * Wraps a set of Vectorscan patterns in up to three compiled databases: a block database compiled
 * up front, an optional byte-level ASCII form, and a stream database compiled on first need or
 * restored from bytes. scan() sends text the caller marks as ASCII to the ASCII form when one
 * exists, other text to the block database, and text beyond 4 GiB through a Stream. Every match
 * reaches the caller's MatchSink through on_match, and a sink that returns true stops the scan.
 * Each thread keeps one scratch area, grown for every database and form it meets and keyed by the
 * database's id. serialize() writes an absent form as empty bytes, which deserialize() reads back
 * as absent.
 */
#include "patterns/pattern_db.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

#include "common/internal_fault.h"
#include "patterns/ascii_form.h"

namespace zelvar {
namespace {

// Starts at 1 and only grows, so no two databases in the process share an id, even when one reuses
// a freed one's address.
std::atomic<std::uint64_t> g_next_db_id{1};

struct ScratchDeleter {
  void operator()(hs_scratch_t* s) const { hs_free_scratch(s); }
};

// One scratch area per thread, grown to fit every database this thread has
// matched against. Vectorscan forbids sharing a scratch between threads, and
// allocating one per call would cost more than a small match.
struct ThreadScratch {
  std::unique_ptr<hs_scratch_t, ScratchDeleter> scratch;
  // Keyed by database id and mode, not by address: a freed database's
  // address can come back for a new one that needs more scratch.
  std::vector<std::uint64_t> fitted;

  // A linear search is enough for the few databases a thread meets. On a miss, hs_alloc_scratch is
  // handed the current scratch, which it grows to fit db as well as those already fitted; it may
  // replace the pointer, hence the release and reset. A failed allocation records no key, so the
  // next call tries again.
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

// `key` names the database and its form (PatternDatabase::scratch_key).
hs_scratch_t* thread_scratch(const hs_database_t* db, std::uint64_t key) {
  thread_local ThreadScratch local;
  return local.fit(db, key);
}

// Vectorscan passes a single context pointer to its callback; this carries both the sink and the
// caller's context through it.
struct SinkCall {
  MatchSink sink;
  void* context;
};

// Only the pattern id (its index in the compiled texts) and the end offset reach the sink; a
// nonzero return stops the scan, which then ends with HS_SCAN_TERMINATED.
int on_match(unsigned int id, unsigned long long, unsigned long long to, unsigned int, void* ctx) {
  auto* call = static_cast<SinkCall*>(ctx);
  return call->sink(id, to, call->context) ? 1 : 0;
}

Result<hs_database_t*> compile_mode(const std::vector<std::string>& texts,
                                    const std::vector<unsigned int>& flags, unsigned int mode,
                                    int* failed_index, bool generic_cpu) {
  // No tuning and no CPU features beyond x86-64's: runs on every machine.
  static const hs_platform_info_t kGenericCpu{HS_TUNE_FAMILY_GENERIC, 0, 0, 0};
  std::vector<const char*> exprs;
  std::vector<unsigned int> ids;
  exprs.reserve(texts.size());
  ids.reserve(texts.size());
  // Each id is the pattern's index, which is what on_match hands the sink and what a compile error
  // names.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    exprs.push_back(texts[i].c_str());
    ids.push_back(static_cast<unsigned int>(i));
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* err = nullptr;
  if (failed_index) *failed_index = -1;
  if (hs_compile_multi(exprs.data(), flags.data(), ids.data(),
                       static_cast<unsigned int>(exprs.size()), mode, generic_cpu ? &kGenericCpu : nullptr, &db,
                       &err) != HS_SUCCESS) {
    std::string msg = err && err->message ? err->message : "unknown compile error";
    if (err && err->expression >= 0) {
      if (failed_index) *failed_index = err->expression;
      msg = "pattern " + std::to_string(err->expression) + ": " + msg;
    }
    hs_free_compile_error(err);
    return Error::value_error(std::move(msg));
  }
  return db;
}

// The ASCII form of a whole set, or null when a pattern has none or the
// byte-level compile refuses one.
hs_database_t* compile_ascii_form(const std::vector<std::string>& texts, const std::vector<unsigned int>& flags,
                                  bool generic_cpu) {
  std::vector<std::string> ascii;
  std::vector<unsigned int> ascii_flags;
  ascii.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = ascii_form_text(texts[i], flags[i]);
    // All or nothing: one pattern without an ASCII form leaves the whole set without one, and scan
    // falls back to the block database.
    if (!text) return nullptr;
    ascii.push_back(std::move(*text));
    ascii_flags.push_back(ascii_form_flags(flags[i]));
  }
  // No failed index is wanted: a refused ASCII form is not an error, only a missing speed-up.
  auto db = compile_mode(ascii, ascii_flags, HS_MODE_BLOCK, nullptr, generic_cpu);
  return db.ok() ? db.value() : nullptr;
}

hs_database_t* deserialize_bytes(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  hs_database_t* db = nullptr;
  if (hs_deserialize_database(bytes.data(), bytes.size(), &db) != HS_SUCCESS) return nullptr;
  return db;
}

}  // namespace

// Fails on mismatched counts or a block compile error, with failed_index naming the pattern; the
// ASCII form is optional and the stream form is left to stream_database, which is why texts and
// flags are kept.
Result<std::unique_ptr<PatternDatabase>> PatternDatabase::compile(std::vector<std::string> texts,
                                                                  std::vector<unsigned int> flags,
                                                                  int* failed_index, CompileOptions options) {
  if (texts.size() != flags.size()) return Error::internal("pattern and flag counts differ");
  std::unique_ptr<PatternDatabase> db(new PatternDatabase());
  auto block = compile_mode(texts, flags, HS_MODE_BLOCK, failed_index, options.generic_cpu);
  if (!block.ok()) return block.error();
  db->block_ = block.value();
  if (options.ascii_form) db->ascii_ = compile_ascii_form(texts, flags, options.generic_cpu);
  db->texts_ = std::move(texts);
  db->flags_ = std::move(flags);
  db->options_ = options;
  db->id_ = g_next_db_id.fetch_add(1);
  return db;
}

// Only the block bytes are required; empty ascii or stream bytes leave that form absent. texts and
// flags must be those the bytes were compiled from, since a missing stream database is later
// compiled from them.
std::unique_ptr<PatternDatabase> PatternDatabase::deserialize(std::string_view block,
                                                              std::string_view stream,
                                                              std::string_view ascii,
                                                              std::vector<std::string> texts,
                                                              std::vector<unsigned int> flags,
                                                              CompileOptions options) {
  hs_database_t* b = deserialize_bytes(block);
  if (b == nullptr) return nullptr;
  std::unique_ptr<PatternDatabase> db(new PatternDatabase());
  db->block_ = b;
  db->ascii_ = deserialize_bytes(ascii);
  db->stream_ = deserialize_bytes(stream);
  // Marks the once-flag done so stream_database returns the restored database instead of compiling
  // a new one over it.
  if (db->stream_ != nullptr) std::call_once(db->stream_once_, [] {});
  db->texts_ = std::move(texts);
  db->flags_ = std::move(flags);
  db->options_ = options;
  db->id_ = g_next_db_id.fetch_add(1);
  return db;
}

PatternDatabase::~PatternDatabase() {
  hs_free_database(block_);
  hs_free_database(ascii_);
  hs_free_database(stream_);
}

// Asking for the stream form compiles it if needed; an absent ASCII form serialises as an empty
// string. The bytes are copied out and the buffer released with std::free.
Result<std::string> PatternDatabase::serialize(DatabaseForm form) const {
  const hs_database_t* db = form == DatabaseForm::kStream ? stream_database()
                            : form == DatabaseForm::kAscii ? ascii_
                                                           : block_;
  if (db == nullptr) return std::string();
  char* bytes = nullptr;
  std::size_t size = 0;
  if (hs_serialize_database(db, &bytes, &size) != HS_SUCCESS)
    return Error::internal("Vectorscan could not serialise the database");
  std::string out(bytes, size);
  std::free(bytes);
  return out;
}

const hs_database_t* PatternDatabase::stream_database() const {
  // Done once across threads; if the compile throws, call_once leaves the flag unset and the next
  // call compiles again.
  std::call_once(stream_once_, [this] {
    auto db = compile_mode(texts_, flags_, HS_MODE_STREAM, nullptr, options_.generic_cpu);
    if (!db.ok()) throw InternalFault("stream database: " + db.error().message);
    stream_ = db.value();
  });
  return stream_;
}

// kAscii is the caller's word that the text holds ASCII bytes alone: only there does the ASCII
// form match as the block database does. Empty text reports nothing.
void PatternDatabase::scan(std::string_view text, MatchSink sink, void* context, TextKind kind) const {
  if (text.empty()) return;
  // For example, a 5 GiB text is fed as five 1 GiB pieces into one stream, so a match spanning two
  // pieces is still found and offsets count from the text's start; this path never uses the ASCII
  // form.
  if (text.size() > UINT_MAX) {
    // One block scan takes at most 4 GiB; larger texts go through a stream
    // so that no byte is left unexamined.
    Stream stream(*this, sink, context);
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t off = 0; off < text.size(); off += kPiece) stream.feed(text.substr(off, kPiece));
    stream.finish();
    return;
  }
  SinkCall call{sink, context};
  const bool ascii = kind == TextKind::kAscii && ascii_ != nullptr;
  const hs_database_t* db = ascii ? ascii_ : block_;
  hs_error_t rc = hs_scan(db, text.data(), static_cast<unsigned int>(text.size()), 0,
                          thread_scratch(db, scratch_key(ascii ? DatabaseForm::kAscii : DatabaseForm::kBlock)), on_match, &call);
  if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED)
    throw InternalFault("Vectorscan scan failed with code " + std::to_string(rc));
}

PatternDatabase::Stream::Stream(const PatternDatabase& db, MatchSink sink, void* context)
    : db_(db), sink_(sink), context_(context) {
  if (hs_open_stream(db_.stream_database(), 0, &stream_) != HS_SUCCESS)
    throw InternalFault("Vectorscan could not open a stream");
}

PatternDatabase::Stream::~Stream() {
  // Closing with no scratch or callback drops matches that only the end of data would report; call
  // finish to get them.
  if (stream_) hs_close_stream(stream_, nullptr, nullptr, nullptr);
}

void PatternDatabase::Stream::feed(std::string_view piece) {
  SinkCall call{sink_, context_};
  while (!piece.empty()) {
    // Caps each call at 1 GiB so the length fits hs_scan_stream's unsigned int.
    auto n = static_cast<unsigned int>(std::min<std::size_t>(piece.size(), std::size_t{1} << 30));
    hs_error_t rc = hs_scan_stream(stream_, piece.data(), n, 0,
                                   thread_scratch(db_.stream_database(), db_.scratch_key(DatabaseForm::kStream)), on_match, &call);
    if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED)
      throw InternalFault("Vectorscan stream scan failed with code " + std::to_string(rc));
    piece.remove_prefix(n);
  }
}

void PatternDatabase::Stream::finish() {
  SinkCall call{sink_, context_};
  hs_stream_t* s = stream_;
  // stream_ is cleared before closing, so the destructor never closes it again and a second finish
  // does nothing, even if this close fails.
  stream_ = nullptr;
  if (!s) return;
  hs_error_t rc = hs_close_stream(s, thread_scratch(db_.stream_database(), db_.scratch_key(DatabaseForm::kStream)), on_match, &call);
  if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED)
    throw InternalFault("Vectorscan stream close failed with code " + std::to_string(rc));
}

// The Vectorscan version followed, when the host can be queried, by its tune family and CPU
// feature numbers; without that query only the version remains.
std::string pattern_engine_signature() {
  std::string out = hs_version();
  hs_platform_info_t platform{};
  if (hs_populate_platform(&platform) == HS_SUCCESS) {
    out += " tune=" + std::to_string(platform.tune);
    out += " cpu=" + std::to_string(platform.cpu_features);
  }
  return out;
}

}  // namespace zelvar
