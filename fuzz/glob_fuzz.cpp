// Globs from ignore files, exclude options and rule paths are matched
// without recursion and in bounded time; the answer must be the one the
// glob's definition gives, written here the plain recursive way (on inputs
// small enough for it). The first byte holds flags (negation allowed, the
// path is a directory); the glob runs to the first newline, the path is
// the rest.
#include <fnmatch.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/glob.h"

namespace {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) {
      std::string_view part = path.substr(start, slash - start);
      out.emplace_back(part.substr(0, part.find('\0')));
    }
    start = slash + 1;
  }
  return out;
}

struct Reference {
  bool dir_only = false;
  std::vector<std::string> parts;  // "**" kept as written, runs and all
};

Reference reference_parse(std::string_view text, bool allow_negation) {
  Reference r;
  if (allow_negation && !text.empty() && text[0] == '!') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') {
    r.dir_only = true;
    text.remove_suffix(1);
  }
  if (text.find('/') == std::string_view::npos) r.parts.push_back("**");
  for (auto& part : components(text)) r.parts.push_back(part);
  if (text.empty()) r.parts.clear();
  return r;
}

bool reference_match(const std::vector<std::string>& parts, std::size_t pi, const std::vector<std::string>& path,
                     std::size_t si) {
  if (pi == parts.size()) return si == path.size();
  if (parts[pi] == "**")
    return reference_match(parts, pi + 1, path, si) || (si < path.size() && reference_match(parts, pi, path, si + 1));
  return si < path.size() && ::fnmatch(parts[pi].c_str(), path[si].c_str(), 0) == 0 &&
         reference_match(parts, pi + 1, path, si + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool negation = data[0] & 1, is_dir = data[0] & 2;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto newline = rest.find('\n');
  std::string_view text = rest.substr(0, newline);
  std::string_view path = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  auto glob = zelvar::scanner::Glob::parse(text, negation);
  const bool matched = glob.matches(path, is_dir);

  zelvar::scanner::PathComponents split;
  split.assign(path);
  if (glob.matches_components(split.components(), is_dir) != matched) __builtin_trap();

  bool within = glob.matches(path, false);
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    within = within || glob.matches(path.substr(0, slash), true);
  if (glob.matches_within(path) != within) __builtin_trap();

  // The plain definition, exponential in the worst case: small cases only.
  Reference ref = reference_parse(text, negation);
  auto comps = components(path);
  std::size_t stars = 0;
  for (const auto& p : ref.parts) stars += p == "**";
  if (ref.parts.size() <= 12 && comps.size() <= 12 && stars <= 4) {
    bool expected = !ref.parts.empty() && (!ref.dir_only || is_dir) && reference_match(ref.parts, 0, comps, 0);
    if (expected != matched) __builtin_trap();
  }
  return 0;
}
