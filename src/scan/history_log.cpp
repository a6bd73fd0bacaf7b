#include "scan/history_log.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "scan/child_process.h"

namespace zelvar {
namespace {

// One raw entry (":MODE MODE OLD NEW STATUS"): the blob left at the path,
// or "" when none (a deletion, a link, a submodule). False when malformed.
bool raw_blob(std::string_view raw, std::string_view& blob) {
  std::string_view fields[5];
  std::string_view rest = raw.substr(1);
  for (int i = 0; i < 5; ++i) {
    const auto space = rest.find(' ');
    fields[i] = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  if (fields[4].empty()) return false;
  const std::string_view mode = fields[1];
  const bool regular = fields[4].front() != 'D' && mode.size() == 6 && mode.starts_with("100");
  blob = regular ? fields[3] : std::string_view();
  return true;
}

// Takes the log's NUL-ended fields one at a time. git writes children
// before parents (--date-order); the builder reverses that at the end, so
// that every commit comes after its parents.
class LogBuilder {
 public:
  void field(std::string_view f) {
    while (!f.empty() && f.front() == '\n') f.remove_prefix(1);
    switch (state_) {
      case State::kAuthor:
        commits_.back().author = f;
        state_ = State::kDate;
        return;
      case State::kDate:
        commits_.back().date = f;
        state_ = State::kAny;
        return;
      case State::kPath:
        add_change(f);
        state_ = State::kAny;
        return;
      case State::kAny:
        break;
    }
    if (f.empty()) return;
    if (f.front() == '\x01') {
      f.remove_prefix(1);
      const auto space = f.find(' ');
      HistoryCommit commit;
      commit.id = f.substr(0, space);
      std::string_view parents = space == std::string_view::npos ? std::string_view() : f.substr(space + 1);
      first_parents_.emplace_back(parents.substr(0, parents.find(' ')));
      commits_.push_back(std::move(commit));
      state_ = State::kAuthor;
      return;
    }
    if (f.front() == ':') {
      raw_ = f;
      state_ = State::kPath;
    }
  }

  HistoryLog finish() {
    HistoryLog log;
    const auto count = static_cast<std::uint32_t>(commits_.size());
    // Index i of git's order becomes count - 1 - i.
    std::unordered_map<std::string_view, std::int32_t> index;
    index.reserve(commits_.size());
    for (std::uint32_t i = 0; i < count; ++i) index.emplace(commits_[i].id, static_cast<std::int32_t>(count - 1 - i));
    for (std::uint32_t i = 0; i < count; ++i) {
      auto found = first_parents_[i].empty() ? index.end() : index.find(first_parents_[i]);
      // git lists a parent after its children; a log that does not (not
      // git's) gets no parent, so that parents always come first.
      const auto self = static_cast<std::int32_t>(count - 1 - i);
      commits_[i].first_parent = found == index.end() || found->second >= self ? -1 : found->second;
      commits_[i].first_parent_id = std::move(first_parents_[i]);
    }
    std::reverse(commits_.begin(), commits_.end());
    for (HistoryChange& c : changes_) c.commit = count - 1 - c.commit;
    // Changes grouped by commit, oldest first; within one commit as git wrote them.
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const HistoryChange& a, const HistoryChange& b) { return a.commit < b.commit; });
    log.commits = std::move(commits_);
    log.paths = std::move(paths_);
    log.blobs = std::move(blobs_);
    log.changes = std::move(changes_);
    return log;
  }

 private:
  enum class State { kAny, kAuthor, kDate, kPath };

  // raw_ is ":MODE MODE OLD NEW STATUS"; `path` the path it is about.
  void add_change(std::string_view path) {
    std::string_view blob;
    if (path.empty() || !raw_blob(raw_, blob)) return;  // malformed: skipped
    if (commits_.empty()) {
      // `git diff --cached`: no commit header; one commit stands for the index.
      commits_.emplace_back();
      first_parents_.emplace_back();
    }
    HistoryChange change;
    change.commit = static_cast<std::uint32_t>(commits_.size() - 1);
    change.path = intern(path_index_, paths_, path);
    change.blob = blob.empty() ? -1 : static_cast<std::int32_t>(intern(blob_index_, blobs_, blob));
    changes_.push_back(change);
  }

  static std::uint32_t intern(std::unordered_map<std::string, std::uint32_t>& index, std::vector<std::string>& all,
                              std::string_view text) {
    auto [it, added] = index.try_emplace(std::string(text), static_cast<std::uint32_t>(all.size()));
    if (added) all.emplace_back(text);
    return it->second;
  }

  State state_ = State::kAny;
  std::string raw_;
  std::vector<HistoryCommit> commits_;
  std::vector<std::string> first_parents_;
  std::vector<std::string> paths_, blobs_;
  std::unordered_map<std::string, std::uint32_t> path_index_, blob_index_;
  std::vector<HistoryChange> changes_;
};

// What one diff-tree process found, with its own numbering of paths and
// blobs (merged into the log's afterwards).
struct DiffSlice {
  std::vector<std::string> paths, blobs;
  std::vector<HistoryChange> changes;
  std::optional<Error> error;
};

void diff_slice(const std::vector<std::string>& git, const std::vector<HistoryCommit>& commits, std::size_t begin,
                std::size_t end, const std::unordered_map<std::string_view, std::uint32_t>& index,
                const std::atomic<bool>& cancel, DiffSlice& out) {
  std::vector<std::string> argv = git;
  for (const char* arg : {"diff-tree", "--stdin", "-r", "--raw", "-z", "--no-abbrev", "--no-renames", "--root",
                          "--no-color", "--no-ext-diff"})
    argv.emplace_back(arg);
  auto child = ChildProcess::spawn(argv, true);
  if (!child.ok()) {
    out.error = child.error();
    return;
  }
  // Requests are written by a thread of their own: git answers as it reads,
  // and a full pipe each way would stop both.
  std::thread writer([&] {
    std::string batch;
    for (std::size_t i = begin; i < end && !cancel.load(std::memory_order_relaxed); ++i) {
      batch += commits[i].id;
      if (!commits[i].first_parent_id.empty()) batch += ' ' + commits[i].first_parent_id;
      batch += '\n';
      if (batch.size() >= 64 * 1024 || i + 1 == end) {
        if (!child.value().write_all(batch)) break;
        batch.clear();
      }
    }
    child.value().close_input();
  });
  ChildReader reader(child.value());
  std::unordered_map<std::string, std::uint32_t> path_index, blob_index;
  auto intern = [](std::unordered_map<std::string, std::uint32_t>& map, std::vector<std::string>& all,
                   std::string_view text) {
    auto [it, added] = map.try_emplace(std::string(text), static_cast<std::uint32_t>(all.size()));
    if (added) all.emplace_back(text);
    return it->second;
  };
  std::string field, path;
  std::int64_t commit = -1;
  while (reader.field('\0', field)) {
    if (cancel.load(std::memory_order_relaxed)) break;
    if (field.starts_with(':')) {
      if (!reader.field('\0', path)) break;
      std::string_view blob;
      if (commit < 0 || path.empty() || !raw_blob(field, blob)) continue;
      HistoryChange change;
      change.commit = static_cast<std::uint32_t>(commit);
      change.path = intern(path_index, out.paths, path);
      change.blob = blob.empty() ? -1 : static_cast<std::int32_t>(intern(blob_index, out.blobs, blob));
      out.changes.push_back(change);
      continue;
    }
    auto found = index.find(std::string_view(field).substr(0, field.find(' ')));
    commit = found == index.end() ? -1 : static_cast<std::int64_t>(found->second);
  }
  writer.join();
  if (cancel.load()) {
    child.value().kill();
    return;
  }
  if (auto waited = child.value().wait(); !waited.ok()) out.error = waited.error();
}

}  // namespace

Result<HistoryLog> read_history(const std::vector<std::string>& git, const std::vector<std::string>& revisions,
                                unsigned processes, const std::atomic<bool>& cancel) {
  std::vector<std::string> argv = git;
  for (const char* arg : {"log", kHistoryLogFormat, "-z", "--date-order", "--no-color"}) argv.emplace_back(arg);
  argv.insert(argv.end(), revisions.begin(), revisions.end());
  argv.emplace_back("--");
  auto read = read_history_log(argv, cancel);
  if (!read.ok()) return read.error();
  HistoryLog log = std::move(read).value();
  const std::size_t count = log.commits.size();
  if (count == 0 || cancel.load()) return log;
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(count);
  for (std::size_t i = 0; i < count; ++i) index.emplace(log.commits[i].id, static_cast<std::uint32_t>(i));
  // Runs of at least 256 commits: a process per few commits costs more
  // than their diffs.
  const std::size_t slices = std::max<std::size_t>(1, std::min<std::size_t>(processes, (count + 255) / 256));
  std::vector<DiffSlice> found(slices);
  std::vector<std::thread> threads;
  for (std::size_t s = 0; s < slices; ++s)
    threads.emplace_back([&, s] {
      diff_slice(git, log.commits, count * s / slices, count * (s + 1) / slices, index, cancel, found[s]);
    });
  for (std::thread& t : threads) t.join();
  std::unordered_map<std::string, std::uint32_t> path_index, blob_index;
  auto intern = [](std::unordered_map<std::string, std::uint32_t>& map, std::vector<std::string>& all,
                   std::string& text) {
    auto [it, added] = map.try_emplace(text, static_cast<std::uint32_t>(all.size()));
    if (added) all.push_back(std::move(text));
    return it->second;
  };
  for (DiffSlice& slice : found) {
    if (slice.error) return *slice.error;
    std::vector<std::uint32_t> paths(slice.paths.size()), blobs(slice.blobs.size());
    for (std::size_t i = 0; i < slice.paths.size(); ++i) paths[i] = intern(path_index, log.paths, slice.paths[i]);
    for (std::size_t i = 0; i < slice.blobs.size(); ++i) blobs[i] = intern(blob_index, log.blobs, slice.blobs[i]);
    for (HistoryChange c : slice.changes) {
      c.path = paths[c.path];
      if (c.blob >= 0) c.blob = static_cast<std::int32_t>(blobs[static_cast<std::size_t>(c.blob)]);
      log.changes.push_back(c);
    }
  }
  std::stable_sort(log.changes.begin(), log.changes.end(),
                   [](const HistoryChange& a, const HistoryChange& b) { return a.commit < b.commit; });
  return log;
}

HistoryLog parse_history_log(std::string_view text) {
  LogBuilder builder;
  while (!text.empty()) {
    const auto end = text.find('\0');
    builder.field(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return builder.finish();
}

Result<HistoryLog> read_history_log(const std::vector<std::string>& argv, const std::atomic<bool>& cancel) {
  auto child = ChildProcess::spawn(argv, false);
  if (!child.ok()) return child.error();
  ChildReader reader(child.value());
  LogBuilder builder;
  std::string field;
  while (reader.field('\0', field)) {
    if (cancel.load(std::memory_order_relaxed)) {
      child.value().kill();
      return builder.finish();
    }
    builder.field(field);
  }
  if (auto waited = child.value().wait(); !waited.ok()) return waited.error();
  return builder.finish();
}

}  // namespace zelvar
