#include "scan/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/unique_fd.h"
#include "common/utf8.h"
#include "scan/scan_selection.h"

namespace zelvar {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Bytes asked of one getdents64 call: most directories arrive in one call.
constexpr std::size_t kListingChunk = 32 * 1024;

// The directory listing is read with getdents64 straight into a buffer and
// parsed in place: no DIR stream (fdopendir costs an fstat and two fcntl per
// directory) and no copy of any name that is not kept. Records come in the
// order the file system lists them, each with its type (d_type), so only an
// entry of unknown type costs a stat.
struct Listing {
  std::vector<char> bytes;  // whole linux_dirent64 records
  std::size_t pos = 0;      // next record
  std::size_t end = 0;      // end of the valid records

  struct Entry {
    const char* name;
    unsigned char* type;  // in the buffer, so that a resolved type sticks
  };

  bool next(Entry& e) {
    while (pos < end) {
      char* rec = bytes.data() + pos;
      unsigned short reclen;
      std::memcpy(&reclen, rec + offsetof(dirent64, d_reclen), sizeof reclen);
      if (reclen == 0) {  // never from a sane kernel; do not loop forever
        pos = end;
        return false;
      }
      pos += reclen;
      const char* name = rec + offsetof(dirent64, d_name);
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      e = {name, reinterpret_cast<unsigned char*>(rec + offsetof(dirent64, d_type))};
      return true;
    }
    return false;
  }

  // Appends the next getdents64 output after the unread records; false at
  // the end of the directory or on an error (both end the listing).
  bool refill(int fd, bool keep_unread) {
    if (keep_unread) {
      std::memmove(bytes.data(), bytes.data() + pos, end - pos);
      end -= pos;
    } else {
      end = 0;
    }
    pos = 0;
    if (bytes.size() < end + kListingChunk) bytes.resize(end + kListingChunk);
    ssize_t n = ::getdents64(fd, bytes.data() + end, kListingChunk);
    if (n <= 0) return false;
#ifdef ZELVAR_TEST_HOOKS
    if (hide_entry_types()) forget_types(end, end + static_cast<std::size_t>(n));
#endif
    end += static_cast<std::size_t>(n);
    return true;
  }

#ifdef ZELVAR_TEST_HOOKS
  // Test builds can act as a file system that gives no d_type, so that the
  // stat fallback is exercised on any machine.
  static bool hide_entry_types() {
    const char* v = std::getenv("ZELVAR_TEST_HIDE_DTYPE");
    return v != nullptr && v[0] == '1';
  }
  void forget_types(std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to;) {
      unsigned short reclen;
      std::memcpy(&reclen, bytes.data() + p + offsetof(dirent64, d_reclen), sizeof reclen);
      if (reclen == 0) break;
      bytes[p + offsetof(dirent64, d_type)] = static_cast<char>(DT_UNKNOWN);
      p += reclen;
    }
  }
#endif
};

// One directory on the walk's stack. While `fd` is open, entries come from
// it chunk by chunk; once the handle limit closed it, from `listing` alone.
struct Frame {
  UniqueFd fd;
  std::size_t path_len = 0;  // the directory's path is path_[0, path_len)
  Listing listing;
};

unsigned char stat_type(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;  // links and special files are dropped anyway
}

// The engine's selection: fixed extensions, excluded fragments anywhere.
// The directory's own path holds no excluded fragment (the root is checked
// before the walk, and no directory with one is entered), and a fragment
// holds no "/", so only the entry's name can add one: both tests look at the
// name alone, before any path is built.
class EngineSelection final : public WalkPolicy {
 public:
  bool want_file(std::string_view, std::string_view name) override { return is_scan_target(name); }
  // Every file below a directory whose path holds an excluded fragment
  // holds it too, so descending would add nothing: skip the I/O.
  bool want_directory(std::string_view, std::string_view name, int) override {
    return !has_excluded_fragment(name);
  }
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
      Listing& l = f.listing;
      while (l.refill(f.fd.get(), true)) {
      }
      for (std::size_t p = l.pos; p < l.end;) {
        char* rec = l.bytes.data() + p;
        unsigned short reclen;
        std::memcpy(&reclen, rec + offsetof(dirent64, d_reclen), sizeof reclen);
        if (reclen == 0) break;
        auto* type = reinterpret_cast<unsigned char*>(rec + offsetof(dirent64, d_type));
        if (*type == DT_UNKNOWN) *type = stat_type(f.fd.get(), rec + offsetof(dirent64, d_name));
        p += reclen;
      }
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

std::vector<ScanTarget> collect_scan_targets(std::string_view root) {
  std::vector<ScanTarget> out;
  std::string root_path(root);
  if (root_path.empty() || root_path.find('\0') != std::string::npos) return out;
  struct stat st;
  if (::lstat(root_path.c_str(), &st) != 0) return out;
  if (S_ISREG(st.st_mode)) {
    std::string text = lossy_utf8(root_path);
    if (is_scan_target(text)) out.push_back(ScanTarget{std::move(root_path), std::move(text)});
    return out;
  }
  // The root alone is followed when it is a link; a link to a file, or
  // anything else that is not a directory, yields nothing.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return out;
  // Every path below would hold the fragment too and be dropped.
  if (has_excluded_fragment(root_path)) return out;
  auto fd = open_fd(root_path, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return out;
  EngineSelection selection;
  walk_tree(root_path, std::move(fd).value(), selection, out);
  return out;
}

void walk_tree(std::string_view root, UniqueFd fd, WalkPolicy& policy, std::vector<ScanTarget>& out) {
  Walker walker(out, policy);
  walker.walk_directory(root, std::move(fd));
}

}  // namespace zelvar
