#include "rules/pattern_syntax.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zelvar::rules {
namespace {

constexpr std::string_view kSpaceClassItems = R"(\t\n\f\r )";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads "{n}", "{n,}" or "{n,m}" at `i` (pointing at "{"); returns false if
// it is not a counted repetition (then "{" is a literal, as in RE2).
bool read_counts(std::string_view p, std::size_t i, std::size_t& end, unsigned long& high) {
  std::size_t j = i + 1;
  auto number = [&](unsigned long& v) {
    std::size_t start = j;
    v = 0;
    while (j < p.size() && is_digit(p[j])) {
      v = std::min<unsigned long>(v * 10 + static_cast<unsigned long>(p[j] - '0'), 1u << 30);
      ++j;
    }
    return j > start;
  };
  unsigned long low = 0;
  if (!number(low)) return false;
  high = low;
  if (j < p.size() && p[j] == ',') {
    ++j;
    unsigned long h = 0;
    high = number(h) ? std::max(h, low) : low;
  }
  if (j >= p.size() || p[j] != '}') return false;
  end = j + 1;
  return true;
}

// For an escape at `i` whose argument is in braces (\x{...}, \o{...},
// \p{...}, \P{...}, \N{...}): the index of its closing brace; else 0.
std::size_t braced_escape_end(std::string_view p, std::size_t i) {
  if (i + 2 >= p.size() || p[i + 2] != '{' || std::string_view("xopPN").find(p[i + 1]) == std::string_view::npos)
    return 0;
  const std::size_t close = p.find('}', i + 3);
  return close == std::string_view::npos ? 0 : close;
}

}  // namespace

unsigned int rule_pattern_flags() {
  // UTF-8 code points, ^/$ at line edges, one report per pattern and scan;
  // no Unicode properties, so that \b, \w and (?i) keep their ASCII meaning.
  return HS_FLAG_UTF8 | HS_FLAG_MULTILINE | HS_FLAG_SINGLEMATCH;
}

Result<std::string> translate_pattern(std::string_view p) {
  if (p.empty()) return Error::value_error("empty pattern");
  if (p.size() > kMaxPatternBytes)
    return Error::value_error("pattern is " + std::to_string(p.size()) + " bytes, over the limit of " +
                              std::to_string(kMaxPatternBytes));
  std::string out;
  out.reserve(p.size() + 16);
  // For each open group: the largest repetition product inside it.
  std::vector<unsigned long> inner{1};
  unsigned long last_atom = 1;  // repetition product of the atom just closed
  std::size_t alternatives = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char e = p[i + 1];
      if (!in_class && ((is_digit(e) && e != '0') || e == 'k' || e == 'g'))
        return Error::value_error("back-references are not supported");
      if (e == 's') {
        if (!in_class) out += '[';
        out.append(kSpaceClassItems);
        if (!in_class) out += ']';
      } else if (e == 'Q') {
        return Error::value_error("\\Q...\\E quoting is not supported; escape each character");
      } else if (e == 'c' && i + 2 < p.size()) {
        // \cX: a control character; X is taken as is, even a backslash.
        out.append(p.substr(i, 3));
        i += 2;
        last_atom = 1;
        continue;
      } else if (std::size_t close = braced_escape_end(p, i); close != 0) {
        // \x{2028}, \p{Greek} and the like: the braces belong to the escape,
        // they are no repetition count.
        out.append(p.substr(i, close + 1 - i));
        i = close;
        last_atom = 1;
        continue;
      } else {
        out += c;
        out += e;
      }
      ++i;
      last_atom = 1;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    switch (c) {
      case '[':
        in_class = true;
        out += c;
        // A "]" right after "[" or "[^" is a literal member.
        if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
        if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
        last_atom = 1;
        continue;
      case '(': {
        std::string_view rest = p.substr(i);
        if (rest.starts_with("(?=") || rest.starts_with("(?!") || rest.starts_with("(?<=") ||
            rest.starts_with("(?<!"))
          return Error::value_error("look-ahead and look-behind are not supported");
        if (rest.starts_with("(?P="))
          return Error::value_error("back-references ((?P=name)) are not supported");
        if (inner.size() > 100) return Error::value_error("groups nested more than 100 deep");
        inner.push_back(1);
        out += c;
        continue;
      }
      case ')':
        if (inner.size() > 1) {
          last_atom = inner.back();
          inner.pop_back();
          inner.back() = std::max(inner.back(), last_atom);
        }
        out += c;
        continue;
      case '|':
        if (++alternatives > kMaxAlternatives)
          return Error::value_error("more than " + std::to_string(kMaxAlternatives) + " alternatives");
        out += c;
        continue;
      case '{': {
        std::size_t end = 0;
        unsigned long high = 0;
        if (read_counts(p, i, end, high)) {
          if (high > kMaxRepeat)
            return Error::value_error("repetition count " + std::to_string(high) + " is over the limit of " +
                                      std::to_string(kMaxRepeat));
          unsigned long product = last_atom * std::max<unsigned long>(high, 1);
          if (product > kMaxNestedRepeat)
            return Error::value_error("nested repetitions multiply to " + std::to_string(product) +
                                      ", over the limit of " + std::to_string(kMaxNestedRepeat));
          inner.back() = std::max(inner.back(), product);
          out.append(p.substr(i, end - i));
          i = end - 1;
          continue;
        }
        break;
      }
      default:
        break;
    }
    out += c;
    last_atom = 1;
  }
  return out;
}

Result<Ok> check_compiles(const std::string& translated, unsigned int flags) {
  hs_expr_info_t* info = nullptr;
  hs_compile_error_t* err = nullptr;
  if (hs_expression_info(translated.c_str(), flags, &info, &err) != HS_SUCCESS) {
    std::string msg = err && err->message ? err->message : "not a valid pattern";
    hs_free_compile_error(err);
    return Error::value_error(std::move(msg));
  }
  bool empty = info->min_width == 0;
  std::free(info);
  if (empty) return Error::value_error("pattern matches the empty text");
  return Ok{};
}

}  // namespace zelvar::rules
