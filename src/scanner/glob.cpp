#include "scanner/glob.h"

#include <fnmatch.h>

#include <algorithm>

namespace zelvar::scanner {
namespace {

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Glob::Part make_part(std::string_view text) {
  text = text.substr(0, text.find('\0'));  // where fnmatch would stop reading it
  Glob::Part part{std::string(text), Glob::Part::kLiteral, {}};
  if (text == "**") {
    part.kind = Glob::Part::kAny;
    return part;
  }
  // Characters after the last one that fnmatch may treat specially match
  // themselves, at the end of the name.
  const auto special = text.find_last_of("*?[]\\");
  if (special != std::string_view::npos) {
    part.kind = Glob::Part::kPattern;
    part.tail = std::string(text.substr(special + 1));
  }
  return part;
}

// Which prefixes of `path` the glob's parts match, one part at a time:
// after the loop, prefix k is matched by all parts when it lies within the
// returned span and reach[k] is set. Iterative, so the depth of the stack
// never depends on the glob or the path. Only the span of prefixes reached
// so far is visited (and written: `reach` is never cleared, which in a
// nested tree cost a pass over the whole path per glob): a part that names
// a component moves the span one step, "**" stretches it to the end, and
// the match stops when it is empty.
//   parts "src", "**", "*.py" on a/src/b/c.py: "src" is tried on "a" only,
//   the span empties, and the other parts are not looked at.
struct Reached {
  std::size_t lo = 1, hi = 0;  // empty by default
  bool at(const std::vector<char>& reach, std::size_t k) const { return lo <= k && k <= hi && reach[k]; }
};

Reached reach_prefixes(const std::vector<Glob::Part>& parts, std::span<const std::string_view> path,
                       std::vector<char>& reach) {
  const std::size_t S = path.size();
  if (reach.size() < S + 1) reach.resize(S + 1);
  reach[0] = 1;
  std::size_t lo = 0, hi = 0;  // the first and last prefix reached
  for (const Glob::Part& part : parts) {
    if (part.kind == Glob::Part::kAny) {
      for (std::size_t k = lo + 1; k <= S; ++k) reach[k] = 1;
      hi = S;
      continue;
    }
    // From the end, so that reach[k - 1] is still the row before this part.
    std::size_t new_lo = S + 1, new_hi = 0;
    for (std::size_t k = std::min(hi + 1, S); k > lo; --k) {
      reach[k] = reach[k - 1] && part.matches(path[k - 1].data(), path[k - 1].size());
      if (reach[k]) {
        new_lo = k;
        new_hi = std::max(new_hi, k);
      }
    }
    if (new_lo > S) return {};
    lo = new_lo;
    hi = new_hi;
  }
  return {lo, hi};
}

}  // namespace

void PathComponents::assign(std::string_view path) {
  buffer_.assign(path);
  for (char& c : buffer_)
    if (c == '/') c = '\0';
  components_.clear();
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) {
      std::string_view own(buffer_.data() + start, slash - start);
      components_.push_back(own.substr(0, own.find('\0')));
    }
    start = slash + 1;
  }
}

bool Glob::Part::matches(const char* name, std::size_t size) const {
  if (kind == kLiteral) return std::string_view(name, size) == text;
  if (size < tail.size() || std::string_view(name + size - tail.size(), tail.size()) != tail) return false;
  return ::fnmatch(text.c_str(), name, 0) == 0;
}

Glob Glob::parse(std::string_view text, bool allow_negation) {
  Glob g;
  g.text_ = std::string(text);
  if (allow_negation && !text.empty() && text[0] == '!') {
    g.negated_ = true;
    text.remove_prefix(1);
  }
  if (!text.empty() && text.back() == '/') {
    g.dir_only_ = true;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  }
  bool anchored = text.find('/') != std::string_view::npos;
  if (!anchored) g.parts_.push_back(make_part("**"));
  for (auto part : split_components(text)) {
    Part next = make_part(part);
    // "**/**" matches what "**" does.
    if (next.kind == Part::kAny && !g.parts_.empty() && g.parts_.back().kind == Part::kAny) continue;
    g.parts_.push_back(std::move(next));
  }
  if (text.empty()) g.parts_.clear();
  g.named_parts_ = static_cast<std::size_t>(
      std::count_if(g.parts_.begin(), g.parts_.end(), [](const Part& p) { return p.kind != Part::kAny; }));
  return g;
}

bool Glob::matches_prefix(std::span<const std::string_view> path) const {
  if (named_parts_ > path.size()) return false;
  // A glob that ends in a name can only match a path that ends in one it
  // matches: most paths are turned down here, without the general match.
  const Part& last = parts_.back();
  if (last.kind != Part::kAny) {
    if (path.empty() || !last.matches(path.back().data(), path.back().size())) return false;
    // "**/NAME" (NAME alone is the same glob): nothing more to match.
    if (parts_.size() == 2 && parts_[0].kind == Part::kAny) return true;
  }
  thread_local std::vector<char> reach;
  return reach_prefixes(parts_, path, reach).at(reach, path.size());
}

bool Glob::matches_components(std::span<const std::string_view> path, bool is_dir) const {
  if (parts_.empty() || (dir_only_ && !is_dir)) return false;
  return matches_prefix(path);
}

bool Glob::matches(std::string_view path, bool is_dir) const {
  if (parts_.empty() || (dir_only_ && !is_dir)) return false;
  thread_local PathComponents split;
  split.assign(path);
  return matches_prefix(split.components());
}

bool Glob::matches_within(std::string_view path) const {
  if (parts_.empty()) return false;
  thread_local PathComponents split;
  split.assign(path);
  const auto components = split.components();
  // The common "**/NAME" (NAME alone is the same glob), on a path without
  // empty components: the path or a directory above it ends in a component
  // that NAME matches. Only the path itself, when it is not a directory, is
  // not a candidate for a glob of directories.
  if (parts_.size() == 2 && parts_[0].kind == Part::kAny && parts_[1].kind != Part::kAny &&
      !path.empty() && path.front() != '/' && path.find("//") == std::string_view::npos) {
    const std::size_t count = components.size() - (dir_only_ && path.back() != '/' ? 1 : 0);
    for (std::size_t k = 0; k < count; ++k)
      if (parts_[1].matches(components[k].data(), components[k].size())) return true;
    return false;
  }
  // One pass gives the match of every prefix: the path itself and each
  // directory above it (the path before each "/", as components).
  thread_local std::vector<char> reach;
  const Reached reached = reach_prefixes(parts_, components, reach);
  if (!dir_only_ && reached.at(reach, components.size())) return true;
  std::size_t before = 0;  // components that end before the current "/"
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    while (before < components.size() && split.offset(before) < slash) ++before;
    if (reached.at(reach, before)) return true;
  }
  return false;
}

bool any_matches_within(const std::vector<Glob>& globs, std::string_view path) {
  for (const Glob& g : globs)
    if (g.matches_within(path)) return true;
  return false;
}

}  // namespace zelvar::scanner
