// A compiled Vectorscan database of any number of patterns, matched in one
// linear-time pass. The built-in detection set and the product's rule sets
// are both built on it; each decides what a match means through its callback.
#pragma once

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

// Called for each match with the pattern's id (its index in the compiled
// list) and the offset just past the match's last byte; returns true to stop
// the scan.
using MatchSink = bool (*)(unsigned int id, std::uint64_t end, void* context);

// What a text to match is known to hold. Pure ASCII text may be matched by
// the ASCII form of a database: the same patterns compiled byte by byte,
// without UTF-8 decoding, which Vectorscan can run much faster (the
// product's default rule set, one thread: pydantic-ai's ASCII files in 40%
// of the time, the standard library's in 80%).
enum class TextKind { kUtf8, kAscii };

// The compiled forms a database can hold, for serialising.
enum class DatabaseForm { kBlock, kStream, kAscii };

// How a database is built.
struct CompileOptions {
  // Also the form for pure ASCII text, when every pattern has one
  // (ascii_form.h); without it, ASCII text is matched by the UTF-8 form.
  bool ascii_form = false;
  // For any x86-64 processor rather than for this one's vector units.
  // Vectorscan then picks other matchers, which run some sets faster: the
  // built-in set matches source files in 60% of the time (pattern_set.cpp).
  bool generic_cpu = false;
};

// Build once, then freeze: every const method is safe from any number of
// threads at once. Scratch space is per thread and managed here.
class PatternDatabase {
 public:
  // Compiles `texts` with the Vectorscan flags of the same index (block
  // mode; the stream database is compiled on first use). On failure the
  // error names the pattern's index and the compiler's message, and
  // `failed_index` (when given) receives the index, or -1.
  static Result<std::unique_ptr<PatternDatabase>> compile(std::vector<std::string> texts,
                                                          std::vector<unsigned int> flags,
                                                          int* failed_index = nullptr,
                                                          CompileOptions options = {});
  // A database from serialised block-mode bytes (and optionally stream-mode
  // and ASCII-form bytes); nullptr when Vectorscan refuses them (corrupt, or
  // built for other CPU features). `texts`, `flags` and `options` are kept
  // for a later stream compile. ASCII-form bytes Vectorscan refuses are left
  // out.
  static std::unique_ptr<PatternDatabase> deserialize(std::string_view block, std::string_view stream,
                                                      std::string_view ascii,
                                                      std::vector<std::string> texts,
                                                      std::vector<unsigned int> flags,
                                                      CompileOptions options = {});

  ~PatternDatabase();
  PatternDatabase(const PatternDatabase&) = delete;
  PatternDatabase& operator=(const PatternDatabase&) = delete;

  std::size_t size() const { return texts_.size(); }
  // Pattern `i` as it was compiled; i < size().
  const std::string& text(std::size_t i) const { return texts_[i]; }
  // The form's bytes; empty for an ASCII form the database does not have.
  Result<std::string> serialize(DatabaseForm form) const;

  // One pass over `text`; `sink` sees every match until it asks to stop.
  // `kind` kAscii promises that every byte of `text` is below 0x80; the
  // matches are the same either way. Throws InternalFault only if
  // Vectorscan itself fails.
  void scan(std::string_view text, MatchSink sink, void* context,
            TextKind kind = TextKind::kUtf8) const;

  // Incremental matching over a text delivered in pieces.
  class Stream {
   public:
    Stream(const PatternDatabase& db, MatchSink sink, void* context);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    void feed(std::string_view piece);
    void finish();  // closes the stream, reporting end-anchored matches; call once

   private:
    const PatternDatabase& db_;
    MatchSink sink_;
    void* context_;
    ::hs_stream* stream_ = nullptr;
  };

 private:
  PatternDatabase() = default;
  const ::hs_database* stream_database() const;
  // Tells a thread's scratch space which database and form it was fitted to.
  std::uint64_t scratch_key(DatabaseForm form) const { return id_ * 3 + static_cast<unsigned>(form); }

  ::hs_database* block_ = nullptr;
  ::hs_database* ascii_ = nullptr;  // block mode; null when there is no ASCII form
  mutable ::hs_database* stream_ = nullptr;
  mutable std::once_flag stream_once_;
  std::vector<std::string> texts_;
  std::vector<unsigned int> flags_;
  CompileOptions options_;
  std::uint64_t id_ = 0;  // tells thread-local scratch which databases it fits
};

// The Vectorscan version and the CPU features a database is built for, as
// text: part of the key of anything serialised.
std::string pattern_engine_signature();

}  // namespace zelvar
