// Reading one rule file's text as a DomainFile.
#pragma once

#include <optional>
#include <string_view>

#include "governance/records.h"
#include "governance/yaml_reader.h"

namespace zelvar {

// Why a document was rejected: a short reason, the 1-based line of the node
// at fault, and the id of the rule it belongs to when known.
struct RuleFileFault {
  std::string reason;
  std::uint32_t line = 0;
  std::string rule_id;
};

// The record, or nullopt when the document is rejected by the reading rules
// (one document; required keys present; no listed key twice; text fields
// hold scalars; unquoted nulls leave optional fields absent). One faulty
// rule rejects the whole file.
[[nodiscard]] std::optional<DomainFile> parse_domain_file(std::string_view text);

// The same reading rules on a document already read; on rejection `fault`
// (when given) says why.
std::optional<DomainFile> read_domain_file(const yaml::Document& doc, RuleFileFault* fault = nullptr);

}  // namespace zelvar
