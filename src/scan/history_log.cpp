#include "scan/history_log.h"

#include <algorithm>
#include <string_view>

#include "scan/child_process.h"

namespace zelvar {
namespace {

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
      commits_[i].first_parent = found == index.end() ? -1 : found->second;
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
    std::string_view fields[5];
    std::string_view rest = std::string_view(raw_).substr(1);
    for (int i = 0; i < 5; ++i) {
      const auto space = rest.find(' ');
      fields[i] = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (fields[4].empty() || path.empty()) return;  // malformed: skipped
    if (commits_.empty()) {
      // `git diff --cached`: no commit header; one commit stands for the index.
      commits_.emplace_back();
      first_parents_.emplace_back();
    }
    // Regular files only (100644, 100755): not links (120000), not
    // submodules (160000), and nothing for a deletion.
    const std::string_view mode = fields[1];
    const bool regular = fields[4].front() != 'D' && mode.size() == 6 && mode.starts_with("100");
    HistoryChange change;
    change.commit = static_cast<std::uint32_t>(commits_.size() - 1);
    change.path = intern(path_index_, paths_, path);
    change.blob = regular ? static_cast<std::int32_t>(intern(blob_index_, blobs_, fields[3])) : -1;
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

}  // namespace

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
