#include "scan/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "scan/path_text.h"
#include "scan/scan_selection.h"

namespace zelvar {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct BufferedEntry {
  std::string name;
  unsigned char type;
};

// One directory on the walk's stack. While `dir` is open, entries come from
// it; once the handle limit forced it closed, from `buffered`.
struct Frame {
  std::string path;
  DirHandle dir;
  std::vector<BufferedEntry> buffered;
  std::size_t next = 0;
};

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry's type without following links. d_type is there on the common
// file systems; only DT_UNKNOWN costs a stat.
unsigned char entry_type(int dir_fd, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type;
  struct stat st;
  if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_UNKNOWN;  // anything else is dropped anyway
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

class Walker {
 public:
  explicit Walker(std::vector<ScanTarget>& out) : out_(out) {}

  void walk_directory(std::string root, DirHandle dir) {
    push(std::move(root), std::move(dir));
    while (!stack_.empty()) {
      BufferedEntry entry;
      if (!next_entry(stack_.size() - 1, entry)) {
        if (stack_.back().dir) --open_;
        stack_.pop_back();
        continue;
      }
      // The directory's own path holds no excluded fragment (see below),
      // and a fragment holds no "/", so only the entry's name can add one:
      // both tests look at the name alone, before any path is built.
      if (entry.type == DT_REG) {
        if (!is_scan_target(entry.name)) continue;
        std::string path = join(stack_.back().path, entry.name);
        std::string text = lossy_utf8(path);
        out_.push_back(ScanTarget{std::move(path), std::move(text)});
      } else if (entry.type == DT_DIR) {
        // Every file below a directory whose path holds an excluded fragment
        // holds it too, so descending would add nothing: skip the I/O.
        if (has_excluded_fragment(entry.name)) continue;
        descend(join(stack_.back().path, entry.name), entry.name);
      }
      // Links, sockets, devices and FIFOs are never targets.
    }
  }

  void add_root_file(std::string path) {
    std::string text = lossy_utf8(path);
    if (!is_scan_target(text)) return;
    out_.push_back(ScanTarget{std::move(path), std::move(text)});
  }

 private:
  void push(std::string path, DirHandle dir) {
    stack_.push_back(Frame{std::move(path), std::move(dir), {}, 0});
    ++open_;
  }

  bool next_entry(std::size_t index, BufferedEntry& entry) {
    Frame& f = stack_[index];
    if (!f.dir) {
      if (f.next == f.buffered.size()) return false;
      entry = std::move(f.buffered[f.next++]);
      return true;
    }
    while (const dirent* e = ::readdir(f.dir.get())) {  // NULL: end or error, both end the dir
      if (is_dot_or_dotdot(e->d_name)) continue;
      entry.name.assign(e->d_name);
      entry.type = entry_type(::dirfd(f.dir.get()), e);
      return true;
    }
    return false;
  }

  void descend(std::string path, const std::string& name) {
    if (open_ >= kMaxOpenDirectories) buffer_oldest_open();
    Frame& parent = stack_.back();
    int fd = parent.dir ? ::openat(::dirfd(parent.dir.get()), name.c_str(), kDirOpenFlags)
                        : ::open(path.c_str(), kDirOpenFlags);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return;
    }
    push(std::move(path), DirHandle(d));
  }

  // Reads the rest of the oldest still-open directory into memory and closes
  // its handle; entries keep their order, so the walk order is unchanged.
  void buffer_oldest_open() {
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      if (!stack_[i].dir) continue;
      std::vector<BufferedEntry> rest;
      BufferedEntry e;
      while (next_entry(i, e)) rest.push_back(std::move(e));
      Frame& f = stack_[i];
      f.dir.reset();
      f.buffered = std::move(rest);
      f.next = 0;
      --open_;
      return;
    }
  }

  std::vector<ScanTarget>& out_;
  std::vector<Frame> stack_;
  std::size_t open_ = 0;
};

}  // namespace

std::vector<ScanTarget> collect_scan_targets(std::string_view root) {
  std::vector<ScanTarget> out;
  std::string root_path(root);
  if (root_path.empty() || root_path.find('\0') != std::string::npos) return out;
  struct stat st;
  if (::lstat(root_path.c_str(), &st) != 0) return out;
  Walker walker(out);
  if (S_ISREG(st.st_mode)) {
    walker.add_root_file(std::move(root_path));
    return out;
  }
  // The root alone is followed when it is a link; a link to a file, or
  // anything else that is not a directory, yields nothing.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return out;
  // Every path below would hold the fragment too and be dropped.
  if (has_excluded_fragment(root_path)) return out;
  int fd = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return out;
  }
  walker.walk_directory(std::move(root_path), DirHandle(d));
  return out;
}

}  // namespace zelvar
