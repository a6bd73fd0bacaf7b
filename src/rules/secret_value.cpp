#include "rules/secret_value.h"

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

}  // namespace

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
