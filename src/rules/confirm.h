// The confirmation step of a rule: a second, exact look at a line that the
// rule's pattern hit in the pattern set. The pattern set reports only that a
// line matched; the confirmer finds the match again with RE2 (linear time,
// capture groups), takes the value out of it and checks the value.
//
// A Confirmer is built once by compile() and then frozen: confirm() is const
// and safe to call from any number of threads at once (RE2 matching is).
// Move-only; it owns its compiled expressions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "rules/token_checksum.h"

namespace re2 {
class RE2;
}

namespace zelvar::rules {

// What a rule file's `confirm:` block says.
struct ConfirmSpec {
  std::string pattern;      // RE2 syntax; the caller puts the rule's own pattern here when none is given
  std::string group;        // capture group (name or decimal number) holding the value; "" = whole match
  double min_entropy = 0;   // Shannon entropy of the value, bits per byte
  std::size_t min_length = 0;  // bytes of the value
  bool placeholders = false;   // reject placeholder values (see secret_value.h)
  std::string not_pattern;     // RE2; the value must not match it (anywhere, unless anchored)
  std::string checksum;        // "" or a checksum the value carries (token_checksum.h)
};

class Confirmer {
 public:
  // The error (a ValueError) names what is wrong: the pattern that does not
  // compile and RE2's reason, or the group that the pattern lacks.
  static Result<Confirmer> compile(const ConfirmSpec& spec);

  Confirmer(Confirmer&&) noexcept;
  Confirmer& operator=(Confirmer&&) noexcept;
  ~Confirmer();

  // Whether `line` holds a real hit: some match of the pattern whose value
  // passes every check. Later matches on the line are tried when an earlier
  // one fails, so a placeholder before a real key does not hide the key. On
  // success `value` (when given) receives the value of that match.
  bool confirm(std::string_view line, std::string* value = nullptr) const;

 private:
  Confirmer();
  bool value_passes(std::string_view value) const;

  std::unique_ptr<re2::RE2> pattern_;
  std::unique_ptr<re2::RE2> not_pattern_;  // null when the rule's confirm block has none
  int group_ = 0;
  double min_entropy_ = 0;
  std::size_t min_length_ = 0;
  bool placeholders_ = false;
  TokenChecksum checksum_ = TokenChecksum::kNone;
};

}  // namespace zelvar::rules
