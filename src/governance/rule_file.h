// Reading one rule file's text as a DomainFile.
#pragma once

#include <optional>
#include <string_view>

#include "governance/records.h"

namespace zelvar {

// The record, or nullopt when the document is rejected by the reading rules
// (one document; required keys present; no listed key twice; text fields
// hold scalars; unquoted nulls leave optional fields absent). One faulty
// rule rejects the whole file.
[[nodiscard]] std::optional<DomainFile> parse_domain_file(std::string_view text);

}  // namespace zelvar
