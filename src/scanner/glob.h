// Path globs with gitignore syntax, for ignore files, include and exclude
// options and rule path scopes.
//
// A glob is matched against a "/"-separated path relative to its base (the
// scanned root, or the directory of the ignore file). Without a "/" other
// than a trailing one it matches the last component at any depth; with one
// it is anchored at the base (a leading "/" only anchors). "*" and "?" never
// match "/", "[...]" is a class, "\" escapes; a "**" component matches any
// number of components, none included. A trailing "/" matches directories
// only. Each component is matched by fnmatch(3).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvar::scanner {

class Glob {
 public:
  // Parses one glob; `negated` is set by a leading "!" only when
  // `allow_negation` (ignore-file lines).
  static Glob parse(std::string_view text, bool allow_negation = false);

  bool negated() const { return negated_; }
  bool empty() const { return parts_.empty(); }
  const std::string& text() const { return text_; }

  // Whether the glob matches `path` itself (a directory when `is_dir`).
  bool matches(std::string_view path, bool is_dir) const;
  // Whether it matches `path` or any directory above it within the base:
  // what a walk that never enters a matched directory would decide.
  bool matches_within(std::string_view path) const;

  // One component of the glob.
  struct Part {
    std::string text;
    enum Kind { kAny, kLiteral, kPattern } kind;  // kAny: "**"
    // The literal characters a kPattern part ends with: a name without them
    // cannot match, and fnmatch is not asked.
    std::string tail;
    bool matches(const char* name, std::size_t size) const;
  };

 private:
  bool matches_prefix(const std::vector<std::string_view>& path, std::size_t count) const;

  std::string text_;
  std::vector<Part> parts_;
  bool negated_ = false;
  bool dir_only_ = false;
};

// Whether any glob of `globs` matches `path` within its base.
bool any_matches_within(const std::vector<Glob>& globs, std::string_view path);

}  // namespace zelvar::scanner
