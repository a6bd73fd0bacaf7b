#include "scanner/ignore_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace zelvar::scanner {
namespace {

// Ignore files larger than this are not read: no real one comes near it.
constexpr std::size_t kMaxIgnoreFileBytes = 4u << 20;

constexpr std::string_view kIgnoreFiles[] = {".gitignore", ".ignore", ".zelvarignore"};

bool read_small_file(int dir_fd, const char* name, std::string& out) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::size_t>(st.st_size) <= kMaxIgnoreFileBytes;
  if (ok) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return ok;
}

bool exists_at(int dir_fd, const char* name) {
  struct stat st;
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::vector<Glob> parse_ignore_text(std::string_view text) {
  std::vector<Glob> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
      line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    bool negated = line[0] == '!';
    std::string body(line.substr(negated ? 1 : 0));
    if (body.size() >= 2 && body[0] == '\\' && (body[1] == '#' || body[1] == '!')) body.erase(0, 1);
    Glob g = Glob::parse((negated ? "!" : "") + body, true);
    if (!g.empty()) out.push_back(std::move(g));
  }
  return out;
}

IgnoreStack::IgnoreStack(std::string_view root) {
  char resolved[PATH_MAX];
  if (::realpath(std::string(root).c_str(), resolved) == nullptr) return;
  std::string abs = resolved;
  // Directories above the root, nearest first, with the root's path as seen
  // from each.
  std::vector<std::pair<std::string, std::string>> above;  // (dir, lead)
  std::string dir = abs;
  std::string lead;
  bool git_top_found = false;
  {
    int fd = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      git_top_found = exists_at(fd, ".git");
      ::close(fd);
    }
  }
  in_git_ = git_top_found;
  while (dir != "/" && !dir.empty()) {
    auto slash = dir.rfind('/');
    std::string name = dir.substr(slash + 1);
    std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
    lead = lead.empty() ? name + "/" : name + "/" + lead;
    above.emplace_back(parent, lead);
    dir = parent;
  }
  // Which of the directories above lie inside the work tree: those up to
  // the first one holding ".git", when the root itself has none.
  std::vector<bool> git_flags(above.size(), false);
  if (!git_top_found) {
    for (std::size_t i = 0; i < above.size(); ++i) {
      int fd = ::open(above[i].first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) break;
      bool top = exists_at(fd, ".git");
      ::close(fd);
      if (top) {
        for (std::size_t j = 0; j <= i; ++j) git_flags[j] = true;
        in_git_ = true;
        break;
      }
    }
  }
  // The work tree's own exclude file ranks below every .gitignore.
  if (git_top_found) {
    read_git_exclude(abs, "");
  } else {
    for (std::size_t i = 0; i < above.size(); ++i)
      if (git_flags[i] && (i + 1 == above.size() || !git_flags[i + 1])) read_git_exclude(above[i].first, above[i].second);
  }
  // Farthest first, so that nearer directories' files are searched first.
  for (std::size_t i = above.size(); i-- > 0;) {
    int fd = ::open(above[i].first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    read_layers(fd, above[i].second, 0, git_flags[i]);
    ::close(fd);
  }
}

void IgnoreStack::read_git_exclude(const std::string& top, std::string lead) {
  int fd = ::open((top + "/.git/info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string text;
  if (fd >= 0 && read_small_file(fd, "exclude", text)) {
    std::vector<Glob> globs = parse_ignore_text(text);
    if (!globs.empty()) layers_.push_back(Layer{std::move(lead), 0, std::move(globs)});
  }
  if (fd >= 0) ::close(fd);
}

void IgnoreStack::read_layers(int dir_fd, std::string lead, std::size_t strip, bool git) {
  std::size_t before = layers_.size();
  for (std::string_view name : kIgnoreFiles) {
    if (name == ".gitignore" && !git) continue;
    std::string text;
    if (!read_small_file(dir_fd, std::string(name).c_str(), text)) continue;
    std::vector<Glob> globs = parse_ignore_text(text);
    if (!globs.empty()) layers_.push_back(Layer{lead, strip, std::move(globs)});
  }
  pushed_.push_back(layers_.size() - before);
}

void IgnoreStack::enter(int fd, std::string_view rel) {
  read_layers(fd, "", rel.empty() ? 0 : rel.size() + 1, in_git_);
}

void IgnoreStack::leave() {
  if (pushed_.empty()) return;
  layers_.resize(layers_.size() - pushed_.back());
  pushed_.pop_back();
}

bool IgnoreStack::ignored(std::string_view rel, bool is_dir) const {
  for (std::size_t i = layers_.size(); i-- > 0;) {
    const Layer& layer = layers_[i];
    if (rel.size() < layer.strip) continue;
    std::string path = layer.lead;
    path.append(rel.substr(layer.strip));
    for (std::size_t g = layer.globs.size(); g-- > 0;) {
      if (layer.globs[g].matches(path, is_dir)) return !layer.globs[g].negated();
    }
  }
  return false;
}

}  // namespace zelvar::scanner
