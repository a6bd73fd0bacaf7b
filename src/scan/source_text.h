// Reading one selected file, on the worker that runs the file's step.
//
// Files are read with pread into a buffer owned by the worker thread, never
// mapped: a mapped file that another process truncates raises SIGBUS on the
// next touch of a vanished page, which would kill the Python process. A read
// past the new end just returns fewer bytes. Memory stays at one buffer per
// thread for any file size; larger files are read in chunks.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "scan/scan_records.h"

namespace zelvar {

// Chunk size of the per-thread read buffer. Files up to this size (nearly all
// source files) are read, validated and matched in one piece.
inline constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;

// The calling thread's read buffer, kReadBufferBytes long, allocated on first
// use and kept for the thread's lifetime (worker threads are pooled).
std::span<char> thread_read_buffer();

enum class SourceKind {
  kSkipped,  // could not be opened or queried, or is not a regular file
  kEmpty,    // size 0 when opened: counted, never read
  kText,     // to be read through SourceText::read
};

// One opened file. Owns its descriptor (closed on destruction). Used by one
// thread at a time; not copyable.
class SourceText {
 public:
  SourceText() = default;
  SourceText(SourceText&& o) noexcept = default;
  SourceText& operator=(SourceText&&) = delete;
  SourceText(const SourceText&) = delete;

  SourceKind kind() const { return kind_; }
  // The size reported when the file was opened; reading never goes past it,
  // so a file that grows meanwhile is read as it was.
  std::uint64_t size() const { return size_; }

  // Fills `dst` with the next bytes of the file. Returns the count, which is
  // short only at the end of the file (the opening size, or sooner when the
  // file shrank meanwhile), or the read's error.
  [[nodiscard]] Result<std::size_t> read(std::span<char> dst);
  // The next piece of the file in `buffer`, whose first `carry` bytes (left
  // there by the caller) come first and the rest is filled by read().
  // at_end: the file ended inside the buffer, so there is nothing more.
  struct Chunk {
    std::string_view data;
    bool at_end;
  };
  [[nodiscard]] Result<Chunk> read_chunk(std::span<char> buffer, std::size_t carry) {
    auto got = read(buffer.subspan(carry));
    if (!got.ok()) return got.error();
    const std::size_t len = carry + got.value();
    return Chunk{std::string_view(buffer.data(), len), len < buffer.size()};
  }
  // Starts reading again from the first byte.
  void rewind() { offset_ = 0; }

  // A file whose content was already read whole (non-empty): reads copy
  // from `content`, which must outlive this object.
  static SourceText of_content(std::string_view content) {
    SourceText out;
    out.kind_ = SourceKind::kText;
    out.size_ = content.size();
    out.content_ = content;
    return out;
  }

 private:
  friend SourceText read_source_text_at(int dir_fd, const char* path);
  std::string_view content_;  // of_content's bytes; read() uses fd_ when empty
  UniqueFd fd_;
  SourceKind kind_ = SourceKind::kSkipped;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

// Opens `path` (a regular file; never follows a final link, never blocks on a
// FIFO swapped in meanwhile) and classifies it.
[[nodiscard]] SourceText read_source_text(const char* path);
// The same with `path` relative to the open directory `dir_fd` (AT_FDCWD
// for the current directory).
[[nodiscard]] SourceText read_source_text_at(int dir_fd, const char* path);
// Opens a walked file: by name in its directory's handle when the walk holds
// one, otherwise by its path; or takes the content the walk read already.
[[nodiscard]] inline SourceText read_scan_target(const ScanTarget& t) {
  if (t.preread) return SourceText::of_content(*t.preread);
  return t.dir_fd >= 0 ? read_source_text_at(t.dir_fd, t.path.c_str() + t.name_offset)
                       : read_source_text(t.path.c_str());
}

// Reads a kText file front to back through `buffer` and calls
// on_chunk(std::string_view) with consecutive pieces that are each valid
// UTF-8 and together form the whole content. Returns false, possibly after
// some chunks were delivered, if the content is not valid UTF-8 or cannot be
// read; the caller then drops everything it gathered.
template <class OnChunk>
bool for_each_valid_chunk(SourceText& file, std::span<char> buffer, OnChunk&& on_chunk) {
  std::size_t carry = 0;  // bytes of an unfinished sequence kept at the front
  for (;;) {
    auto chunk = file.read_chunk(buffer, carry);
    if (!chunk.ok()) return false;
    const auto [data, at_end] = chunk.value();
    const std::size_t len = data.size();
    std::size_t end = at_end ? len : utf8_complete_prefix(data);
    if (!is_valid_utf8(data.substr(0, end))) return false;
    if (end > 0) on_chunk(data.substr(0, end));
    if (at_end) return true;
    carry = len - end;
    std::memmove(buffer.data(), buffer.data() + end, carry);
  }
}

}  // namespace zelvar
