/*
 * Turns a ConfirmSpec into a Confirmer and uses it to decide whether a line carries a secret
 * value. compile() checks the spec, compiles the pattern and optional not_pattern with RE2,
 * resolves the group to a capture index and looks up the checksum, returning a value error at the
 * first problem. confirm() walks the line's non-overlapping matches and accepts the first whose
 * group value clears value_passes().
 */
#include "rules/confirm.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "rules/secret_value.h"

namespace zelvar::rules {
namespace {

RE2::Options expression_options() {
  RE2::Options options;
  options.set_log_errors(false);  // errors go back to the caller, not to stderr
  return options;
}

// The error text quotes the expression itself, so a caller can tell which of a rule's expressions
// failed.
Result<std::unique_ptr<RE2>> compile_expression(const std::string& text, std::string_view what) {
  auto re = std::make_unique<RE2>(text, expression_options());
  if (!re->ok()) {
    return Error::value_error(std::string(what) + " does not compile: " + re->error() + " (in '" + text + "')");
  }
  return re;
}

// The group's number: a decimal index or the name of a named group.
Result<int> resolve_group(const RE2& re, const std::string& group) {
  // An empty group means the whole match, group 0.
  if (group.empty()) return 0;
  int index = -1;
  const char* end = group.data() + group.size();
  auto [ptr, ec] = std::from_chars(group.data(), end, index);
  // Only an all-digit string counts as an index: "1" picks capture 1, "-1" fails the range check,
  // and "1a" is looked up as a group name.
  if (ec == std::errc() && ptr == end) {
    if (index < 0 || index > re.NumberOfCapturingGroups()) {
      return Error::value_error("confirm group " + group + " does not exist: the pattern has " +
                                std::to_string(re.NumberOfCapturingGroups()) + " capture groups");
    }
    return index;
  }
  const auto& named = re.NamedCapturingGroups();
  auto it = named.find(group);
  if (it == named.end()) return Error::value_error("confirm group '" + group + "' is not a named group of the pattern");
  return it->second;
}

}  // namespace

Confirmer::Confirmer() = default;
Confirmer::Confirmer(Confirmer&&) noexcept = default;
Confirmer& Confirmer::operator=(Confirmer&&) noexcept = default;
Confirmer::~Confirmer() = default;

Result<Confirmer> Confirmer::compile(const ConfirmSpec& spec) {
  if (spec.pattern.empty()) return Error::value_error("confirm pattern is empty");
  // A spec outside 0 to 8 is refused before any expression is compiled.
  if (spec.min_entropy < 0 || spec.min_entropy > 8) {
    return Error::value_error("confirm min_entropy must lie between 0 and 8 bits per character");
  }
  Confirmer c;
  auto pattern = compile_expression(spec.pattern, "confirm pattern");
  if (!pattern.ok()) return pattern.error();
  c.pattern_ = std::move(pattern).value();
  auto group = resolve_group(*c.pattern_, spec.group);
  if (!group.ok()) return group.error();
  c.group_ = group.value();
  // An empty not_pattern leaves not_pattern_ null, which value_passes() reads as no exclusion.
  if (!spec.not_pattern.empty()) {
    auto not_pattern = compile_expression(spec.not_pattern, "confirm not_pattern");
    if (!not_pattern.ok()) return not_pattern.error();
    c.not_pattern_ = std::move(not_pattern).value();
  }
  const auto checksum = token_checksum_named(spec.checksum);
  if (!checksum) return Error::value_error("confirm checksum '" + spec.checksum + "' is unknown: the one known is crc32_base62");
  c.checksum_ = *checksum;
  c.min_entropy_ = spec.min_entropy;
  c.min_length_ = spec.min_length;
  c.placeholders_ = spec.placeholders;
  return c;
}

bool Confirmer::value_passes(std::string_view value) const {
  // Cheapest check first: a value shorter than min_length_ is rejected before any entropy or regex
  // work, and a min_entropy_ of zero skips the entropy test.
  if (value.size() < min_length_) return false;
  if (min_entropy_ > 0) {
    std::string_view measured = measured_part(value);
    const std::string uuid = uuid_digits(measured);
    // When uuid_digits() yields text, the entropy is measured on that instead of on
    // measured_part()'s result.
    if (!uuid.empty()) measured = uuid;
    if (shannon_entropy(measured) < entropy_threshold(measured, min_entropy_)) return false;
  }
  if (placeholders_ && looks_like_placeholder(value)) return false;
  if (not_pattern_ && RE2::PartialMatch(value, *not_pattern_)) return false;
  if (!checksum_matches(checksum_, value)) return false;
  return true;
}

bool Confirmer::confirm(std::string_view line, std::string* value) const {
  // Only captures up to group_ are requested; for the built-in secret rule, group "secret"
  // resolves to 1, so two pieces are filled: the whole match and the value.
  const int groups = group_ + 1;
  std::vector<re2::StringPiece> captured(static_cast<std::size_t>(groups));
  std::size_t start = 0;
  // The <= lets an empty match at the very end of the line still be tried.
  while (start <= line.size()) {
    if (!pattern_->Match(line, start, line.size(), RE2::UNANCHORED, captured.data(), groups)) return false;
    const std::string_view whole(captured[0].data(), captured[0].size());
    const re2::StringPiece& group = captured[static_cast<std::size_t>(group_)];
    const std::string_view candidate(group.data(), group.size());
    // A group that took no part in the match has no value: nothing to confirm.
    if (group.data() != nullptr && value_passes(candidate)) {
      if (value) value->assign(candidate);
      return true;
    }
    // Go on after this match (at least one byte on, for empty matches):
    // matches do not overlap, so a line costs time linear in its length.
    const auto match_start = static_cast<std::size_t>(whole.data() - line.data());
    // A 5-byte match at offset 10 resumes at 15; an empty match at 10 resumes at 11.
    start = std::max(match_start + whole.size(), match_start + 1);
  }
  return false;
}

}  // namespace zelvar::rules
