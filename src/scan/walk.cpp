#include "scan/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include <oneapi/tbb/task_group.h>

#include "common/unique_fd.h"
#include "common/utf8.h"
#include "scan/dir_listing.h"
#include "scan/scan_selection.h"

namespace zelvar {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// Files of one directory handed to one task. Small enough that a directory
// of a few dozen files is shared by several workers, large enough that the
// task's own cost (under a microsecond) stays small beside opening and
// reading the files (several microseconds each).
constexpr std::size_t kFilesPerTask = 16;

// The engine's selection. The directory's own path holds no excluded
// fragment (the root is checked before the walk, and no directory with one
// is entered), and a fragment holds no "/", so only the entry's name can add
// one: both tests look at the name alone, before any path is built.
class EngineSelection final : public ParallelWalkPolicy {
 public:
  bool want_file(std::string_view, std::string_view name) const override {
    return is_scan_target(name);
  }
  // Every file below a directory whose path holds an excluded fragment
  // holds it too, so descending would add nothing: skip the I/O.
  bool want_directory(std::string_view, std::string_view name) const override {
    return !has_excluded_fragment(name);
  }
};

// Directory handles kept open after listing, so that the directory's files
// are opened by name in it (ScanTarget::dir_fd). With the one handle a
// listing task holds, a single worker stays within ten directory handles;
// past the budget a directory's files are opened by path.
constexpr std::size_t kHeldDirectories = 9;

// A listed directory's handle, shared by the tasks that read its files and
// closed when the last of them is done.
struct HeldDirectory {
  UniqueFd fd;
  std::atomic<std::size_t> pending_tasks{0};
};

// One walked directory: its kept entries in listing order. An entry is a
// file (target, then its record once the step ran) or a subdirectory
// (`child`, with its path in target.path until its own task takes it).
struct DirNode;
struct Entry {
  ScanTarget target;
  std::optional<FileScanResult> result;
  std::unique_ptr<DirNode> child;
};
struct DirNode {
  std::vector<Entry> entries;
  std::unique_ptr<HeldDirectory> held;  // while its files are being read
};

using PolicyRef = std::shared_ptr<const ParallelWalkPolicy>;

// The tasks of one scan. Thread-safe: its tasks run on many workers at
// once, each writing only the node or entries it was given.
class TreeWalk {
 public:
  TreeWalk(const FileStep& step, tbb::task_group& tasks) : step_(step), tasks_(tasks) {}

  // Lists the directory `dir` (taken over) into `node`, then queues its
  // files and subdirectories.
  void walk(DirNode& node, const std::string& path, UniqueFd dir, PolicyRef policy) {
    if (policy->stopped()) return;
    if (PolicyRef own = policy->enter(dir.get(), path)) policy = std::move(own);
    Listing listing;
    listing.read_all(dir.get());

    Listing::Entry e;
    std::size_t files = 0;
    while (listing.next(e)) {
      std::string_view name(e.name);
      if (*e.type == DT_REG) {
        if (!policy->want_file(path, name)) continue;
        std::string full = join(path, name);
        std::string text = lossy_utf8(full);
        const std::size_t name_offset = full.size() - name.size();
        node.entries.push_back(
            Entry{ScanTarget{std::move(full), std::move(text), -1, name_offset}, {}, {}});
        ++files;
      } else if (*e.type == DT_DIR) {
        if (!policy->want_directory(path, name)) continue;
        node.entries.push_back(
            Entry{ScanTarget{join(path, name), {}}, {}, std::make_unique<DirNode>()});
      }
      // Links, sockets, devices and FIFOs are never targets.
    }
    files_ += files;

    std::vector<Entry>& entries = node.entries;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t begin = 0, in_chunk = 0, i = 0; i < entries.size(); ++i) {
      if (!entries[i].child) ++in_chunk;
      if (in_chunk == kFilesPerTask || (i + 1 == entries.size() && in_chunk > 0)) {
        chunks.emplace_back(begin, i + 1);
        begin = i + 1;
        in_chunk = 0;
      }
    }
    HeldDirectory* held = nullptr;
    if (!chunks.empty() && try_hold()) {
      node.held = std::make_unique<HeldDirectory>();
      node.held->fd = std::move(dir);
      node.held->pending_tasks = chunks.size();
      held = node.held.get();
    } else {
      dir.reset();
    }

    // Subdirectories first: the task queued last runs next on this worker
    // (oneTBB runs its own newest task first), so this worker reads the
    // files of the directory it holds open while idle workers take the
    // oldest tasks, the subdirectories, and walk on.
    for (Entry& sub : entries)
      if (sub.child) tasks_.run([this, &sub, policy] { walk_child(sub, policy); });
    // A lambda captures the pair, not structured bindings: clang before 16
    // (the fuzz build) refuses to capture those.
    for (const auto& chunk : chunks)
      tasks_.run([this, &entries, chunk, held] { run_steps(entries, chunk.first, chunk.second, held); });
  }

  std::size_t files() const { return files_.load(std::memory_order_relaxed); }

 private:
  static std::string join(const std::string& dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p = dir;
    if (!p.empty() && p.back() != '/') p += '/';  // a root may end in "/"
    p.append(name);
    return p;
  }

  void walk_child(Entry& sub, const PolicyRef& policy) {
    std::string path = std::move(sub.target.path);
    auto dir = open_fd(path, kDirOpenFlags);
    if (dir.ok()) walk(*sub.child, path, std::move(dir).value(), policy);
  }

  void run_steps(std::vector<Entry>& entries, std::size_t begin, std::size_t end,
                 HeldDirectory* held) {
    const int dir_fd = held != nullptr ? held->fd.get() : -1;
    for (std::size_t i = begin; i < end; ++i) {
      Entry& f = entries[i];
      if (f.child) continue;
      f.target.dir_fd = dir_fd;
      f.result = step_(f.target);
      // Freed here, in parallel, rather than by the caller's thread at the end.
      std::string().swap(f.target.path);
      std::string().swap(f.target.text);
    }
    // The last task of the directory lets its handle go. (After a step
    // throws, the node's destruction closes it.)
    if (held != nullptr && held->pending_tasks.fetch_sub(1) == 1) {
      held->fd.reset();
      held_.fetch_sub(1);
    }
  }

  bool try_hold() {
    if (held_.fetch_add(1) < kHeldDirectories) return true;
    held_.fetch_sub(1);
    return false;
  }

  const FileStep& step_;
  tbb::task_group& tasks_;
  std::atomic<std::size_t> files_{0};
  std::atomic<std::size_t> held_{0};  // directories in HeldDirectory
};

// The records of the tree in walk order: depth-first, pre-order, each
// directory's entries in listing order. Iterative, so that a deep tree
// cannot exhaust the stack.
std::vector<FileScanResult> gather(DirNode& root, std::size_t files) {
  std::vector<FileScanResult> out;
  out.reserve(files);
  std::vector<std::pair<DirNode*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->entries.size()) {
      stack.pop_back();
      continue;
    }
    Entry& e = node->entries[next++];
    if (e.child) {
      stack.emplace_back(e.child.get(), 0);
    } else if (e.result) {
      out.push_back(std::move(*e.result));
    }
  }
  return out;
}

// Frees a tree without recursing, for the same reason.
void dismantle(std::unique_ptr<DirNode> root) {
  std::vector<std::unique_ptr<DirNode>> pending;
  pending.push_back(std::move(root));
  while (!pending.empty()) {
    std::unique_ptr<DirNode> node = std::move(pending.back());
    pending.pop_back();
    for (Entry& e : node->entries)
      if (e.child) pending.push_back(std::move(e.child));
  }
}

// ---- the sequential walk ---------------------------------------------------

// One directory on the walk's stack. While `fd` is open, entries come from
// it chunk by chunk; once the handle limit closed it, from `listing` alone.
struct Frame {
  UniqueFd fd;
  std::size_t path_len = 0;  // the directory's path is path_[0, path_len)
  Listing listing;
};

class Walker {
 public:
  Walker(std::vector<ScanTarget>& out, WalkPolicy& policy) : out_(out), policy_(policy) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  void walk_directory(std::string_view root, UniqueFd fd) {
    path_.assign(root);
    push(std::move(fd));
    while (!stack_.empty()) {
      if (policy_.stopped()) return;
      Listing::Entry e;
      if (!next_entry(e)) {
        pop();
        continue;
      }
      Frame& top = stack_.back();
      unsigned char type = *e.type;
      if (type == DT_UNKNOWN && top.fd) type = *e.type = stat_type(top.fd.get(), e.name);
      std::string_view name(e.name);
      std::string_view dir(path_.data(), top.path_len);
      if (type == DT_REG) {
        if (!policy_.want_file(dir, name)) continue;
        set_path(top.path_len, name);
        out_.push_back(ScanTarget{path_, lossy_utf8(path_)});
      } else if (type == DT_DIR) {
        if (!policy_.want_directory(dir, name, top.fd.get())) continue;
        set_path(top.path_len, name);
        descend(e.name);
      }
      // Links, sockets, devices and FIFOs are never targets.
    }
  }

 private:
  void set_path(std::size_t dir_len, std::string_view name) {
    path_.resize(dir_len);
    if (dir_len > 0 && path_.back() != '/') path_ += '/';  // a root may end in "/"
    path_.append(name);
  }

  void push(UniqueFd fd) {
    Frame f;
    f.fd = std::move(fd);
    f.path_len = path_.size();
    if (!spare_.empty()) {
      f.listing.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    stack_.push_back(std::move(f));
    ++open_;
    policy_.entered(stack_.back().fd.get(), path_);
  }

  void pop() {
    policy_.left();
    Frame& f = stack_.back();
    if (f.fd) {
      f.fd.reset();
      --open_;
    }
    spare_.push_back(std::move(f.listing.bytes));
    stack_.pop_back();
  }

  bool next_entry(Listing::Entry& e) {
    Frame& f = stack_.back();
    for (;;) {
      if (f.listing.next(e)) return true;
      if (!f.fd || !f.listing.refill(f.fd.get(), false)) return false;
    }
  }

  // path_ holds the new directory's path; its parent is the stack's top.
  void descend(const char* name) {
    if (open_ >= kMaxOpenDirectories) buffer_oldest_open();
    const Frame& parent = stack_.back();
    auto fd = parent.fd ? open_fd_at(parent.fd.get(), name, kDirOpenFlags) : open_fd(path_, kDirOpenFlags);
    if (fd.ok()) push(std::move(fd).value());
  }

  // Reads the rest of the oldest still-open directory into memory and closes
  // its handle. Types still unknown are resolved now, while the handle is
  // there; the entries keep their order, so the walk order is unchanged.
  void buffer_oldest_open() {
    for (Frame& f : stack_) {
      if (!f.fd) continue;
      f.listing.read_all(f.fd.get());
      f.fd.reset();
      --open_;
      return;
    }
  }

  std::vector<ScanTarget>& out_;
  WalkPolicy& policy_;
  std::vector<Frame> stack_;
  std::vector<std::vector<char>> spare_;  // listing buffers of popped frames
  std::string path_;  // the path of the entry at hand, built in place
  std::size_t open_ = 0;
};

}  // namespace

const ParallelWalkPolicy& engine_selection() {
  static const EngineSelection selection;
  return selection;
}

std::vector<FileScanResult> scan_tree(std::string_view root, const ParallelWalkPolicy& policy,
                                      const FileStep& step) {
  std::vector<FileScanResult> out;
  std::string root_path(root);
  if (root_path.empty() || root_path.find('\0') != std::string::npos) return out;
  struct stat st;
  if (::lstat(root_path.c_str(), &st) != 0) return out;
  if (S_ISREG(st.st_mode)) {
    std::string text = lossy_utf8(root_path);
    if (!policy.want_file({}, text)) return out;
    ScanTarget target{std::move(root_path), std::move(text)};
    if (auto r = step(target)) out.push_back(std::move(*r));
    return out;
  }
  // The root alone is followed when it is a link; a link to a file, or
  // anything else that is not a directory, yields nothing.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return out;
  if (!policy.want_directory({}, root_path)) return out;
  auto opened = open_fd(root_path, O_RDONLY | O_DIRECTORY);
  if (!opened.ok()) return out;
  UniqueFd root_dir = std::move(opened).value();

  // Not owning: the caller's policy outlives the call.
  PolicyRef root_policy(PolicyRef(), &policy);
  auto tree = std::make_unique<DirNode>();
  std::size_t files = 0;
  try {
    run_in_scan_pool([&] {
      tbb::task_group tasks;
      TreeWalk walk(step, tasks);
      tasks.run([&] { walk.walk(*tree, root_path, std::move(root_dir), root_policy); });
      tasks.wait();
      files = walk.files();
    });
  } catch (...) {
    dismantle(std::move(tree));
    throw;
  }
  out = gather(*tree, files);
  dismantle(std::move(tree));
  return out;
}

std::vector<ScanTarget> collect_scan_targets(std::string_view root) {
  // The walk's own order, with a step that only hands the target back.
  std::vector<FileScanResult> kept = scan_tree(root, engine_selection(), [](ScanTarget& t) {
    return std::optional<FileScanResult>(FileScanResult{std::move(t.path), {}, 0});
  });
  std::vector<ScanTarget> out;
  out.reserve(kept.size());
  for (auto& r : kept) {
    std::string text = lossy_utf8(r.file_path);
    out.push_back(ScanTarget{std::move(r.file_path), std::move(text)});
  }
  return out;
}

void walk_tree(std::string_view root, UniqueFd fd, WalkPolicy& policy, std::vector<ScanTarget>& out) {
  Walker walker(out, policy);
  walker.walk_directory(root, std::move(fd));
}

}  // namespace zelvar
