// Which files the product's scanner reads: the user's choice of kinds,
// globs and ignore files, and directories excluded as whole components.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/walk.h"
#include "scanner/glob.h"
#include "scanner/ignore_files.h"

namespace zelvar::scanner {

// Directory names never entered below a scanned root (whole components).
inline constexpr std::string_view kDefaultExcludedDirs[] = {
    ".git", ".hg", ".svn", ".zelvar", "node_modules", "__pycache__", "target",
};

// Extensions read besides the engine's own, and whole file names.
inline constexpr std::string_view kExtraExtensions[] = {"toml", "ini", "cfg", "properties", "ipynb", "tf"};

struct FileSelection {
  std::vector<std::string> excluded_dirs{std::begin(kDefaultExcludedDirs), std::end(kDefaultExcludedDirs)};
  bool skip_virtualenvs = true;  // a directory holding pyvenv.cfg
  // Kinds read: empty means the defaults (the engine's extensions, the extra
  // ones, .env files, Dockerfiles). Entries are extensions without the dot,
  // compared case-insensitively, or whole file names.
  std::vector<std::string> kinds;
  std::vector<Glob> include;  // when given, a file must match one; its kind then does not matter
  std::vector<Glob> exclude;  // files and directories matching one are not read
  bool use_ignore_files = true;
};

// Whether `name` is one of the kinds read by default.
bool is_default_kind(std::string_view name);

// Whether `name` is of one of `kinds` (see FileSelection::kinds).
bool is_listed_kind(const std::vector<std::string>& kinds, std::string_view name);

// The walk policy of one scanned root. Paths handed to the globs and the
// ignore files are relative to the root.
class SelectionPolicy final : public WalkPolicy {
 public:
  SelectionPolicy(const FileSelection& selection, std::string_view root, const std::atomic<bool>* stop);

  bool want_file(std::string_view dir, std::string_view name) override;
  bool want_directory(std::string_view dir, std::string_view name, int dir_fd) override;
  void entered(int fd, std::string_view path) override;
  void left() override;
  bool stopped() const override { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

 private:
  std::string relative(std::string_view dir, std::string_view name) const;

  const FileSelection& selection_;
  std::size_t root_len_;  // bytes of the root in every walked path, before its "/"
  std::unique_ptr<IgnoreStack> ignores_;
  const std::atomic<bool>* stop_;
};

}  // namespace zelvar::scanner
