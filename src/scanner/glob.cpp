#include "scanner/glob.h"

#include <fnmatch.h>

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

// Component-wise match of the first `count` components with "**"; memoised
// over (glob part, path part), so the cost is at most the product of the
// two counts. The components are NUL-terminated in place for fnmatch.
bool match_parts(const std::vector<Glob::Part>& parts, const std::vector<std::string_view>& path,
                 std::size_t count) {
  const std::size_t P = parts.size(), S = count;
  std::vector<signed char> memo((P + 1) * (S + 1), -1);
  auto rec = [&](auto&& self, std::size_t pi, std::size_t si) -> bool {
    signed char& m = memo[pi * (S + 1) + si];
    if (m >= 0) return m != 0;
    bool r;
    if (pi == P) {
      r = si == S;
    } else if (parts[pi].kind == Glob::Part::kAny) {
      r = self(self, pi + 1, si) || (si < S && self(self, pi, si + 1));
    } else {
      r = si < S && parts[pi].matches(path[si].data(), path[si].size()) && self(self, pi + 1, si + 1);
    }
    m = r ? 1 : 0;
    return r;
  };
  return rec(rec, 0, 0);
}

// `path`'s components, each followed by a NUL in `buffer` (which must
// outlive them): fnmatch takes C strings, and sees a component up to its
// first NUL, if it has one.
std::vector<std::string_view> terminated_components(std::string_view path, std::string& buffer) {
  buffer.assign(path);
  for (char& c : buffer)
    if (c == '/') c = '\0';
  std::vector<std::string_view> out;
  for (std::string_view part : split_components(path)) {
    std::string_view own(buffer.data() + (part.data() - path.data()), part.size());
    out.push_back(own.substr(0, own.find('\0')));
  }
  return out;
}

}  // namespace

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
  for (auto part : split_components(text)) g.parts_.push_back(make_part(part));
  if (g.parts_.size() == 1 && g.parts_[0].kind == Part::kAny && !text.empty() && text != "**")
    g.parts_.clear();  // nothing but separators
  if (text.empty()) g.parts_.clear();
  return g;
}

bool Glob::matches_prefix(const std::vector<std::string_view>& path, std::size_t count) const {
  // A glob that ends in a name can only match a path that ends in one it
  // matches: most paths are turned down here, without the general match.
  const Part& last = parts_.back();
  if (last.kind != Part::kAny &&
      (count == 0 || !last.matches(path[count - 1].data(), path[count - 1].size())))
    return false;
  return match_parts(parts_, path, count);
}

bool Glob::matches(std::string_view path, bool is_dir) const {
  if (parts_.empty() || (dir_only_ && !is_dir)) return false;
  std::string buffer;
  const auto components = terminated_components(path, buffer);
  return matches_prefix(components, components.size());
}

bool Glob::matches_within(std::string_view path) const {
  if (parts_.empty()) return false;
  thread_local std::string buffer;
  const auto components = terminated_components(path, buffer);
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
  if (!dir_only_ && matches_prefix(components, components.size())) return true;
  // Each directory above: the path before each "/", as components.
  std::size_t before = 0;  // components that end before the current "/"
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    while (before < components.size() &&
           static_cast<std::size_t>(components[before].data() - buffer.data()) < slash)
      ++before;
    if (matches_prefix(components, before)) return true;
  }
  return false;
}

bool any_matches_within(const std::vector<Glob>& globs, std::string_view path) {
  for (const Glob& g : globs)
    if (g.matches_within(path)) return true;
  return false;
}

}  // namespace zelvar::scanner
