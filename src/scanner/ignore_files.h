// Ignore files with gitignore semantics, applied the way ripgrep applies
// them: ".gitignore" only inside a git work tree, ".ignore" and
// ".zelvarignore" anywhere; within one directory ".zelvarignore" outranks
// ".ignore", which outranks ".gitignore"; a deeper directory's files outrank
// those above; within a file the last matching line wins, and "!" re-includes.
// Ignore files in the directories above the scanned root (up to the work
// tree's top, or for ".ignore"/".zelvarignore" up to the root directory)
// apply too, with paths relative to their own directory, and so does the
// work tree's .git/info/exclude, below every .gitignore.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/glob.h"

namespace zelvar::scanner {

// The globs of one ignore file's text: blank lines and "#" comments dropped,
// unescaped trailing spaces trimmed, "\#" and "\!" taken literally.
std::vector<Glob> parse_ignore_text(std::string_view text);

class IgnoreStack {
 public:
  // Prepares the stack for a walk of `root` (as given): finds the git work
  // tree around it and reads the ignore files of the directories above it.
  explicit IgnoreStack(std::string_view root);

  // The walk entered the directory `rel` (relative to the root, "" for the
  // root itself) open as `fd`: reads its ignore files.
  void enter(int fd, std::string_view rel);
  void leave();

  // Whether `rel` (a path below the root) is ignored.
  bool ignored(std::string_view rel, bool is_dir) const;

 private:
  struct Layer {
    std::string lead;        // prepended to the path: the root as seen from the file's directory
    std::size_t strip = 0;   // bytes of `rel` dropped first: the file's directory below the root
    std::vector<Glob> globs;
  };
  void read_layers(int dir_fd, std::string lead, std::size_t strip, bool git);
  // .git/info/exclude of the work tree whose top is `top`.
  void read_git_exclude(const std::string& top, std::string lead);

  std::vector<Layer> layers_;
  std::vector<std::size_t> pushed_;  // layers added per entered directory
  bool in_git_ = false;
};

}  // namespace zelvar::scanner
