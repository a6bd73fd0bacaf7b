#include "governance/rule_loader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "governance/rule_file.h"
#include "governance/text_file.h"

namespace zelvar {
namespace {

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};
struct DirIdHash {
  std::size_t operator()(const DirId& d) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(d.ino) * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint64_t>(d.dev));
  }
};

struct Entry {
  std::string name;
  unsigned char type;  // d_type; DT_UNKNOWN when the file system does not say
};

// One directory being walked. Its listing is read whole and the handle
// closed at once, so a deep tree holds one open descriptor, not one per
// level.
struct Level {
  std::string dir;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::string join(const std::string& dir, const std::string& name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

// Lists `dir` unless it cannot be opened or was entered before.
bool list_directory(const std::string& dir, std::unordered_set<DirId, DirIdHash>& entered,
                    std::vector<Entry>& out) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return false;
  struct stat st;
  if (::fstat(::dirfd(d.get()), &st) != 0) return false;
  if (!entered.insert(DirId{st.st_dev, st.st_ino}).second) return false;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.push_back(Entry{std::string(name), e->d_type});
  }
  return true;
}

bool is_directory(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat st;  // follows the link; a status that cannot be read is "not a directory"
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void load_rule_file(const std::string& path, RuleMap& rules) {
  auto text = read_utf8_file(path.c_str());
  if (!text.ok()) return;  // an unreadable or non-UTF-8 file adds no rules
  auto file = parse_domain_file(text.value());
  if (!file) return;
  for (ZelvarRuleDefinition& rule : file->rules) {
    std::string id = rule.id;
    rules.insert_or_assign(std::move(id), std::move(rule));
  }
}

}  // namespace

bool is_rule_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // also covers ".."
  return name.substr(dot + 1) == "zelvar";
}

void load_rules_recursive(const std::string& dir, RuleMap& rules) {
  for_each_rule_file(dir, [&rules](const std::string& path) { load_rule_file(path, rules); });
}

void for_each_rule_file(const std::string& dir, const std::function<void(const std::string&)>& on_file) {
  // A path with a NUL byte names nothing; the C calls would silently cut it.
  if (dir.find('\0') != std::string::npos) return;
  std::unordered_set<DirId, DirIdHash> entered;
  // An explicit stack instead of recursion: the tree's depth is the user's.
  std::vector<Level> stack;
  {
    Level root{dir, {}, 0};
    if (!list_directory(dir, entered, root.entries)) return;
    stack.push_back(std::move(root));
  }
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    std::string path = join(level.dir, entry.name);
    if (is_directory(path, entry.type)) {
      Level sub{std::move(path), {}, 0};
      if (list_directory(sub.dir, entered, sub.entries)) stack.push_back(std::move(sub));  // invalidates `level`
      continue;
    }
    if (is_rule_file_name(entry.name)) on_file(path);
  }
}

}  // namespace zelvar
