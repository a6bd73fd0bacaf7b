#include "scan/detailed_scan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "scan/line_search.h"
#include "scan/lines.h"
#include "scan/source_text.h"
#include "scan/walk.h"
#include "common/white_space.h"

namespace zelvar {
namespace {

// Match ends kept per block. A block with more (a hit on nearly every line)
// is searched in windows instead; the bound keeps a worker's list of ends
// within 512 KiB whatever the input.
constexpr std::size_t kMaxMatchEnds = std::size_t{1} << 16;

// The second pass over a file too big for one buffer that the first pass saw
// match: reads it again as blocks of whole lines. A line longer than the
// buffer is gathered on its own and tested alone; it is the one thing whose
// memory grows with the input, and only in a file that has a hit somewhere.
bool find_in_chunks(const DetectionPatternSet& set, SourceText& file, std::span<char> buffer,
                    FileScanResult& result) {
  file.rewind();
  LineCounter counter;
  std::uint64_t line_number = 1;  // of the next line to begin
  std::string long_line;
  bool in_long_line = false;
  std::size_t carry = 0;  // start of an unfinished line kept at the front

  auto finish_long_line = [&](bool ended_by_feed) {
    if (!is_valid_utf8(long_line)) return false;
    counter.feed(long_line);
    if (ended_by_feed) {
      counter.feed("\n");
      if (!long_line.empty() && long_line.back() == '\r') long_line.pop_back();
    }
    if (PatternMatch m = set.match(long_line); !m.empty()) {
      // Trimmed in place and moved: a line this long is held once, not twice.
      std::string_view kept = trim_white_space(long_line);
      std::size_t head = static_cast<std::size_t>(kept.data() - long_line.data());
      long_line.resize(head + kept.size());
      long_line.erase(0, head);
      result.findings.push_back(LineFinding{std::move(long_line), m, line_number});
    }
    ++line_number;
    std::string().swap(long_line);  // give the memory back
    in_long_line = false;
    return true;
  };

  for (;;) {
    auto chunk = file.read_chunk(buffer, carry);
    if (!chunk.ok()) return false;
    auto [data, at_end] = chunk.value();
    carry = 0;

    if (in_long_line) {
      auto feed = data.find('\n');
      long_line.append(data.substr(0, feed));
      if (feed == std::string_view::npos) {
        if (!at_end) continue;
        return finish_long_line(false);
      }
      if (!finish_long_line(true)) return false;
      data.remove_prefix(feed + 1);
      if (!at_end) {
        std::memmove(buffer.data(), data.data(), data.size());
        carry = data.size();
        continue;
      }
    }

    std::size_t block_end = data.size();
    if (!at_end) {
      auto last_feed = data.rfind('\n');
      if (last_feed == std::string_view::npos) {  // one line fills the buffer
        long_line.assign(data);
        in_long_line = true;
        continue;
      }
      block_end = last_feed + 1;
    }
    std::string_view block = data.substr(0, block_end);
    if (!is_valid_utf8(block)) return false;
    counter.feed(block);
    find_in_block(set, block, line_number, result.findings);
    line_number += count_line_feeds(block);
    if (at_end) break;
    std::string_view rest = data.substr(block_end);
    std::memmove(buffer.data(), rest.data(), rest.size());
    carry = rest.size();
  }
  result.line_count = counter.lines();
  return true;
}

}  // namespace

void find_in_block(const DetectionPatternSet& set, std::string_view block,
                   std::uint64_t first_line, std::vector<LineFinding>& out) {
  // Kept by the worker thread: most blocks have no match, and the few that
  // do need a handful of ends, not a fresh allocation each.
  thread_local std::vector<std::uint64_t> ends;
  ends.clear();
  const MatchEnds whole = set.match_ends(block, ends, kMaxMatchEnds);
  if (whole.matched.empty()) return;
  auto on_hit = [&out](std::string_view line, std::uint64_t number, PatternMatch m) {
    out.push_back(LineFinding{std::string(trim_white_space(line)), m, number});
  };
  if (!whole.complete) {
    search_block_lines([&set](std::string_view text) { return set.match(text); }, block, first_line,
                       on_hit);
    return;
  }
  // The built-in patterns have no anchors, so the lines holding a match's
  // end are the only candidates (for_each_line_at).
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  for_each_line_at(block, first_line, ends, [&](std::string_view line, std::uint64_t number) {
    if (PatternMatch m = set.match(line); !m.empty()) on_hit(line, number, m);
  });
}

std::optional<FileScanResult> find_lines_step(const DetectionPatternSet& set,
                                              ScanTarget& target) {
  SourceText file = read_scan_target(target);
  if (file.kind() == SourceKind::kSkipped) return std::nullopt;
  FileScanResult result;
  std::span<char> buffer = thread_read_buffer();
  if (file.kind() == SourceKind::kEmpty) {
    // counted, never read
  } else if (file.size() <= buffer.size()) {
    auto got = file.read(buffer);
    if (!got.ok()) return std::nullopt;
    std::string_view text(buffer.data(), got.value());
    if (!is_valid_utf8(text)) return std::nullopt;
    LineCounter counter;
    counter.feed(text);
    result.line_count = counter.lines();
    find_in_block(set, text, 1, result.findings);
  } else {
    // Too big for one buffer: one streamed pass validates, counts and tells
    // whether anything matches at all; only then is the file read again
    // line by line.
    DetectionPatternSet::Stream stream(set);
    LineCounter counter;
    if (!for_each_valid_chunk(file, buffer, [&](std::string_view chunk) {
          counter.feed(chunk);
          stream.feed(chunk);
        }))
      return std::nullopt;
    result.line_count = counter.lines();
    if (!stream.finish().empty()) {
      result.findings.clear();
      if (!find_in_chunks(set, file, buffer, result)) return std::nullopt;
    }
  }
  result.file_path = std::move(target.text);
  return result;
}

std::vector<FileScanResult> run_detailed_scan(std::string_view root,
                                              const DetectionPatternSet& set) {
  return scan_tree(root, engine_selection(),
                   [&set](ScanTarget& t) { return find_lines_step(set, t); });
}

}  // namespace zelvar
