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

// Component-wise match with "**"; memoised over (glob part, path part), so
// the cost is at most the product of the two counts.
bool match_parts(const std::vector<std::string>& parts, const std::vector<std::string_view>& path) {
  const std::size_t P = parts.size(), S = path.size();
  std::vector<signed char> memo((P + 1) * (S + 1), -1);
  auto rec = [&](auto&& self, std::size_t pi, std::size_t si) -> bool {
    signed char& m = memo[pi * (S + 1) + si];
    if (m >= 0) return m != 0;
    bool r;
    if (pi == P) {
      r = si == S;
    } else if (parts[pi] == "**") {
      r = self(self, pi + 1, si) || (si < S && self(self, pi, si + 1));
    } else {
      r = si < S && ::fnmatch(parts[pi].c_str(), std::string(path[si]).c_str(), 0) == 0 &&
          self(self, pi + 1, si + 1);
    }
    m = r ? 1 : 0;
    return r;
  };
  return rec(rec, 0, 0);
}

}  // namespace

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
  if (!anchored) g.parts_.push_back("**");
  for (auto part : split_components(text)) g.parts_.emplace_back(part);
  if (g.parts_.size() == 1 && g.parts_[0] == "**" && !text.empty() && text != "**")
    g.parts_.clear();  // nothing but separators
  if (text.empty()) g.parts_.clear();
  return g;
}

bool Glob::matches(std::string_view path, bool is_dir) const {
  if (parts_.empty() || (dir_only_ && !is_dir)) return false;
  return match_parts(parts_, split_components(path));
}

bool Glob::matches_within(std::string_view path) const {
  if (matches(path, false)) return true;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (matches(path.substr(0, slash), true)) return true;
  return false;
}

bool any_matches_within(const std::vector<Glob>& globs, std::string_view path) {
  for (const Glob& g : globs)
    if (g.matches_within(path)) return true;
  return false;
}

}  // namespace zelvar::scanner
