// The matcher under the names scanner code and the product gate still use;
// it lives in rules/rule_matcher.h. Goes once they name rules:: directly.
#pragma once

#include "rules/rule_matcher.h"

namespace zelvar::scanner {

using rules::LineConfirmation;
using rules::RuleHits;
using rules::RuleMatcher;

}  // namespace zelvar::scanner
