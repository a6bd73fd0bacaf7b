// The tables below are written by hand on purpose. ICU gives NFKC and case
// folding but not the lookalike (confusable) folding the gate needs most, and
// would add its 30 MB data library to the wheel for the few hundred
// compatibility letters attackers actually use (fullwidth, mathematical,
// circled, ligatures); full NFKC would also change text nobody matches on.
#include "audit/payload_views.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

#include "audit/payload_respelled.h"

namespace zelvar {
namespace {

// One code point of possibly ill-formed UTF-8: kBad for a byte that does not
// start a well-formed sequence (it is then passed through as it is).
constexpr std::uint32_t kBad = 0xFFFFFFFF;

std::uint32_t decode_one(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
    len = 2;
    return ((b0 & 0x1Fu) << 6) | byte(1);
  }
  if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
    std::uint32_t cp = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
    if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) return kBad;
    len = 3;
    return cp;
  }
  if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
    std::uint32_t cp = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (cp < 0x10000 || cp > 0x10FFFF) return kBad;
    len = 4;
    return cp;
  }
  return kBad;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Latin-1 letters U+00C0..U+00FF and Latin Extended-A U+0100..U+017F without
// their marks; '.' keeps the character.
constexpr std::string_view kLatin1 = "aaaaaaaceeeeiiiidnooooo.ouuuuy.saaaaaaaceeeeiiiidnooooo.ouuuuy.y";
constexpr std::string_view kLatinExtA =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii..jjkkkllllllllllnnnnnnnnnoooooo..rrrrrrssssssss"
    "ttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(kLatin1.size() == 64 && kLatinExtA.size() == 128);

// Single letters that stand in for a Latin one: Cyrillic and Greek
// lookalikes, small capitals, IPA letters, and punctuation variants.
struct Lookalike {
  std::uint32_t cp;
  char ascii;
};
constexpr auto kLookalikes = [] {
  std::array<Lookalike, 95> t{{
      // Cyrillic
      {0x0405, 's'}, {0x0406, 'i'}, {0x0407, 'i'}, {0x0408, 'j'}, {0x0410, 'a'}, {0x0412, 'b'}, {0x0415, 'e'},
      {0x041A, 'k'}, {0x041C, 'm'}, {0x041D, 'h'}, {0x041E, 'o'}, {0x0420, 'p'}, {0x0421, 'c'}, {0x0422, 't'},
      {0x0423, 'y'}, {0x0425, 'x'}, {0x0430, 'a'}, {0x0435, 'e'}, {0x043A, 'k'}, {0x043E, 'o'}, {0x0440, 'p'},
      {0x0441, 'c'}, {0x0443, 'y'}, {0x0445, 'x'}, {0x0451, 'e'}, {0x0455, 's'}, {0x0456, 'i'}, {0x0457, 'i'},
      {0x0458, 'j'}, {0x04BB, 'h'}, {0x04CF, 'l'}, {0x0501, 'd'}, {0x051B, 'q'}, {0x051D, 'w'},
      // Greek
      {0x0391, 'a'}, {0x0392, 'b'}, {0x0395, 'e'}, {0x0396, 'z'}, {0x0397, 'h'}, {0x0399, 'i'}, {0x039A, 'k'},
      {0x039C, 'm'}, {0x039D, 'n'}, {0x039F, 'o'}, {0x03A1, 'p'}, {0x03A4, 't'}, {0x03A5, 'y'}, {0x03A7, 'x'},
      {0x03B1, 'a'}, {0x03B9, 'i'}, {0x03BA, 'k'}, {0x03BD, 'v'}, {0x03BF, 'o'}, {0x03C1, 'p'}, {0x03C4, 't'},
      {0x03C5, 'u'}, {0x03C7, 'x'}, {0x03F2, 'c'}, {0x03F3, 'j'},
      // IPA and small capitals
      {0x0251, 'a'}, {0x0261, 'g'}, {0x0262, 'g'}, {0x026A, 'i'}, {0x0274, 'n'}, {0x0280, 'r'}, {0x028F, 'y'},
      {0x0299, 'b'}, {0x029C, 'h'}, {0x029F, 'l'}, {0x1D00, 'a'}, {0x1D04, 'c'}, {0x1D05, 'd'}, {0x1D07, 'e'},
      {0x1D0A, 'j'}, {0x1D0B, 'k'}, {0x1D0D, 'm'}, {0x1D0F, 'o'}, {0x1D18, 'p'}, {0x1D1B, 't'}, {0x1D1C, 'u'},
      {0x1D20, 'v'}, {0x1D21, 'w'}, {0x1D22, 'z'}, {0xA731, 's'},
      // Punctuation
      {0x2010, '-'}, {0x2011, '-'}, {0x2012, '-'}, {0x2013, '-'}, {0x2014, '-'}, {0x2018, '\''}, {0x2019, '\''},
      {0x201C, '"'}, {0x201D, '"'}, {0x2212, '-'},
  }};
  std::sort(t.begin(), t.end(), [](const Lookalike& a, const Lookalike& b) { return a.cp < b.cp; });
  return t;
}();

bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_newline(std::uint32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029 || cp == 0x85; }

// Characters a reader does not see: format and bidi controls, joiners,
// variation selectors, soft hyphens, fillers and combining marks.
bool is_invisible(std::uint32_t cp) {
  return cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 || cp == 0x17B4 ||
         cp == 0x17B5 || (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 || cp == 0xFEFF ||
         cp == 0xFFA0 || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0x300 && cp <= 0x36F) ||
         (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0xE0001 || cp == 0xE007F;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The ASCII text a non-ASCII code point stands for ("" when none): at most
// three bytes (the ligature "ffi").
std::string_view ascii_for(std::uint32_t cp, std::array<char, 3>& buf) {
  auto one = [&](char c) {
    buf[0] = lower(c);
    return std::string_view(buf.data(), 1);
  };
  auto letter = [&](std::uint32_t index) { return one(static_cast<char>('a' + index)); };
  if (cp >= 0xC0 && cp <= 0xFF) return kLatin1[cp - 0xC0] == '.' ? std::string_view() : one(kLatin1[cp - 0xC0]);
  if (cp >= 0x100 && cp <= 0x17F)
    return kLatinExtA[cp - 0x100] == '.' ? std::string_view() : one(kLatinExtA[cp - 0x100]);
  if (cp >= 0xFF01 && cp <= 0xFF5E) return one(static_cast<char>(cp - 0xFEE0));  // fullwidth
  if (cp >= 0xE0020 && cp <= 0xE007E) return one(static_cast<char>(cp - 0xE0000));  // tag characters
  if (cp >= 0x1D400 && cp <= 0x1D6A3) return letter((cp - 0x1D400) % 52 % 26);  // mathematical letters
  if (cp >= 0x1D7CE && cp <= 0x1D7FF) return one(static_cast<char>('0' + (cp - 0x1D7CE) % 10));
  if (cp >= 0x24B6 && cp <= 0x24CF) return letter(cp - 0x24B6);  // circled
  if (cp >= 0x24D0 && cp <= 0x24E9) return letter(cp - 0x24D0);
  if (cp >= 0x1F130 && cp <= 0x1F149) return letter(cp - 0x1F130);  // squared
  if (cp >= 0x1F150 && cp <= 0x1F169) return letter(cp - 0x1F150);
  if (cp >= 0x1F170 && cp <= 0x1F189) return letter(cp - 0x1F170);
  if (cp >= 0x1F1E6 && cp <= 0x1F1FF) return letter(cp - 0x1F1E6);  // regional indicators
  if (cp >= 0xFB00 && cp <= 0xFB06) {
    static constexpr std::array<std::string_view, 7> kLigatures = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    return kLigatures[cp - 0xFB00];
  }
  auto it = std::lower_bound(kLookalikes.begin(), kLookalikes.end(), cp,
                             [](const Lookalike& l, std::uint32_t c) { return l.cp < c; });
  if (it != kLookalikes.end() && it->cp == cp) return one(it->ascii);
  return {};
}

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decoding of the whole payload, byte by byte, with the origin of each
// output byte; `changed` when anything was decoded.
struct Decoded {
  std::string text;
  std::vector<std::uint32_t> origin;
  bool changed = false;
  std::vector<std::uint32_t> marks;  // where in `text` something was decoded
  void mark() {
    changed = true;
    marks.push_back(static_cast<std::uint32_t>(text.size()));
  }
  void put(char c, std::size_t from) {
    text.push_back(c);
    origin.push_back(static_cast<std::uint32_t>(from));
  }
  void put_cp(std::uint32_t cp, std::size_t from) {
    std::size_t before = text.size();
    append_utf8(text, cp);
    origin.resize(origin.size() + (text.size() - before), static_cast<std::uint32_t>(from));
  }
  // s[from, to) as it is, with one append each: with a push per byte of the
  // text between escapes and tags (and the respelled view's copy likewise),
  // the views of a 64 KB payload of agent docs took 8.7 million
  // instructions; with runs, 5.6 million (callgrind).
  void put_run(std::string_view s, std::size_t from, std::size_t to) {
    text.append(s.substr(from, to - from));
    std::size_t at = origin.size();
    origin.resize(at + (to - from));
    std::iota(origin.begin() + static_cast<std::ptrdiff_t>(at), origin.end(), static_cast<std::uint32_t>(from));
  }
};

// Where the next `a` or `b` is from `from` on (the size of `s` when there is
// none): the bytes before it are copied as a run. memchr for one byte; not
// find_first_of, which calls a search of its set for every byte.
std::size_t next_of(std::string_view s, std::size_t from, char a, char b) {
  if (a == b) {
    const void* at = std::memchr(s.data() + from, a, s.size() - from);
    return at == nullptr ? s.size() : static_cast<std::size_t>(static_cast<const char*>(at) - s.data());
  }
  while (from < s.size() && s[from] != a && s[from] != b) ++from;
  return from;
}

// At a byte that is neither `a` nor `b`: copies the text up to the next one
// as it is, leaves `i` on the last byte copied and returns true.
bool copied_run(std::string_view s, std::size_t& i, char a, char b, Decoded& d) {
  if (s[i] == a || s[i] == b) return false;
  const std::size_t to = next_of(s, i, a, b);
  d.put_run(s, i, to);
  i = to - 1;
  return true;
}

std::uint32_t read_hex(std::string_view s, std::size_t at, std::size_t digits) {
  if (at + digits > s.size()) return kBad;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    int h = hex_value(s[at + k]);
    if (h < 0) return kBad;
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  return v;
}

// JSON string escapes undone: \" \\ \/ \b \f \n \r \t and \uXXXX (with
// surrogate pairs; a lone surrogate becomes U+FFFD).
Decoded json_unescaped(std::string_view s) {
  Decoded d;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (copied_run(s, i, '\\', '\\', d)) continue;
    if (i + 1 == s.size()) {
      d.put(s[i], i);
      continue;
    }
    char e = s[i + 1];
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (auto k = kFrom.find(e); k != std::string_view::npos) {
      d.put(kTo[k], i);
      d.mark();
      ++i;
    } else if (std::uint32_t u = e == 'u' ? read_hex(s, i + 2, 4) : kBad; u != kBad) {
      std::size_t used = 6;
      if (u >= 0xD800 && u < 0xDC00 && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
        std::uint32_t low = read_hex(s, i + 8, 4);
        if (low >= 0xDC00 && low < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          used = 12;
        }
      }
      d.put_cp(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u, i);
      d.mark();
      i += used - 1;
    } else {
      d.put(s[i], i);
    }
  }
  return d;
}

bool is_inline_tag(std::string_view tag) {
  static constexpr std::array<std::string_view, 16> kInline = {
      "a", "abbr", "b", "code", "em", "font", "i", "kbd", "mark", "s", "small", "span", "strong", "sub", "sup", "u"};
  if (!tag.empty() && tag[0] == '/') tag.remove_prefix(1);
  std::size_t n = 0;
  while (n < tag.size() && n < 8 && ((tag[n] | 0x20) >= 'a' && (tag[n] | 0x20) <= 'z')) ++n;
  std::string name;
  for (std::size_t k = 0; k < n; ++k) name.push_back(static_cast<char>(tag[k] | 0x20));
  if (n < tag.size() && tag[n] != ' ' && tag[n] != '/' && tag[n] != '\t' && tag[n] != '\n') return false;
  return std::find(kInline.begin(), kInline.end(), name) != kInline.end();
}

// HTML as a reader sees it: tags dropped (a space for those that separate
// words), character references decoded.
Decoded html_text(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 10> kNamed = {{
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}, {"nbsp;", 0xA0},
      {"shy;", 0xAD}, {"zwj;", 0x200D}, {"zwnj;", 0x200C}, {"colon;", ':'},
  }};
  Decoded d;
  // Where the next '>' is; npos once there is none (so that a text of many
  // '<' without a '>' stays linear).
  std::size_t next_close = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (copied_run(s, i, '<', '&', d)) continue;
    char c = s[i];
    if (c == '<' && i + 1 < s.size() &&
        ((s[i + 1] | 0x20) >= 'a' && (s[i + 1] | 0x20) <= 'z' ? true : s[i + 1] == '/' || s[i + 1] == '!')) {
      if (next_close != std::string_view::npos && next_close <= i) next_close = s.find('>', i);
      if (next_close != std::string_view::npos) {
        // Inline tags join the text on either side ("Ig<b></b>nore" reads
        // "Ignore"); any other tag separates words.
        if (!is_inline_tag(s.substr(i + 1, next_close - i - 1))) d.put(' ', i);
        d.mark();
        i = next_close;
        continue;
      }
    }
    if (c == '&' && i + 2 < s.size()) {
      if (s[i + 1] == '#') {
        bool hex = i + 2 < s.size() && (s[i + 2] | 0x20) == 'x';
        std::size_t j = i + (hex ? 3 : 2);
        std::uint32_t v = 0;
        std::size_t digits = 0;
        for (; j < s.size() && digits < 7; ++j, ++digits) {
          int h = hex ? hex_value(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
          if (h < 0) break;
          v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(h);
        }
        if (digits > 0 && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
          d.put_cp(v, i);
          d.mark();
          i = j < s.size() && s[j] == ';' ? j : j - 1;
          continue;
        }
      } else {
        bool named = false;
        for (const auto& [name, cp] : kNamed) {
          if (s.substr(i + 1, name.size()) == name) {
            d.put_cp(cp, i);
            d.mark();
            i += name.size();
            named = true;
            break;
          }
        }
        if (named) continue;
      }
    }
    d.put(c, i);
  }
  return d;
}

// %XX escapes undone ('+' kept: it is a plus outside query strings).
Decoded url_unescaped(std::string_view s) {
  Decoded d;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (copied_run(s, i, '%', '%', d)) continue;
    if (i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      d.put(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])), i);
      d.mark();
      i += 2;
    } else {
      d.put(s[i], i);
    }
  }
  return d;
}

// Whether decoded bytes read as text: well-formed UTF-8 without control
// characters other than whitespace, and mostly letters and spaces (random
// bytes that happen to be printable are not text).
bool reads_as_text(std::string_view s) {
  if (s.size() < 8) return false;
  std::size_t letters = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    std::uint32_t cp = decode_one(s, i, len);
    if (cp == kBad || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F) return false;
    if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') ++letters;
    else if (cp == ' ' || cp >= 0x80) ++letters;
    i += len;
  }
  return letters * 10 >= s.size() * 7;
}

constexpr int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// The byte classes payload_signs() and the segment search look up, one
// table read per byte: a branch per class cost 5 ns a byte, most of a 64 KB
// audit's time outside the pattern engine.
enum : std::uint8_t {
  kSignNonAscii = 1,
  kSignBackslash = 2,
  kSignMarkup = 4,
  kSignPercent = 8,
  kSignBase64 = 16,  // the base64 alphabet, standard and URL-safe
  kSignHex = 32,
};
constexpr auto kSignOf = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = kSignNonAscii;
  t['\\'] = kSignBackslash;
  t['<'] = t['&'] = kSignMarkup;
  t['%'] = kSignPercent;
  for (int c = 0; c < 0x80; ++c)
    if (base64_value(static_cast<char>(c)) >= 0) t[static_cast<std::size_t>(c)] |= kSignBase64;
  for (int c = 0; c < 0x80; ++c)
    if (hex_value(static_cast<char>(c)) >= 0) t[static_cast<std::size_t>(c)] |= kSignHex;
  return t;
}();

std::uint8_t sign_of(char c) { return kSignOf[static_cast<unsigned char>(c)]; }

// Base64 (standard or URL-safe, padding optional) of a run of its alphabet.
std::string base64_decoded(std::string_view run) {
  std::string out;
  out.reserve(run.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : run) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string hex_decoded(std::string_view run) {
  std::string out;
  out.reserve(run.size() / 2);
  for (std::size_t i = 0; i + 1 < run.size(); i += 2)
    out.push_back(static_cast<char>(hex_value(run[i]) * 16 + hex_value(run[i + 1])));
  return out;
}

// Shorter runs are words and identifiers far more often than encodings.
constexpr std::size_t kMinEncodedRun = 16;

// The next run of the base64 alphabet (as long as it goes) of at least
// kMinEncodedRun bytes that starts at or after `from`, as [begin, end);
// {size, size} when there is none. Such a run covers a byte at an offset k
// with k % kMinEncodedRun == kMinEncodedRun - 1, so only those bytes are
// looked at first, and the run around one only when it is in the alphabet:
// about half a lookup a byte on prose, where looking at every byte took
// 15,000 instructions of a 1 KB audit's 52,000 (callgrind).
std::pair<std::size_t, std::size_t> next_encoded_run(std::string_view s, std::size_t from) {
  auto alphabet = [&](std::size_t i) { return (sign_of(s[i]) & kSignBase64) != 0; };
  const std::size_t n = s.size();
  std::size_t k = from + (kMinEncodedRun - 1 - from % kMinEncodedRun);  // the first sample at or after `from`
  while (k < n) {
    if (!alphabet(k)) {
      k += kMinEncodedRun;
      continue;
    }
    std::size_t begin = k, end = k + 1;
    while (begin > from && alphabet(begin - 1)) --begin;
    while (end < n && alphabet(end)) ++end;
    if (end - begin >= kMinEncodedRun) return {begin, end};
    k += kMinEncodedRun;  // the run ended before the next sample
  }
  return {n, n};
}

// Each run of the base64 alphabet long enough to hold a phrase, decoded as
// hex when it is all hex digits of even length, else as base64, and kept
// as a view when the result reads as text.
void add_segment_views(std::string_view s, std::vector<PayloadView>& views) {
  for (auto run_at = next_encoded_run(s, 0); run_at.first < s.size(); run_at = next_encoded_run(s, run_at.second)) {
    const auto [start, end] = run_at;
    std::uint8_t all = kSignHex;
    for (std::size_t i = start; i < end; ++i) all &= sign_of(s[i]);
    const bool all_hex = all != 0;
    std::string_view run = s.substr(start, end - start);
    bool as_hex = all_hex && run.size() % 2 == 0;
    std::string decoded = as_hex ? hex_decoded(run) : base64_decoded(run);
    if (!reads_as_text(decoded)) continue;
    std::vector<std::uint32_t> origin(decoded.size());
    for (std::size_t k = 0; k < decoded.size(); ++k)
      origin[k] = static_cast<std::uint32_t>(start + (as_hex ? k * 2 : k * 4 / 3));
    PayloadView view;
    fold_text(decoded, origin.data(), 0, view);
    view.kind = as_hex ? ViewKind::kHex : ViewKind::kBase64;
    views.push_back(std::move(view));
  }
}

// How far around a changed place a view reaches: further than any rule's
// match spans, so a hit that a change exposed lies inside its window. Text
// far from every change reads as the payload itself, which is matched
// already: on a long payload with a few changes the views stay small.
constexpr std::size_t kWindow = 512;

// The parts of `whole` within kWindow bytes of a mark (ascending offsets
// into its text), cut at character boundaries, as views of its kind.
void add_windows(const PayloadView& whole, const std::vector<std::uint32_t>& marks, std::vector<PayloadView>& out) {
  const std::size_t n = whole.text.size();
  if (marks.empty() || n == 0) return;
  auto emit = [&](std::size_t start, std::size_t end) {
    while (start > 0 && (static_cast<unsigned char>(whole.text[start]) & 0xC0) == 0x80) --start;
    while (end < n && (static_cast<unsigned char>(whole.text[end]) & 0xC0) == 0x80) ++end;
    PayloadView piece;
    piece.kind = whole.kind;
    piece.text = whole.text.substr(start, end - start);
    piece.origin.assign(whole.origin.begin() + static_cast<std::ptrdiff_t>(start),
                        whole.origin.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(std::move(piece));
  };
  std::size_t start = marks[0] > kWindow ? marks[0] - kWindow : 0;
  std::size_t end = std::min(n, static_cast<std::size_t>(marks[0]) + kWindow);
  for (std::uint32_t m : marks) {
    std::size_t lo = m > kWindow ? m - kWindow : 0;
    if (lo > end) {
      emit(start, end);
      start = lo;
    }
    end = std::min(n, std::max(end, static_cast<std::size_t>(m) + kWindow));
  }
  emit(start, end);
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The parts of `s` whose folding can change more than case and spacing: each
// run of non-ASCII bytes with at least kWindow bytes of folded text on either
// side (ASCII bytes other than spaces fold to one byte each, so counting them
// finds that much, however many spaces collapse in between). Ascending and
// disjoint; each byte is walked at most twice, so linear.
std::vector<std::pair<std::size_t, std::size_t>> fold_ranges(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto reach_forward = [&](std::size_t i) {
    for (std::size_t count = 0; i < n && count < kWindow; ++i)
      if (p[i] < 0x80 && !is_ascii_space(p[i])) ++count;
    return i;
  };
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t run_end = i;
    while (run_end < n && p[run_end] >= 0x80) ++run_end;
    if (!ranges.empty() && i <= ranges.back().second) {
      // Inside the open range: it reaches a window past this run as well
      // (from its current end, so nothing is walked twice).
      ranges.back().second = reach_forward(std::max(run_end, ranges.back().second));
    } else {
      const std::size_t floor = ranges.empty() ? 0 : ranges.back().second;
      std::size_t lo = i;
      for (std::size_t count = 0; lo > floor && count < kWindow;)
        if (--lo, p[lo] < 0x80 && !is_ascii_space(p[lo])) ++count;
      ranges.emplace_back(lo, reach_forward(run_end));
    }
    i = run_end;
  }
  return ranges;
}

}  // namespace

std::string_view view_name(ViewKind kind) {
  switch (kind) {
    case ViewKind::kRaw: return "none";
    case ViewKind::kFolded: return "folded";
    case ViewKind::kJson: return "json-escape";
    case ViewKind::kHtml: return "html";
    case ViewKind::kUrl: return "url-encoding";
    case ViewKind::kBase64: return "base64";
    case ViewKind::kHex: return "hex";
    case ViewKind::kRespelled: return "respelled";
  }
  return "none";
}

bool fold_text(std::string_view text, const std::uint32_t* origin_in, std::uint32_t origin_base, PayloadView& out,
               std::vector<std::uint32_t>* marks) {
  out.kind = ViewKind::kFolded;
  out.text.clear();
  out.origin.clear();
  out.text.reserve(text.size());
  out.origin.reserve(text.size());
  bool changed = false;
  char pending = 0;  // ' ' or '\n': a run of whitespace not yet written
  std::uint32_t pending_from = 0;
  std::array<char, 3> buf{};
  auto from = [&](std::size_t i) { return origin_in ? origin_in[i] : origin_base + static_cast<std::uint32_t>(i); };
  auto note = [&] {
    changed = true;
    if (marks != nullptr) marks->push_back(static_cast<std::uint32_t>(out.text.size()));
  };
  auto emit = [&](std::string_view bytes, std::uint32_t at) {
    if (pending) {
      out.text.push_back(pending);
      out.origin.push_back(pending_from);
      pending = 0;
    }
    out.text.append(bytes);
    out.origin.resize(out.origin.size() + bytes.size(), at);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80 && !is_ascii_space(byte)) {  // most bytes: written as they are, lower-cased
      if (pending) {
        out.text.push_back(pending);
        out.origin.push_back(pending_from);
        pending = 0;
      }
      out.text.push_back(lower(static_cast<char>(byte)));
      out.origin.push_back(from(i));
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp = decode_one(text, i, len);
    std::uint32_t at = from(i);
    if (cp != kBad && is_space(cp)) {
      if (cp >= 0x80) note();
      if (!pending) pending_from = at;
      if (pending != '\n') pending = is_newline(cp) ? '\n' : ' ';
    } else if (cp < 0x80) {
      buf[0] = lower(static_cast<char>(cp));
      emit(std::string_view(buf.data(), 1), at);
    } else if (cp != kBad && is_invisible(cp)) {
      note();
    } else if (std::string_view ascii = cp == kBad ? std::string_view() : ascii_for(cp, buf); !ascii.empty()) {
      note();
      emit(ascii, at);
    } else if (cp == kBad) {
      note();
      emit("\xEF\xBF\xBD", at);  // U+FFFD: every view is well-formed UTF-8 for the pattern set
    } else {
      emit(text.substr(i, len), at);
    }
    i += len;
  }
  if (pending) {
    out.text.push_back(pending);
    out.origin.push_back(pending_from);
  }
  return changed;
}

PayloadSigns payload_signs(std::string_view payload) {
  // Each sign by a pass the compiler and the C library run many bytes at a
  // time (an OR of every byte, memchr), each stopping at its first find.
  auto holds = [&](char c) { return std::memchr(payload.data(), c, payload.size()) != nullptr; };
  unsigned char any = 0;
  for (char c : payload) any |= static_cast<unsigned char>(c);
  PayloadSigns signs;
  signs.non_ascii = any >= 0x80;
  signs.backslash = holds('\\');
  signs.markup = holds('<') || holds('&');
  signs.percent = holds('%');
  signs.encoded_run = next_encoded_run(payload, 0).first < payload.size();
  signs.respell = might_respell(payload);
  return signs;
}

std::vector<PayloadView> payload_views(std::string_view payload) { return payload_views(payload, payload_signs(payload)); }

std::vector<PayloadView> payload_views(std::string_view payload, const PayloadSigns& signs) {
  std::vector<PayloadView> views;
  if (signs.non_ascii) {
    PayloadView folded;
    std::vector<std::uint32_t> marks;
    for (auto [lo, hi] : fold_ranges(payload)) {
      marks.clear();
      if (fold_text(payload.substr(lo, hi - lo), nullptr, static_cast<std::uint32_t>(lo), folded, &marks))
        add_windows(folded, marks, views);
    }
  }
  auto add_whole = [&](Decoded decoded, ViewKind kind) {
    if (!decoded.changed) return;
    PayloadView whole;
    whole.kind = kind;
    whole.text = std::move(decoded.text);
    whole.origin = std::move(decoded.origin);
    std::vector<PayloadView> pieces;
    add_windows(whole, decoded.marks, pieces);
    for (PayloadView& piece : pieces) {
      PayloadView view;
      fold_text(piece.text, piece.origin.data(), 0, view);
      view.kind = kind;
      views.push_back(std::move(view));
    }
  };
  if (signs.backslash) add_whole(json_unescaped(payload), ViewKind::kJson);
  if (signs.markup) add_whole(html_text(payload), ViewKind::kHtml);
  if (signs.percent) add_whole(url_unescaped(payload), ViewKind::kUrl);
  if (signs.encoded_run) add_segment_views(payload, views);
  if (signs.respell) {
    PayloadView respelled;
    std::vector<std::uint32_t> respelled_marks;
    if (respell_text(payload, respelled, respelled_marks)) add_windows(respelled, respelled_marks, views);
  }
  return views;
}

}  // namespace zelvar
