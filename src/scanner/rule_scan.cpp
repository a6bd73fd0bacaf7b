#include "scanner/rule_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <variant>

#include "common/white_space.h"
#include "scan/line_search.h"
#include "scan/lines.h"
#include "scan/parallel_phase.h"
#include "common/utf8.h"
#include "scan/source_text.h"

namespace zelvar::scanner {
namespace {

struct Target {
  std::size_t root;
  ScanTarget file;       // the path to open, and its text
  std::string relative;  // the text below the root
};

using Slot = std::variant<std::monostate, ScannedFile, SkippedFile>;

// The calling thread's buffer for whole files; grows to the largest file
// read and is kept (workers are pooled).
std::string& thread_file_buffer() {
  thread_local std::string buffer;
  return buffer;
}

Slot scan_one(const Target& t, const ScanSettings& settings, const RuleMatcher& matcher,
              const std::atomic<bool>& cancel) {
  auto skipped = [&](const char* reason) { return SkippedFile{t.root, t.relative, reason}; };
  SourceText file = read_source_text(t.file.path.c_str());
  ScannedFile out{t.root, t.relative, 0, false, {}};
  if (file.kind() == SourceKind::kSkipped) return skipped("unreadable");
  if (file.kind() == SourceKind::kEmpty) return out;
  if (file.size() > settings.max_file_bytes) return skipped("too large");
  std::string& buffer = thread_file_buffer();
  buffer.resize(static_cast<std::size_t>(file.size()));
  auto got = file.read(std::span<char>(buffer.data(), buffer.size()));
  if (!got.ok()) return skipped("unreadable");
  std::string_view text(buffer.data(), got.value());
  // A text file with a stray invalid byte is scanned with U+FFFD in its
  // place (and reported so), so that one byte cannot hide the rest of the
  // file; a file with NUL bytes as well is binary data and is skipped.
  std::string replaced;
  if (!is_valid_utf8(text)) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) return skipped("not UTF-8");
    replaced = lossy_utf8(text);
    text = replaced;
    out.replaced = true;
  }
  // The buffer keeps the size of the largest file read; after a large one
  // its memory goes back (per worker, up to max_file_bytes otherwise).
  struct ShrinkAfter {
    std::string& buffer;
    ~ShrinkAfter() {
      if (buffer.capacity() > kReadBufferBytes) std::string().swap(buffer);
    }
  } shrink{buffer};
  LineCounter counter;
  counter.feed(text);
  out.lines = counter.lines();
  if (matcher.match(text).empty()) return out;
  // A file with a hit on every line can take a while: a cancelled scan
  // stops matching at once (its result is dropped anyway).
  search_block_lines([&](std::string_view piece) {
                       return cancel.load(std::memory_order_relaxed) ? RuleHits{} : matcher.match(piece);
                     }, text, 1,
                     [&](std::string_view line, std::uint64_t number, RuleHits hits) {
                       matcher.confirm(hits, line);
                       if (hits.empty()) return;
                       out.hits.push_back(LineHit{number, std::string(trim_white_space(line)),
                                                  std::move(hits.ids)});
                     });
  return out;
}

std::string text_below(const std::string& path_text, std::size_t root_text_len) {
  std::string_view rel = std::string_view(path_text).substr(std::min(root_text_len, path_text.size()));
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return std::string(rel);
}

}  // namespace

ScanOutcome run_rule_scan(const std::vector<std::string>& roots, const ScanSettings& settings,
                          const RuleMatcher& matcher, ScanControl& control) {
  ScanOutcome outcome;
  std::vector<Target> targets;
  for (std::size_t r = 0; r < roots.size() && !control.cancel.load(); ++r) {
    const std::string& root = roots[r];
    std::string root_text = lossy_utf8(root);
    struct stat st;
    // A root the user named is followed when it is a link.
    if (root.empty() || root.find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0) {
      outcome.skipped.push_back(SkippedFile{r, "", "not found"});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // Named on the command line: read whatever its kind.
      targets.push_back(Target{r, ScanTarget{root, root_text}, ""});
      control.found.fetch_add(1);
      continue;
    }
    auto fd = open_fd(root, O_RDONLY | O_DIRECTORY);
    if (!fd.ok()) {
      outcome.skipped.push_back(SkippedFile{r, "", "unreadable"});
      continue;
    }
    SelectionPolicy policy(settings.selection, root, &control.cancel);
    std::vector<ScanTarget> found;
    walk_tree(root, std::move(fd).value(), policy, found);
    control.found.fetch_add(found.size());
    for (ScanTarget& f : found) {
      std::string rel = text_below(f.text, root_text.size());
      targets.push_back(Target{r, std::move(f), std::move(rel)});
    }
  }

  std::vector<Slot> slots(targets.size());
  run_parallel(targets.size(), [&](std::size_t i) {
    if (control.cancel.load(std::memory_order_relaxed)) return;
    slots[i] = scan_one(targets[i], settings, matcher, control.cancel);
    control.done.fetch_add(1, std::memory_order_relaxed);
  }, settings.threads);

  outcome.cancelled = control.cancel.load();
  for (Slot& s : slots) {
    if (auto* f = std::get_if<ScannedFile>(&s)) outcome.files.push_back(std::move(*f));
    else if (auto* k = std::get_if<SkippedFile>(&s)) outcome.skipped.push_back(std::move(*k));
  }
  return outcome;
}

}  // namespace zelvar::scanner
