// The built-in table tying rule identifiers to the provisions they serve.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "governance/keyed_hash.h"

namespace zelvar {

// Rows point at constant text; they are never edited or freed.
struct StatutoryMapping {
  std::string_view rule_id;
  std::string_view framework_id;
  std::string_view statute_title;
  std::string_view primary_article;
  std::string_view jurisdiction;
  std::string_view penalty_level;
};

using StatutoryTable = std::unordered_map<std::string, std::vector<StatutoryMapping>, KeyedHash, std::equal_to<>>;

StatutoryTable build_statutory_table();

}  // namespace zelvar
