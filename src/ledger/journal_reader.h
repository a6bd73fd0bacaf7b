// Splits a journal file into lines, reading it in large chunks.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zelvar::ledger {

// Reads lines from an open descriptor, which must outlive the reader. Not
// thread-safe. A line is the text up to a line feed, without the line feed
// and one carriage return directly before it; the last line needs no line
// feed, so a torn tail left by an interrupted append comes out as one more
// (invalid) line rather than damage to anything before it.
//
// Every returned line is followed in memory by kLinePadding readable bytes,
// so it can go to the JSON parser without a copy. A line longer than the
// buffer grows the buffer; memory is bounded by the longest line.
class JournalLineReader {
 public:
  // Large chunks: a count or flush of a million-entry journal (~300 MB)
  // costs a few thousand reads instead of tens of thousands with 8 KiB.
  static constexpr std::size_t kDefaultChunk = 256 * 1024;

  // `chunk` is the initial buffer size; small values are for the fuzzer,
  // which needs the buffer's compaction and growth paths.
  explicit JournalLineReader(int fd, std::size_t chunk = kDefaultChunk);

  // The next line, valid until the next call. False at the end of the file
  // or when a read fails; error() then tells which (0 at a clean end).
  bool next(std::string_view& line);
  int error() const { return error_; }

 private:
  bool fill();  // reads more; false at end of file or error

  int fd_;
  std::vector<char> buf_;  // capacity_ bytes of data, then the padding
  std::size_t capacity_;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last byte read
  bool eof_ = false;
  int error_ = 0;
#ifdef ZELVAR_TEST_HOOKS
  long long fail_at_ = -1;  // test hook: a read reaching this offset fails with EIO
  long long offset_ = 0;
#endif
};

}  // namespace zelvar::ledger
