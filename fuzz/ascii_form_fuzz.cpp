// A pattern database's ASCII form against its UTF-8 form: on ASCII text both
// must report the same matches (pattern and end offset). The input is a
// pattern, a NUL byte, then the text (bytes above 0x7F dropped); the pattern
// is tried as a rule pattern and with the built-in patterns' flags.
#include <hs/hs.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patterns/pattern_db.h"
#include "patterns/pattern_set.h"
#include "rules/pattern_syntax.h"

namespace {

using Reports = std::set<std::pair<unsigned int, std::uint64_t>>;

Reports reports(const zelvar::PatternDatabase& db, std::string_view text, zelvar::TextKind kind) {
  Reports out;
  db.scan(text, [](unsigned int id, std::uint64_t end, void* ctx) {
    static_cast<Reports*>(ctx)->emplace(id, end);
    return false;
  }, &out, kind);
  return out;
}

void check(const std::string& pattern, unsigned int flags, std::string_view text) {
  // Every match, not one per pattern: which match is reported first is no
  // part of the contract.
  flags &= ~static_cast<unsigned int>(HS_FLAG_SINGLEMATCH);
  if (!zelvar::rules::check_compiles(pattern, flags).ok()) return;
  auto db = zelvar::PatternDatabase::compile({pattern}, {flags}, nullptr, zelvar::CompileOptions{.ascii_form = true});
  if (!db.ok()) return;
  if (reports(*db.value(), text, zelvar::TextKind::kUtf8) != reports(*db.value(), text, zelvar::TextKind::kAscii))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos || nul > 512) return 0;
  std::string text;
  for (char c : input.substr(nul + 1))
    if (static_cast<unsigned char>(c) < 0x80) text += c;
  const std::string_view pattern = input.substr(0, nul);

  if (auto translated = zelvar::rules::translate_pattern(pattern); translated.ok())
    check(translated.value(), zelvar::rules::rule_pattern_flags(), text);
  check(zelvar::rewrite_pattern(pattern), zelvar::builtin_pattern_flags(), text);
  return 0;
}
