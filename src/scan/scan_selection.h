// Which files of a walked tree the scans read.
#pragma once

#include <array>
#include <string_view>

namespace zelvar {

// A file whose path text contains any of these, anywhere and case-sensitively,
// is not read: ".git" also covers .github and .gitignore, "target" also
// covers retarget.py. Tested in this order.
inline constexpr std::array<std::string_view, 5> EXCLUDED_PATH_FRAGMENTS = {
    ".git", ".zelvar", "node_modules", "__pycache__", "target",
};

// Extensions of the files read, compared after full Unicode lower-casing.
inline constexpr std::array<std::string_view, 27> SCANNED_EXTENSIONS = {
    "c",    "h",                                                           //
    "py",   "ts",   "js",  "go",  "rs",  "cc",  "cs",  "rb",  "kt", "sh",  //
    "tsx",  "jsx",  "cpp", "cxx", "hpp", "php", "kts", "zsh", "yml",       //
    "bash", "yaml", "json",                                                //
    "swift", "scala",                                                      //
    "zelvar",
};

// Whether `text` contains one of EXCLUDED_PATH_FRAGMENTS.
bool has_excluded_fragment(std::string_view text);

// The extension of the path's final component: the text after its last ".",
// or nothing when the component has no "." or only a leading one (.bashrc),
// or is "..". `has` tells an empty extension ("name.") from none.
struct Extension {
  bool has = false;
  std::string_view text;
};
Extension path_extension(std::string_view path_text);

// Whether the lower-cased extension is one of SCANNED_EXTENSIONS.
bool is_scanned_extension(std::string_view extension);

// The selection test on a file's path text (already converted lossily).
// Also exact on raw path bytes, and so on a bare file name below a directory
// already known to hold no fragment: the fragments, the separator, the dot and
// the table entries are ASCII, which lossy conversion never alters, and an
// invalid byte can never lower-case to ASCII either way.
bool is_scan_target(std::string_view path_text);

}  // namespace zelvar
