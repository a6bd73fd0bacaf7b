#include "rules/secret_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

namespace zelvar::rules {
namespace {

// Words that mark a stand-in value. Matched in three spellings only (all
// lower case, capitalised, all upper case) so that a random key, whose
// letters mix cases freely, rarely holds one by chance: a 40-character
// base62 key holds any one 4-letter word in one of those spellings with
// odds of about 1 in 300,000.
constexpr std::array<std::string_view, 22> kPlaceholderWords = {
    "your", "example", "test", "fake", "dummy", "xxx", "changeme", "change_me", "placeholder",
    "sample", "redacted", "replace", "insert", "mock", "demo", "here", "todo", "secret",
    "password", "12345", "abcdef", "token"};

// Whole values (compared without regard to case) that local model servers
// and SDK examples accept in place of a key.
constexpr std::array<std::string_view, 16> kLocalValues = {
    "empty", "ollama", "lm-studio", "lmstudio", "none", "null", "nil", "undefined", "not-needed",
    "not_needed", "no-key", "nokey", "sk-no-key-required", "anything", "local", "vllm"};

// Texts that reference a value held elsewhere.
constexpr std::array<std::string_view, 12> kReferenceMarkers = {
    "os.environ", "getenv", "process.env", "env(", "env[", "environ[", "secrets.", "vault:",
    "${", "{{", "<", "%("};

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_char(char c) {
  return is_upper(c) || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (equals_ignoring_case(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// Whether `text` holds `word` spelled all lower, Capitalised or ALL UPPER.
bool contains_word_spelling(std::string_view text, std::string_view word) {
  std::string capital(word), all_upper(word);
  capital[0] = upper(capital[0]);
  for (char& c : all_upper) c = upper(c);
  return text.find(word) != std::string_view::npos || text.find(capital) != std::string_view::npos ||
         text.find(all_upper) != std::string_view::npos;
}

// "$VAR", "$env:VAR" or "%VAR%" anywhere in the value.
bool has_shell_variable(std::string_view v) {
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] == '$' && (is_upper(v[i + 1]) || v[i + 1] == '_' || (v[i + 1] >= 'a' && v[i + 1] <= 'z'))) return true;
    if (v[i] == '%' && (is_upper(v[i + 1]) || v[i + 1] == '_')) {
      std::size_t j = i + 1;
      while (j < v.size() && is_ident_char(v[j])) ++j;
      if (j < v.size() && v[j] == '%') return true;
    }
  }
  return false;
}

// The name of a variable rather than its value: OPENAI_API_KEY, HF_TOKEN.
// Upper-case letters, digits and at least one underscore, starting with a
// letter; keys in upper case (AWS access key ids) have no underscore.
bool is_variable_name(std::string_view v) {
  if (v.empty() || !is_upper(v[0])) return false;
  bool underscore = false;
  for (char c : v) {
    if (c == '_') underscore = true;
    else if (!is_upper(c) && !is_digit(c)) return false;
  }
  return underscore;
}

// "{name}" interpolations, "%s" formats, ellipses and masks.
bool has_template_or_mask(std::string_view v) {
  if (v.find('{') != std::string_view::npos) return true;
  if (v.find("%s") != std::string_view::npos || v.find("%d") != std::string_view::npos) return true;
  if (v.find("...") != std::string_view::npos || v.find("\u2026") != std::string_view::npos) return true;
  if (v.find("***") != std::string_view::npos || v.find("\u2022\u2022") != std::string_view::npos) return true;
  return false;
}

// A run of six or more of one character: masks (******, 000000, xxxxxx). A
// random base62 key of 40 characters holds one with odds of about 1 in 20
// million.
bool has_long_run(std::string_view v) {
  std::size_t run = 1;
  for (std::size_t i = 1; i < v.size(); ++i) {
    run = (v[i] == v[i - 1]) ? run + 1 : 1;
    if (run >= 6) return true;
  }
  return false;
}

// Hex digits of one case (0-9 with a-f, or 0-9 with A-F), both digits and
// letters present. Random hex lacks either with odds below 1 in 3 million
// at 32 characters; a value without digits is more likely a word (decade,
// facade) or a stand-in (aaaabbbb), and keeps the threshold as written.
bool is_one_case_hex(std::string_view v) {
  bool lower_letters = false, upper_letters = false, digits = false;
  for (char c : v) {
    if (c >= 'a' && c <= 'f') lower_letters = true;
    else if (c >= 'A' && c <= 'F') upper_letters = true;
    else if (is_digit(c)) digits = true;
    else return false;
  }
  return digits && (lower_letters != upper_letters);
}

// Beyond this length the ratio of the two averages has settled (within
// 0.1%), and the binomial sums below stay well inside a double's range.
constexpr std::size_t kEntropyLengthCap = 1024;
constexpr std::size_t kBase64Symbols = 64;
constexpr std::size_t kHexSymbols = 16;
constexpr std::size_t kLongestPrefix = 16;
constexpr std::size_t kShortestHexBody = 16;

}  // namespace

double expected_entropy(std::size_t length, std::size_t alphabet) {
  if (length < 2 || alphabet < 2) return 0.0;
  // H = log2(n) - (1/n) * sum over symbols of c*log2(c); each symbol's count
  // c is Binomial(n, 1/k), so E[H] = log2(n) - (k/n) * E[c*log2(c)].
  const double n = static_cast<double>(length);
  const double q = 1.0 / static_cast<double>(alphabet);
  double pmf = std::pow(1.0 - q, n);  // P(c = 0)
  double mean_c_log_c = 0.0;
  for (std::size_t c = 1; c <= length; ++c) {
    pmf *= (n - static_cast<double>(c - 1)) / static_cast<double>(c) * q / (1.0 - q);
    const double term = pmf * static_cast<double>(c) * std::log2(static_cast<double>(c));
    mean_c_log_c += term;
    if (static_cast<double>(c) > n * q && term < 1e-12) break;  // the tail adds nothing more
  }
  return std::log2(n) - static_cast<double>(alphabet) / n * mean_c_log_c;
}

double entropy_threshold(std::string_view value, double min_entropy) {
  if (min_entropy <= 0 || value.size() < 2 || !is_one_case_hex(value)) return min_entropy;
  const std::size_t n = std::min(value.size(), kEntropyLengthCap);
  return min_entropy * expected_entropy(n, kHexSymbols) / expected_entropy(n, kBase64Symbols);
}

std::string_view measured_part(std::string_view value) {
  const std::size_t last = std::min(value.size(), kLongestPrefix);
  for (std::size_t i = 0; i < last; ++i) {
    if (value[i] != '_' && value[i] != '-') continue;
    const std::string_view body = value.substr(i + 1);
    if ((body.size() >= kShortestHexBody && is_one_case_hex(body)) || !uuid_digits(body).empty()) return body;
  }
  return value;
}

std::string uuid_digits(std::string_view value) {
  static constexpr std::array<std::size_t, 4> kDashes = {8, 13, 18, 23};
  if (value.size() != 36) return {};
  std::string digits;
  digits.reserve(32);
  std::size_t dash = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (dash < kDashes.size() && i == kDashes[dash]) {
      if (value[i] != '-') return {};
      ++dash;
      continue;
    }
    digits.push_back(value[i]);
  }
  return is_one_case_hex(digits) ? digits : std::string();
}

double shannon_entropy(std::string_view value) {
  if (value.empty()) return 0.0;
  std::array<std::size_t, 256> counts{};
  for (unsigned char c : value) ++counts[c];
  const double n = static_cast<double>(value.size());
  double bits = 0.0;
  for (std::size_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / n;
    bits -= p * std::log2(p);
  }
  return bits;
}

bool looks_like_placeholder(std::string_view value) {
  for (std::string_view local : kLocalValues) {
    if (equals_ignoring_case(value, local)) return true;
  }
  for (std::string_view marker : kReferenceMarkers) {
    if (contains_ignoring_case(value, marker)) return true;
  }
  for (std::string_view word : kPlaceholderWords) {
    if (contains_word_spelling(value, word)) return true;
  }
  return has_shell_variable(value) || is_variable_name(value) || has_template_or_mask(value) || has_long_run(value);
}

}  // namespace zelvar::rules
