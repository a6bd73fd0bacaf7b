#include "scanner/rule_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <span>
#include <variant>

#include "common/white_space.h"
#include "scan/line_search.h"
#include "scan/lines.h"
#include "scan/parallel_phase.h"
#include "scan/tree_walk.h"
#include "common/utf8.h"
#include "scan/source_text.h"
#include "scanner/read_slots.h"

namespace zelvar::scanner {
namespace {

using Slot = std::variant<std::monostate, ScannedFile, SkippedFile>;

// The calling thread's buffer for whole files when the scan has no read slot
// to spare (ReadSlots; workers are pooled). Unlike
// a std::string's resize it is not zeroed when it grows: the read fills it
// (zeroing took 7% of reading pydantic-ai's files).
class FileBuffer {
 public:
  std::span<char> hold(std::size_t size) {
    if (capacity_ < size) {
      data_.reset();
      data_.reset(new char[size]);
      capacity_ = size;
    }
    return {data_.get(), size};
  }
  std::size_t capacity() const { return capacity_; }
  void release() {
    data_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

FileBuffer& thread_file_buffer() {
  thread_local FileBuffer buffer;
  return buffer;
}

// Whether text that is not valid UTF-8 is binary data rather than text with
// stray bytes: more than one byte in a hundred is NUL.
bool looks_binary(std::string_view text) {
  const auto nuls = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
  return nuls * 100 > text.size();
}

// Hits of the rules written across a line break (RuleMatcher::spans_lines):
// each pair of adjacent lines is matched for them, only in a file where one
// of them matched as a whole, and a hit is reported on the pair's second
// line, merged into `hits` (ascending by line, as the line search leaves it).
void add_spanning_hits(std::string_view text, TextKind kind, const RuleMatcher& matcher,
                       std::vector<LineHit>& hits) {
  std::vector<LineHit> found;
  std::string_view previous;
  std::uint64_t number = 0;
  split_lines(text, [&](std::string_view line) {
    ++number;
    if (number > 1) {
      // Adjacent lines of one buffer: the pair is one view, break included.
      const std::string_view pair(previous.data(), static_cast<std::size_t>(line.data() + line.size() -
                                                                            previous.data()));
      RuleHits pair_hits = matcher.match_spanning(pair, kind);
      if (!pair_hits.empty())
        found.push_back(LineHit{number, std::string(trim_white_space(line)), std::move(pair_hits.ids)});
    }
    previous = line;
  });
  for (LineHit& hit : found) {
    auto at = std::lower_bound(hits.begin(), hits.end(), hit.line,
                               [](const LineHit& h, std::uint64_t line) { return h.line < line; });
    if (at != hits.end() && at->line == hit.line) {
      std::vector<std::uint32_t> both;
      std::set_union(at->rules.begin(), at->rules.end(), hit.rules.begin(), hit.rules.end(),
                     std::back_inserter(both));
      at->rules = std::move(both);
    } else {
      hits.insert(at, std::move(hit));
    }
  }
}

// Reads and matches one file; `relative` is its text below root number
// `root`, copied into the record only when the file has something to show.
Slot scan_one(const ScanTarget& target, std::size_t root, std::string_view relative, const ScanSettings& settings,
              const RuleMatcher& matcher, ReadSlots& slots, const std::atomic<bool>& cancel) {
  auto skipped = [&](const char* reason) { return SkippedFile{root, std::string(relative), reason, {}}; };
  SourceText file = read_scan_target(target);
  ScannedFile out{root, {}, 0, false, {}, {}};
  // Opened by its whole path when the walk no longer holds its folder: the
  // system refuses one of PATH_MAX bytes or more.
  if (file.kind() == SourceKind::kSkipped)
    return skipped(target.dir_fd < 0 && !target.preread && target.path.size() >= PATH_MAX ? "path too long"
                                                                                         : "unreadable");
  if (file.kind() == SourceKind::kEmpty) return out;
  if (file.size() > settings.max_file_bytes) return skipped("too large");
  char* const slot = slots.thread_slot();
  FileBuffer& buffer = thread_file_buffer();
  // The buffer keeps the size of the largest file read; after a large one
  // its memory goes back (per worker, up to max_file_bytes otherwise), on
  // every way out, a skipped file included.
  struct ShrinkAfter {
    FileBuffer& buffer;
    ~ShrinkAfter() {
      if (buffer.capacity() > kReadBufferBytes) buffer.release();
    }
  } shrink{buffer};
  const auto size = static_cast<std::size_t>(file.size());
  const std::span<char> space = slot != nullptr ? std::span<char>(slot, size) : buffer.hold(size);
  auto got = file.read(space);
  if (!got.ok()) return skipped("unreadable");
  const char* reason = scan_text(std::string_view(space.data(), got.value()), relative, matcher, cancel, out);
  if (reason != nullptr) return skipped(reason);
  return out;
}

std::string_view text_below(const std::string& path_text, std::size_t root_text_len) {
  std::string_view rel = std::string_view(path_text).substr(std::min(root_text_len, path_text.size()));
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return rel;
}

}  // namespace

const char* scan_text(std::string_view text, std::string_view relative, const RuleMatcher& matcher,
                      const std::atomic<bool>& cancel, ScannedFile& out) {
  // A text file with a stray invalid byte is scanned with U+FFFD in its
  // place (and reported so), so that one byte cannot hide the rest of the
  // file; NUL bytes too, a few (a .js with one NUL and one bad byte still
  // runs in node). Binary data, more than one NUL in a hundred bytes, is
  // skipped.
  std::string replaced;
  // Pure ASCII or not, and the lines, in one pass. ASCII text (most source
  // files) is valid UTF-8 as it is: it skips the validation pass.
  const TextShape shape = text_shape(text);
  const bool ascii = shape.ascii;
  if (!ascii && !is_valid_utf8(text)) {
    if (looks_binary(text)) return "not UTF-8";
    replaced = lossy_utf8(text);
    text = replaced;
    out.replaced = true;
    out.relative = relative;
  }
  out.lines = shape.lines;  // a replaced byte is never a line feed: the same count
  // Pure ASCII text (most source files) is matched by the rule set's ASCII
  // form (PatternDatabase): on pydantic-ai's files the check costs a tenth
  // of what that saves.
  const TextKind kind = ascii ? TextKind::kAscii : TextKind::kUtf8;
  const RuleHits file_hits = matcher.match(text, kind);
  if (file_hits.empty()) return nullptr;
  // A file with a hit on every line can take a while: a cancelled scan
  // stops matching at once (its result is dropped anyway).
  search_block_lines([&](std::string_view piece) {
                       return cancel.load(std::memory_order_relaxed) ? RuleHits{} : matcher.match(piece, kind);
                     }, text, 1,
                     [&](std::string_view line, std::uint64_t number, RuleHits hits) {
                       matcher.confirm(hits, line);
                       if (hits.empty()) return;
                       if (out.hits.empty() && !out.replaced) out.relative = relative;
                       out.hits.push_back(LineHit{number, std::string(trim_white_space(line)),
                                                  std::move(hits.ids)});
                     });
  if (matcher.spans_lines(file_hits)) {
    add_spanning_hits(text, kind, matcher, out.hits);
    if (!out.hits.empty() && !out.replaced) out.relative = relative;
  }
  return nullptr;
}

ScanOutcome run_rule_scan(const std::vector<std::string>& roots, const ScanSettings& settings,
                          const RuleMatcher& matcher, ScanControl& control) {
  ScanOutcome outcome;
  // Files with nothing to show are only counted, on whichever worker read
  // them.
  std::atomic<std::uint64_t> files_scanned{0}, lines{0};
  auto kept = [&](Slot slot) -> std::optional<Slot> {
    if (const auto* f = std::get_if<ScannedFile>(&slot)) {
      files_scanned.fetch_add(1, std::memory_order_relaxed);
      lines.fetch_add(f->lines, std::memory_order_relaxed);
      if (f->hits.empty() && !f->replaced) return std::nullopt;
    }
    return slot;
  };
  // One slot per worker, and one for the thread that walks.
  const unsigned workers = settings.threads > 0 ? static_cast<unsigned>(settings.threads)
                                                : std::max(1u, std::thread::hardware_concurrency());
  ReadSlots read_slots(workers + 1, static_cast<std::size_t>(settings.max_file_bytes));
  std::vector<Slot> slots;  // every root's files, roots in order, each in walk order
  std::vector<SkippedFile> unopened_dirs;  // every root's, after its files

  // Roots that are files, read together in parallel when the next directory
  // root (or the end) comes.
  std::vector<std::pair<std::size_t, ScanTarget>> file_roots;
  std::uint64_t file_root_bytes = 0;
  auto read_file_roots = [&] {
    std::size_t first = slots.size();
    slots.resize(first + file_roots.size());
    auto read = [&](std::size_t i) {
      if (control.cancel.load(std::memory_order_relaxed)) return;
      if (auto slot = kept(scan_one(file_roots[i].second, file_roots[i].first, "", settings, matcher,
                                    read_slots, control.cancel)))
        slots[first + i] = std::move(*slot);
      control.done.fetch_add(1, std::memory_order_relaxed);
    };
    if (cheaper_inline(file_roots.size(), file_root_bytes)) {
      for (std::size_t i = 0; i < file_roots.size(); ++i) read(i);
    } else {
      run_parallel(file_roots.size(), read, settings.threads);
    }
    file_roots.clear();
    file_root_bytes = 0;
  };

  for (std::size_t r = 0; r < roots.size() && !control.cancel.load(); ++r) {
    const std::string& root = roots[r];
    struct stat st;
    // A root the user named is followed when it is a link.
    if (root.empty() || root.find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0) {
      outcome.skipped.push_back(SkippedFile{r, "", "not found", {}});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // Named on the command line: read whatever its kind.
      file_roots.emplace_back(r, ScanTarget{root, lossy_utf8(root)});
      file_root_bytes += static_cast<std::uint64_t>(st.st_size);
      control.found.fetch_add(1);
      continue;
    }
    if (!open_fd(root, O_RDONLY | O_DIRECTORY).ok()) {
      outcome.skipped.push_back(SkippedFile{r, "", "unreadable", {}});
      continue;
    }
    read_file_roots();
    const std::size_t root_text_len = lossy_utf8(root).size();
    UnopenedDirs unopened;
    SelectionPolicy policy(settings.selection, root, &control.cancel, &control.found, &unopened);
    std::vector<Slot> walked = walk_records<Slot>(root, policy, [&](ScanTarget& t) -> std::optional<Slot> {
      if (control.cancel.load(std::memory_order_relaxed)) return std::nullopt;
      const std::string_view relative = text_below(t.text, root_text_len);
      std::optional<Slot> slot =
          kept(scan_one(t, r, relative, settings, matcher, read_slots, control.cancel));
      // A name that is not valid UTF-8: its bytes too, for a path that opens.
      if (slot && t.path != t.text) {
        std::string raw(text_below(t.path, root.size()));
        if (auto* f = std::get_if<ScannedFile>(&*slot)) f->raw_relative = std::move(raw);
        else if (auto* k = std::get_if<SkippedFile>(&*slot)) k->raw_relative = std::move(raw);
      }
      control.done.fetch_add(1, std::memory_order_relaxed);
      return slot;
    }, settings.threads);
    std::move(walked.begin(), walked.end(), std::back_inserter(slots));
    // Listed, not dropped: a folder the walk could not enter hides its files.
    std::sort(unopened.dirs.begin(), unopened.dirs.end());
    for (const auto& [path, error] : unopened.dirs) {
      std::string shown = lossy_utf8(path);
      // A name that is not valid UTF-8: its bytes too, as for files.
      std::string raw = shown == path ? std::string() : std::string(text_below(path, root.size()));
      unopened_dirs.push_back(SkippedFile{r, std::string(text_below(shown, root_text_len)),
                                          error == ENAMETOOLONG ? "path too long" : "unreadable folder",
                                          std::move(raw)});
    }
  }
  read_file_roots();

  outcome.cancelled = control.cancel.load();
  outcome.files_scanned = files_scanned.load();
  outcome.lines = lines.load();
  for (Slot& s : slots) {
    if (auto* f = std::get_if<ScannedFile>(&s)) outcome.files.push_back(std::move(*f));
    else if (auto* k = std::get_if<SkippedFile>(&s)) outcome.skipped.push_back(std::move(*k));
  }
  std::move(unopened_dirs.begin(), unopened_dirs.end(), std::back_inserter(outcome.skipped));
  return outcome;
}

}  // namespace zelvar::scanner
