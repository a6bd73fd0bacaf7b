// A scan's findings kept natively, as rows, for the command line's JSON and
// SARIF reports: making 40,000 Finding records and reading their fields
// back to write them took most of such a run. The records are made from the
// rows only when Python code asks for them (findings_section.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "product/native_values.h"
#include "scanner/finding_fingerprint.h"

namespace zelvar::product {

// What one set of matched patterns means in one file: the plan's meaning
// tuple, kept alive here, and its fields, borrowed from it.
struct RowMeaning {
  PyRef tuple;
  unsigned long long rules_key = 0;  // equal rule id lists, equal keys
  std::string_view rule_ids_text;    // the ids joined by ","
  PyObject* rule_ids = nullptr;      // tuple of str
  PyObject* category = nullptr;
  PyObject* severity = nullptr;
  PyObject* message = nullptr;
  PyObject* references = nullptr;  // tuple of str
  PyObject* rules = nullptr;       // list of the matched rules, shared by the records
  PyObject* confidence = nullptr;  // "high", "medium" or "low"
  PyRef default_confidence;        // holds "medium" for a meaning that names none
};

struct RowFile {
  PyRef shown;                     // the path as reported
  PyRef relative;                  // below its root
  std::string_view relative_text;  // its UTF-8, held by `relative`
};

struct FindingRow {
  std::uint64_t line = 0;
  std::string_view content;  // trimmed, valid UTF-8; held by the scan's hits (FindingRows::owners)
  scanner::FingerprintText fingerprint;
  std::uint32_t file = 0;
  std::uint32_t meaning = 0;
  bool suppressed = false;
};

struct FindingRows {
  std::vector<PyRef> owners;  // the capsules of the hit lines the rows view
  std::vector<RowFile> files;
  std::vector<RowMeaning> meanings;
  std::vector<FindingRow> rows;
};

// The rows of a capsule made by _native.finding_rows(); nullptr with a
// TypeError set when `capsule` is not one.
FindingRows* rows_of(PyObject* capsule);

// For functions that take rows or a sequence of Finding records: `rows`
// receives the rows when `findings` is a capsule, else nullptr. False with
// a TypeError when it is a capsule of another kind.
bool rows_if_capsule(PyObject* findings, const FindingRows*& rows);

}  // namespace zelvar::product
