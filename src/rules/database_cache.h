// The compiled database of a rule set, kept in the user's cache folder so
// that a set of thousands of rules compiles once, not at every scan.
//
// An entry is named and keyed by a hash of everything the compiled bytes
// depend on: each pattern's text and flags, in order, the Vectorscan version
// and the CPU features it builds for. Before use an entry is verified: its
// header, key and the checksum of its bytes must match, and Vectorscan must
// accept them; anything else is rebuilt and replaced, never trusted. The
// folder is created private to the user (0700) and not used when it belongs
// to someone else or others can write to it; entries are written to a
// temporary file and renamed into place, so a reader never sees half of one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "patterns/pattern_db.h"

namespace zelvar::rules {

enum class CacheOutcome { kDisabled, kLoaded, kCompiled, kRebuilt, kUnwritable };

struct CacheReport {
  CacheOutcome outcome = CacheOutcome::kDisabled;
  std::string path;  // the entry's file, when the cache was used
};

// The database of `texts` compiled with `flags`, from the cache folder `dir`
// when an entry verifies, otherwise compiled (and stored). An empty `dir`
// turns the cache off. On a compile error `failed_index` gets the pattern's
// index (or -1).
Result<std::shared_ptr<const PatternDatabase>> load_or_compile(std::vector<std::string> texts,
                                                               std::vector<unsigned int> flags,
                                                               const std::string& dir,
                                                               CacheReport& report,
                                                               int* failed_index = nullptr);

// Other verified entries in the same folder and format, for data that is
// costly to rebuild (the checked records of a set of rule files): the
// entry `<kind>-<hash of key>.bin` holds `payload` under the key `key`.
// load_entry returns the payload only when the entry verifies; store_entry
// returns whether the entry was written. An empty or unsafe `dir`, or a
// `kind` that is not a plain word, stores and loads nothing.
std::optional<std::string> load_entry(const std::string& dir, std::string_view kind, std::string_view key);
bool store_entry(const std::string& dir, std::string_view kind, std::string_view key, const std::string& payload);

}  // namespace zelvar::rules
