#include "patterns/ascii_form.h"

#include <hs/hs.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace zelvar {
namespace {

// Why the ASCII form of a pattern matches alike on ASCII text:
//  - \w, \d, \s, \b, POSIX classes and (?i) of ASCII letters have the same
//    ASCII members with Unicode properties and without; '.' and negated
//    classes match one character either way, and an ASCII character is one
//    byte.
//  - A code point escape above U+00FF, which a byte-level compile refuses,
//    becomes \x{FF}: one unit that no ASCII byte is, as the code point is one
//    unit that no ASCII character is, so quantifiers, ranges and negated
//    classes around it behave alike. Except when case is folded and the code
//    point (or a range it bounds) holds one whose other case is ASCII
//    (kFoldsToAscii): then no ASCII form.
//  - A literal non-ASCII character is several bytes, so several units at
//    byte level ("é?" would need its first byte): it is first written as
//    the code point escape it equals (below), then treated as one.
//  - Nor with \p, \P, \X, \C, \N, \R or \Q, whose meaning across the two
//    modes is not this code's to reason about.

// The code points above U+00FF whose simple case mappings include an ASCII
// letter (Unicode 15 UnicodeData): İ (i), ı (I), ſ (S, s), KELVIN SIGN (k).
// Vectorscan 5.4 folds only ſ and KELVIN SIGN to ASCII (every code point
// tried as (?i)[\x{lo}-\x{hi}] against the 128 ASCII bytes, by halving).
// The fuzz target ascii_form_fuzz checks both forms against each other.
constexpr std::array<unsigned long, 4> kFoldsToAscii = {0x130, 0x131, 0x17F, 0x212A};

bool holds_ascii_fold(unsigned long low, unsigned long high) {
  return std::any_of(kFoldsToAscii.begin(), kFoldsToAscii.end(),
                     [&](unsigned long c) { return c >= low && c <= high; });
}

// Whether `p` may match some part without regard to case: the flag, or an
// option group such as (?i) or (?si:...). Any "(?" followed by option
// letters holding an i counts, even one that turns it off.
bool may_fold_case(std::string_view p, unsigned int flags) {
  if ((flags & HS_FLAG_CASELESS) != 0) return true;
  for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 2)) {
    for (std::size_t k = at + 2; k < p.size() && (std::isalpha(static_cast<unsigned char>(p[k])) || p[k] == '-'); ++k)
      if (p[k] == 'i') return true;
  }
  return false;
}

// A code point escape \x{H...} at `i`: its value and the index of its "}".
struct CodePointEscape {
  unsigned long value = 0;
  std::size_t close = 0;
};

std::optional<CodePointEscape> code_point_escape(std::string_view p, std::size_t i) {
  if (i + 3 >= p.size() || p[i] != '\\' || p[i + 1] != 'x' || p[i + 2] != '{') return std::nullopt;
  const std::size_t close = p.find('}', i + 3);
  if (close == std::string_view::npos || close == i + 3 || close - (i + 3) > 8) return std::nullopt;
  CodePointEscape out{0, close};
  for (std::size_t k = i + 3; k < close; ++k) {
    const char h = p[k];
    const int digit = h >= '0' && h <= '9'   ? h - '0'
                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    out.value = out.value * 16 + static_cast<unsigned long>(digit);
  }
  return out;
}

void append_clamped(std::string& out, std::string_view p, std::size_t i, const CodePointEscape& e) {
  if (e.value > 0xFF) {
    out += "\\x{FF}";
  } else {
    out.append(p.substr(i, e.close + 1 - i));
  }
}

// `p` with each literal non-ASCII character written as its code point
// escape \x{H}, which means the same in a UTF-8 pattern; nothing when a
// character is escaped ("\é") or ill-formed. A pattern set with one such
// character otherwise had no ASCII form at all: the gate's set (its German
// and currency words) matched ASCII payloads 20 to 30% slower.
std::optional<std::string> with_code_point_escapes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\\' && i + 1 < p.size()) {
      if (static_cast<unsigned char>(p[i + 1]) >= 0x80) return std::nullopt;
      out.append(p.substr(i, 2));
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += p[i];
      continue;
    }
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > p.size()) return std::nullopt;
    unsigned long cp = c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(p[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    static constexpr unsigned long kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    for (unsigned long v = cp; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
    out += "\\x{" + digits + "}";
    i += len - 1;
  }
  return out;
}

}  // namespace

unsigned int ascii_form_flags(unsigned int flags) {
  return flags & ~static_cast<unsigned int>(HS_FLAG_UTF8 | HS_FLAG_UCP);
}

std::optional<std::string> ascii_form_text(std::string_view pattern, unsigned int flags) {
  if ((flags & HS_FLAG_COMBINATION) != 0) return std::nullopt;
  const std::optional<std::string> escaped = with_code_point_escapes(pattern);
  if (!escaped) return std::nullopt;
  const std::string_view p = *escaped;
  const bool folds = may_fold_case(p, flags);
  std::string out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) return std::nullopt;
    if (c != '\\' || i + 1 == p.size()) {
      out += p[i];
      continue;
    }
    const char e = p[i + 1];
    if (std::string_view("pPXCNRQ").find(e) != std::string_view::npos) return std::nullopt;
    if (e == 'c' && i + 2 < p.size()) {  // \cX: a control character, X taken as is
      out.append(p.substr(i, 3));
      i += 2;
      continue;
    }
    if (e == 'x' && i + 2 < p.size() && p[i + 2] == '{') {
      auto low = code_point_escape(p, i);
      if (!low) return std::nullopt;
      // "\x{A}-\x{B}" is taken as one range, which is what it is in a class
      // (outside one, checking more than needed is harmless).
      std::optional<CodePointEscape> high;
      if (low->close + 1 < p.size() && p[low->close + 1] == '-') high = code_point_escape(p, low->close + 2);
      const unsigned long top = high ? high->value : low->value;
      if (folds && top > 0xFF) {
        // A range with another kind of bound ("a-\x{3000}") is not worked out.
        const bool loose_dash = (i > 0 && p[i - 1] == '-') || (!high && low->close + 1 < p.size() &&
                                                               p[low->close + 1] == '-');
        if (loose_dash || holds_ascii_fold(low->value, top)) return std::nullopt;
      }
      append_clamped(out, p, i, *low);
      i = low->close;
      if (high) {
        out += '-';
        append_clamped(out, p, low->close + 2, *high);
        i = high->close;
      }
      continue;
    }
    out += p[i];
    out += e;
    ++i;  // an escape is two characters: never read its second as a new escape
  }
  return out;
}

}  // namespace zelvar
