// The journal's line format, shared by the writer and the reader.
//
// Writing: exactly one line per entry, no whitespace outside the strings,
//   {"entry_id":"..","timestamp_utc":"..","chain_hash":"..","signature":"..","is_synced":false}\n
// with the escaping of append_json_string. Reading is more lenient: the five
// keys in any order, extra keys ignored, or a five-element array in field
// order, with JSON whitespace around the value.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_string.h"
#include "ledger/journal_entry.h"

namespace zelvar::ledger {

// Bytes that must be readable (not necessarily meaningful) after the end of
// every line handed to JournalLineParser::parse; the JSON parser reads ahead
// in whole SIMD blocks. Equals SIMDJSON_PADDING, checked in the .cpp.
inline constexpr std::size_t kLinePadding = 64;

// Appends the entry's whole line, line feed included.
void append_entry_line(std::string& out, const DacJournalEntryView& entry);

// Parses journal lines. Not thread-safe: one parser per reading loop. The
// views in a returned entry point into the line or into the parser's own
// string storage and stay valid only until the next call of parse.
class JournalLineParser {
 public:
  JournalLineParser();
  ~JournalLineParser();
  JournalLineParser(const JournalLineParser&) = delete;  // owns the parser's buffers
  JournalLineParser& operator=(const JournalLineParser&) = delete;

  // `line` excludes its line feed; kLinePadding bytes after it must be
  // readable. Returns the entry, or nullopt when the line is not a valid
  // entry (invalid UTF-8 included). Throws std::bad_alloc when the parser
  // cannot get memory, so that a resource failure never reads as "invalid
  // line" and gets a block dropped by a flush.
  [[nodiscard]] std::optional<DacJournalEntryView> parse(std::string_view line);

  // Convenience for callers without padded storage (tests, fuzzing): copies
  // the line into a padded buffer first.
  [[nodiscard]] std::optional<DacJournalEntryView> parse_unpadded(std::string_view line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvar::ledger
