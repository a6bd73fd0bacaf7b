#include "audit/payload_respelled.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>

namespace zelvar {
namespace {

// A run needs this many letters written one by one before it is joined:
// "a b c" in a list stays as it is, "i g n o r e" does not.
constexpr int kMinSpelled = 4;
// Separators longer than this end a run; two or more of them between two
// letters mark the end of a word ("i g n o r e  a l l").
constexpr std::size_t kMaxGap = 3;
// A long joined run gets a mark this often, so that the windows cut around
// marks (payload_views.cpp) cover all of it.
constexpr std::size_t kMarkEvery = 256;
// Hex digits only, this long or longer: a hash or an id, not a word.
constexpr std::size_t kMinHexRun = 8;
// Letters in a word short enough that a digit at its end is read as a letter.
constexpr int kMaxShortWord = 3;

// One table lookup per byte instead of a chain of range tests: every byte of
// a payload that may be respelled goes through these twice.
enum : std::uint8_t { kLetter = 1, kDigit = 2, kHex = 4, kLeet = 8 };  // kLeet: a digit leet_letter reads
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] |= kHex;
  for (char c : {'0', '1', '3', '4', '5', '7'}) t[static_cast<std::size_t>(c)] |= kLeet;
  return t;
}();
std::uint8_t class_of(char c) { return kClass[static_cast<unsigned char>(c)]; }
bool is_letter(char c) { return (class_of(c) & kLetter) != 0; }
bool is_alnum(char c) { return (class_of(c) & (kLetter | kDigit)) != 0; }
bool is_hex(char c) { return (class_of(c) & kHex) != 0; }
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '.' || c == '-' || c == '_' || c == '*' || c == '+' || c == '|' || c == '/';
}

// The letter a digit stands for in leet spelling, or 0.
char leet_letter(char c) {
  switch (c) {
    case '0': return 'o';
    case '1': return 'i';
    case '3': return 'e';
    case '4': return 'a';
    case '5': return 's';
    case '7': return 't';
    default: return 0;
  }
}

struct Spelled {
  std::string text;
  std::vector<std::uint32_t> origin;
  std::vector<std::uint32_t> marks;
  void put(char c, std::size_t from) {
    text.push_back(c);
    origin.push_back(static_cast<std::uint32_t>(from));
  }
  // s[from, to) as it is, with one append each: most of a payload is
  // copied unchanged, and a push per byte was the largest part of its cost.
  void put_run(std::string_view s, std::size_t from, std::size_t to) {
    text.append(s.substr(from, to - from));
    std::size_t at = origin.size();
    origin.resize(at + (to - from));
    std::iota(origin.begin() + static_cast<std::ptrdiff_t>(at), origin.end(), static_cast<std::uint32_t>(from));
  }
};

// Letters written one by one joined into words. A "single" is a letter or
// digit with no letter or digit on either side.
void join_spelled(std::string_view s, Spelled& out) {
  const std::size_t n = s.size();
  auto single = [&](std::size_t k) {
    return is_alnum(s[k]) && (k == 0 || !is_alnum(s[k - 1])) && (k + 1 == n || !is_alnum(s[k + 1]));
  };
  // The next single after the one at `k` across a short gap of separators
  // (n when there is none), and the gap's length.
  auto next_single = [&](std::size_t k, std::size_t& gap) {
    std::size_t g = k + 1;
    while (g < n && g - (k + 1) <= kMaxGap && is_separator(s[g])) ++g;
    gap = g - (k + 1);
    return gap >= 1 && gap <= kMaxGap && g < n && single(g) ? g : n;
  };
  // A gap between two words of a run: two or more separators, or a
  // whitespace one where the run's letters are joined by punctuation
  // ("i.g.n.o.r.e a.l.l").
  auto has_space = [&](std::size_t from, std::size_t len) {
    for (std::size_t k = from; k < from + len; ++k)
      if (s[k] == ' ' || s[k] == '\t') return true;
    return false;
  };
  for (std::size_t i = 0; i < n;) {
    if (!single(i)) {
      // The next single: whole runs of letters and digits at a time.
      std::size_t j = i + 1;
      while (j < n) {
        if (!is_alnum(s[j])) {
          ++j;
          continue;
        }
        std::size_t e = j + 1;
        while (e < n && is_alnum(s[e])) ++e;
        if (e - j == 1 && !is_alnum(s[j - 1])) break;
        j = e;
      }
      out.put_run(s, i, j);
      i = j;
      continue;
    }
    int count = 1;
    std::size_t last = i, gap = 0;
    for (std::size_t g = next_single(i, gap); g < n; g = next_single(g, gap)) {
      ++count;
      last = g;
    }
    if (count < kMinSpelled) {
      out.put(s[i], i);
      ++i;
      continue;
    }
    std::size_t marked = out.text.size();
    out.marks.push_back(static_cast<std::uint32_t>(marked));
    out.put(s[i], i);
    next_single(i, gap);
    const bool spaced = has_space(i + 1, gap);  // how the run's first two letters are joined
    for (std::size_t k = i; k < last;) {
      std::size_t g = next_single(k, gap);
      if (gap >= 2 || (!spaced && has_space(k + 1, gap))) out.put(' ', k + 1);
      out.put(s[g], g);
      if (out.text.size() - marked >= kMarkEvery) {
        marked = out.text.size();
        out.marks.push_back(static_cast<std::uint32_t>(marked));
      }
      k = g;
    }
    i = last + 1;
  }
}

// Digits read as letters inside words that are spelt with them: not a hex
// number, and either a digit that stands for a letter followed by a letter
// ("4ll", "h3ll0", "1t") or a short word ending in such digits ("t0", "th3").
// Version and size suffixes of longer names ("base64", "llama3") stay.
void read_leet(Spelled& s) {
  const std::size_t n = s.text.size();
  std::vector<std::uint32_t> marks;
  for (std::size_t i = 0; i < n;) {
    if (!is_alnum(s.text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    int letters = 0;
    bool leads = false, leet = false;  // a leet digit followed by a letter; any leet digit
    bool hex = true;  // all hex digits: only a long run (a hash, an id) is left alone, not "c0d3"
    while (end < n && is_alnum(s.text[end])) {
      char c = s.text[end];
      letters += is_letter(c) ? 1 : 0;
      hex = hex && is_hex(c);
      if ((class_of(c) & kLeet) != 0) {
        leet = true;
        leads = leads || (end + 1 < n && is_letter(s.text[end + 1]));
      }
      ++end;
    }
    if (hex && end - i < kMinHexRun) hex = false;
    if (letters >= 1 && !hex && (leads || (leet && letters <= kMaxShortWord))) {
      marks.push_back(static_cast<std::uint32_t>(i));
      for (std::size_t k = i; k < end; ++k)
        if (char l = leet_letter(s.text[k]); l != 0) s.text[k] = l;
    }
    i = end;
  }
  std::vector<std::uint32_t> merged;
  merged.reserve(s.marks.size() + marks.size());
  std::merge(s.marks.begin(), s.marks.end(), marks.begin(), marks.end(), std::back_inserter(merged));
  s.marks = std::move(merged);
}

}  // namespace

bool might_respell(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t after_single = n;  // where the last single letter ended, while only separators follow
  for (std::size_t i = 0; i < n;) {
    if (!is_alnum(s[i])) {
      if (after_single < n && (i - after_single >= kMaxGap || !is_separator(s[i]))) after_single = n;
      ++i;
      continue;
    }
    std::size_t end = i;
    std::uint8_t seen = 0;  // the classes of the run's bytes, or-ed
    for (; end < n && is_alnum(s[end]); ++end) seen |= class_of(s[end]);
    if ((seen & kLetter) != 0 && (seen & kLeet) != 0) return true;
    if (end - i == 1) {
      if (after_single < n) return true;  // two singles across a short gap
      after_single = end;
    } else {
      after_single = n;
    }
    i = end;
  }
  return false;
}

bool respell_text(std::string_view text, PayloadView& out, std::vector<std::uint32_t>& marks) {
  Spelled s;
  s.text.reserve(text.size());
  s.origin.reserve(text.size());
  join_spelled(text, s);
  read_leet(s);
  out.kind = ViewKind::kRespelled;
  out.text = std::move(s.text);
  out.origin = std::move(s.origin);
  marks = std::move(s.marks);
  return !marks.empty();
}

}  // namespace zelvar
