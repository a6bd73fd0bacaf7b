// User rule patterns and globs are parsed by hand before Vectorscan or
// fnmatch see them: any input must give a pattern or a reason, never a
// crash, and a pattern that passes the limits must compile in bounded time.
// The first byte chooses the glob test's path; the rest is the pattern.
// A glob's match within a path must be what its definition gives: the path
// itself, or the directory before any of its "/" (the shortcuts for common
// globs and for names that cannot match must not change the answer).
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/pattern_syntax.h"
#include "scanner/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kPaths[] = {"a.py", "src/deep/x/y.py", "", "tests/", ".env.local",
                                                "p/.vscode/settings.json", "a//b", "/a/b", "x/mcp.json/q",
                                                "a*b/[c]/d\\e"};
  std::string_view path = kPaths[data[0] % std::size(kPaths)];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto translated = zelvar::rules::translate_pattern(text);
  if (translated.ok()) (void)zelvar::rules::check_compiles(translated.value(), zelvar::rules::rule_pattern_flags());

  for (bool negation : {false, true}) {
    auto glob = zelvar::scanner::Glob::parse(text, negation);
    bool defined = glob.matches(path, false);
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      defined = defined || glob.matches(path.substr(0, slash), true);
    if (glob.matches_within(path) != defined) __builtin_trap();
  }
  return 0;
}
