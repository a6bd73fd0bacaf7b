#include "scanner/history_scan.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common/utf8.h"
#include "scan/child_process.h"
#include "scanner/file_selection.h"
#include "scanner/ignore_files.h"

namespace zelvar::scanner {
namespace {

using Slot = std::variant<ScannedFile, SkippedFile>;

struct BlobTask {
  std::uint32_t blob;
  std::uint32_t commit;
  std::uint32_t path;
  std::uint32_t in_log;  // its place in the log's order, which results keep
};

// The ignore files of the work tree, by the directory a path names: read
// as the tree scan reads them (IgnoreRules), each directory once, whether
// or not it still exists (one that is gone has its parent's rules). Used
// by one thread.
class WorkTreeIgnores {
 public:
  explicit WorkTreeIgnores(std::string top) : top_(std::move(top)) {}

  bool ignored(std::string_view path) {
    // Each folder above the file, then the file, with the rules of the
    // folder holding it.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      const std::string_view dir = path.substr(0, slash);
      const std::string_view parent = dir.substr(0, dir.rfind('/') == std::string_view::npos ? 0 : dir.rfind('/'));
      if (rules(parent)->ignored(dir, true)) return true;
    }
    const auto last = path.rfind('/');
    return rules(last == std::string_view::npos ? std::string_view() : path.substr(0, last))->ignored(path, false);
  }

 private:
  const IgnoreRules::Ref& rules(std::string_view dir) {
    auto found = cache_.find(std::string(dir));
    if (found != cache_.end()) return found->second;
    IgnoreRules::Ref parent;
    if (dir.empty()) {
      parent = IgnoreRules::above(top_);
    } else {
      const auto slash = dir.rfind('/');
      parent = rules(slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash));
    }
    IgnoreRules::Ref inside = parent;
    const std::string full = dir.empty() ? top_ : top_ + "/" + std::string(dir);
    if (auto fd = open_fd(full, O_RDONLY | O_DIRECTORY); fd.ok())
      inside = IgnoreRules::enter(parent, fd.value().get(), dir);
    return cache_.emplace(std::string(dir), std::move(inside)).first->second;
  }

  std::string top_;
  std::unordered_map<std::string, IgnoreRules::Ref> cache_;
};

// One worker's `git cat-file --batch`: asked for one blob at a time.
class BlobReader {
 public:
  static Result<BlobReader> start(const std::vector<std::string>& git) {
    std::vector<std::string> argv = git;
    // git's cache of delta bases is 96 MB by default, per process: eight
    // workers held 940 MB of it on pydantic-ai's history; at 16 MB they
    // held 238 MB, in the same time (5.2 to 6.5 s either way on a loaded
    // machine).
    for (const char* arg : {"-c", "core.deltaBaseCacheLimit=16m", "cat-file", "--batch"}) argv.emplace_back(arg);
    auto child = ChildProcess::spawn(argv, true);
    if (!child.ok()) return child.error();
    return BlobReader(std::move(child).value());
  }

  BlobReader(BlobReader&& o) noexcept : child_(std::move(o.child_)), reader_(child_) {}

  // The blob's bytes into `out`, or why not: "too large" (its bytes are
  // passed over unread), "unreadable" (missing from the repository, a
  // partial clone's for one).
  const char* read(const std::string& id, std::uint64_t max_bytes, std::string& out) {
    if (!child_.write_all(id + "\n") || !reader_.line(header_)) return kBroken;
    // "<id> blob <size>" or "<id> missing"
    const auto last = header_.rfind(' ');
    if (last == std::string::npos || header_.ends_with(" missing")) return "unreadable";
    std::uint64_t size = 0;
    for (char c : std::string_view(header_).substr(last + 1)) {
      if (c < '0' || c > '9') return kBroken;
      size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (size > max_bytes) return reader_.skip(size + 1) ? "too large" : kBroken;
    if (!reader_.bytes(size, out) || !reader_.skip(1)) return kBroken;
    return nullptr;
  }

  // The reason given when git stopped answering.
  static constexpr const char* kBroken = "unreadable (git cat-file stopped)";

 private:
  explicit BlobReader(ChildProcess child) : child_(std::move(child)), reader_(child_) {}
  ChildProcess child_;
  ChildReader reader_;
  std::string header_;
};

// For each blob with something to show, the commits whose tree holds it:
// each commit's tree is its first parent's with its own changes, so the
// blob at a path is carried from parent to child; only the paths that
// ever held one of these blobs are followed, one at a time.
void count_carriers(const HistoryLog& log, std::vector<HistoryBlob>& blobs) {
  if (blobs.empty()) return;
  std::unordered_map<std::uint32_t, std::size_t> wanted;  // blob -> its bit row
  for (const HistoryBlob& b : blobs) wanted.emplace(b.blob, wanted.size());
  std::unordered_map<std::uint32_t, std::vector<const HistoryChange*>> by_path;  // changes at followed paths
  for (const HistoryChange& c : log.changes)
    if (c.blob >= 0 && wanted.contains(static_cast<std::uint32_t>(c.blob))) by_path[c.path];
  for (const HistoryChange& c : log.changes) {
    auto found = by_path.find(c.path);
    if (found != by_path.end()) found->second.push_back(&c);
  }
  const std::size_t commits = log.commits.size();
  std::vector<std::vector<bool>> carried(wanted.size(), std::vector<bool>(commits, false));
  std::vector<std::int32_t> at(commits);  // the blob at the path in each commit
  for (const auto& [path, changes] : by_path) {
    std::size_t next = 0;
    for (std::size_t c = 0; c < commits; ++c) {
      const std::int32_t parent = log.commits[c].first_parent;
      at[c] = parent >= 0 && static_cast<std::size_t>(parent) < c ? at[static_cast<std::size_t>(parent)] : -1;
      for (; next < changes.size() && changes[next]->commit == c; ++next) at[c] = changes[next]->blob;
      if (at[c] >= 0) {
        auto row = wanted.find(static_cast<std::uint32_t>(at[c]));
        if (row != wanted.end()) carried[row->second][c] = true;
      }
    }
  }
  for (HistoryBlob& b : blobs) {
    const auto& row = carried[wanted.at(b.blob)];
    b.carriers = static_cast<std::uint64_t>(std::count(row.begin(), row.end(), true));
  }
}

}  // namespace

bool history_path_selected(const FileSelection& selection, std::string_view path) {
  const auto last = path.rfind('/');
  const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  if (name.empty()) return false;
  for (std::size_t begin = 0, slash; (slash = path.find('/', begin)) != std::string_view::npos; begin = slash + 1) {
    const std::string_view component = path.substr(begin, slash - begin);
    if (std::find(selection.excluded_dirs.begin(), selection.excluded_dirs.end(), component) !=
        selection.excluded_dirs.end())
      return false;
    for (const Glob& g : selection.exclude)
      if (g.matches(path.substr(0, slash), true)) return false;
  }
  if (selection.include.empty()) {
    const bool kind = selection.kinds.empty() ? is_default_kind(name) : is_listed_kind(selection.kinds, name);
    if (!kind) return false;
  } else if (!any_matches_within(selection.include, path)) {
    return false;
  }
  for (const Glob& g : selection.exclude)
    if (g.matches(path, false)) return false;
  return true;
}

// Every object id of the repository in the order of its packs (git
// cat-file --batch-all-objects --unordered, which reads no object): blobs
// read in this order find their delta bases in cat-file's cache. On
// smolagents' 9,600 blobs (308 MB), eight cat-file processes took 0.21 s
// in pack order against 0.37 s in id order. Empty when git cannot list
// them (the order is then the log's).
std::vector<std::string> pack_order(const std::vector<std::string>& git, const std::atomic<bool>& cancel) {
  std::vector<std::string> argv = git;
  for (const char* arg : {"cat-file", "--batch-all-objects", "--unordered", "--batch-check=%(objecttype) %(objectname)"})
    argv.emplace_back(arg);
  std::vector<std::string> ids;
  auto child = ChildProcess::spawn(argv, false);
  if (!child.ok()) return ids;
  ChildReader reader(child.value());
  std::string line;
  // Blobs only: trees and commits are most of a repository's objects.
  while (!cancel.load(std::memory_order_relaxed) && reader.line(line))
    if (line.starts_with("blob ")) ids.push_back(line.substr(5));
  if (!child.value().wait().ok()) ids.clear();
  return ids;
}

// Tasks are taken by workers this many at a time: neighbours in pack
// order share delta bases, which only the cat-file that read one holds.
constexpr std::size_t kTaskRun = 32;

Result<HistoryOutcome> run_history_scan(const HistorySettings& settings, const RuleMatcher& matcher,
                                        ScanControl& control) {
  // The pack listing runs beside the log: it takes a tenth of its time.
  std::vector<std::string> order;
  std::thread lister([&] { order = pack_order(settings.git, control.cancel); });
  const unsigned threads = settings.scan.threads > 0 ? static_cast<unsigned>(settings.scan.threads)
                                                     : std::max(1u, std::thread::hardware_concurrency());
  auto read = settings.staged_command.empty()
                  ? read_history(settings.git, settings.revisions, threads, control.cancel)
                  : read_history_log(settings.staged_command, control.cancel);
  lister.join();
  if (!read.ok()) return read.error();
  HistoryOutcome outcome;
  outcome.log = std::move(read).value();
  const HistoryLog& log = outcome.log;
  outcome.blobs_seen = log.blobs.size();

  // Each blob once, at the first selected path that received it, in the
  // commit that did so first.
  const FileSelection& selection = settings.scan.selection;
  std::optional<WorkTreeIgnores> ignores;
  if (selection.use_ignore_files && !settings.work_tree.empty()) ignores.emplace(settings.work_tree);
  std::vector<std::int8_t> path_selected(log.paths.size(), -1);
  std::vector<bool> taken(log.blobs.size(), false);
  std::vector<BlobTask> tasks;
  for (const HistoryChange& c : log.changes) {
    if (c.blob < 0 || taken[static_cast<std::size_t>(c.blob)]) continue;
    std::int8_t& selected = path_selected[c.path];
    if (selected < 0) {
      const std::string& path = log.paths[c.path];
      selected = history_path_selected(selection, path) && !(ignores && ignores->ignored(path)) ? 1 : 0;
    }
    if (selected == 0) continue;
    taken[static_cast<std::size_t>(c.blob)] = true;
    tasks.push_back(BlobTask{static_cast<std::uint32_t>(c.blob), c.commit, c.path,
                             static_cast<std::uint32_t>(tasks.size())});
  }
  control.found.store(tasks.size());
  if (!order.empty()) {
    std::unordered_map<std::string_view, std::uint32_t> position;
    position.reserve(tasks.size());
    for (const BlobTask& t : tasks) position.emplace(log.blobs[t.blob], 0);
    std::uint32_t at = 0;
    for (const std::string& id : order) {
      auto found = position.find(id);
      if (found != position.end()) found->second = ++at;
    }
    std::stable_sort(tasks.begin(), tasks.end(), [&](const BlobTask& a, const BlobTask& b) {
      return position.at(log.blobs[a.blob]) < position.at(log.blobs[b.blob]);
    });
  }

  // Workers, each with its own cat-file, take the next blob as they finish
  // one; each keeps the records of its blobs with something to show.
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, tasks.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> files_scanned{0}, lines{0};
  std::vector<std::vector<std::pair<std::size_t, Slot>>> kept(workers);
  std::mutex error_mu;
  std::optional<Error> failure;
  auto work = [&](std::size_t w) {
    auto reader = BlobReader::start(settings.git);
    if (!reader.ok()) {
      std::lock_guard<std::mutex> lock(error_mu);
      if (!failure) failure = reader.error();
      control.cancel.store(true);
      return;
    }
    std::string bytes;
    std::size_t i = 0, run_end = 0;
    for (;;) {
      if (i == run_end) {
        i = next.fetch_add(kTaskRun);
        run_end = std::min(i + kTaskRun, tasks.size());
      }
      if (i >= tasks.size() || control.cancel.load(std::memory_order_relaxed)) break;
      const BlobTask& blob_task = tasks[i];
      // A name that is not UTF-8 is shown with U+FFFD in place of its bad bytes.
      const std::string path = lossy_utf8(log.paths[blob_task.path]);
      const char* reason = reader.value().read(log.blobs[blob_task.blob], settings.scan.max_file_bytes, bytes);
      ScannedFile out{0, {}, 0, false, {}, {}};
      if (reason == nullptr && !bytes.empty()) reason = scan_text(bytes, path, matcher, control.cancel, out);
      // A large blob's buffer goes back once it is matched.
      if (bytes.capacity() > (1u << 20)) std::string().swap(bytes);
      control.done.fetch_add(1, std::memory_order_relaxed);
      const std::size_t task = i++;
      if (reason != nullptr) {
        kept[w].emplace_back(task, SkippedFile{0, path, reason, {}});
        if (reason == BlobReader::kBroken) break;
        continue;
      }
      files_scanned.fetch_add(1, std::memory_order_relaxed);
      lines.fetch_add(out.lines, std::memory_order_relaxed);
      if (!out.hits.empty() || out.replaced) kept[w].emplace_back(task, std::move(out));
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
  if (!tasks.empty()) work(0);
  for (std::thread& t : pool) t.join();
  if (failure) return *failure;

  std::vector<std::pair<std::size_t, Slot>> all;
  for (auto& mine : kept) std::move(mine.begin(), mine.end(), std::back_inserter(all));
  // Oldest commit first, as the log gave them: the package reports a line
  // found in several blobs with the first.
  std::sort(all.begin(), all.end(),
            [&](const auto& a, const auto& b) { return tasks[a.first].in_log < tasks[b.first].in_log; });
  for (auto& [i, slot] : all) {
    const HistoryBlob blob{tasks[i].blob, tasks[i].commit, 0};
    if (auto* f = std::get_if<ScannedFile>(&slot)) {
      outcome.scan.files.push_back(std::move(*f));
      outcome.files.push_back(blob);
    } else {
      outcome.scan.skipped.push_back(std::move(std::get<SkippedFile>(slot)));
      outcome.skipped.push_back(blob);
    }
  }
  count_carriers(log, outcome.files);
  outcome.scan.files_scanned = files_scanned.load();
  outcome.scan.lines = lines.load();
  outcome.scan.cancelled = control.cancel.load();
  return outcome;
}

}  // namespace zelvar::scanner
