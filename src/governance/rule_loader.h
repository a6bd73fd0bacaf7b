// Walking a governance tree and collecting the rules of its rule files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "governance/keyed_hash.h"
#include "governance/records.h"

namespace zelvar {

// Rule identifier -> the latest definition read under it. Belongs to one
// load call.
using RuleMap = std::unordered_map<std::string, ZelvarRuleDefinition, KeyedHash, std::equal_to<>>;

// True for a file name whose extension (the part after the last ".", where a
// leading dot alone does not start one) is exactly "zelvar".
bool is_rule_file_name(std::string_view name);

// Adds the rules of every accepted rule file below `dir` to `rules`,
// depth-first in the order the system lists each directory. Links to
// directories are followed; a directory already entered during this walk
// (same device and inode) is not entered again, which ends link cycles and
// costs nothing else, since entering it again would add the same rules.
// Nothing is reported: unreadable directories and files and rejected
// documents are skipped.
void load_rules_recursive(const std::string& dir, RuleMap& rules);

// The walk of load_rules_recursive: calls on_file(path) for every rule file
// below `dir`, in the same order, each once.
void for_each_rule_file(const std::string& dir, const std::function<void(const std::string&)>& on_file);

}  // namespace zelvar
