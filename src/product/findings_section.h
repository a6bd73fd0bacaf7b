// A scan's hit lines, kept natively between _native.scan() and
// _native.findings(), which makes the Finding records of them in bulk.
#pragma once

#include <vector>

#include "py/py_ref.h"
#include "scanner/rule_scan.h"

namespace zelvar::product {

// Moves the hit lines of `files` into a capsule for findings(). `sets`
// receives, for each file, the list of its distinct sets of matched
// patterns (tuples of pattern indices, in the order of their first hit),
// which its hit lines refer to by position. An empty PyRef with an
// exception set on failure.
py::PyRef take_hits(std::vector<scanner::ScannedFile>& files, std::vector<py::PyRef>& sets);

}  // namespace zelvar::product
