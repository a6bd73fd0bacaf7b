// The compiled confirmation of a rule set, as the scan section receives it
// from Python: a capsule made by _native.confirmation().
#pragma once

#include <memory>

#include "py/py_ref.h"
#include "scanner/rule_matcher.h"

namespace zelvar::product {

// The confirmation held by `capsule`; None gives an empty pointer. Returns
// false with a Python exception set when `capsule` is neither.
bool confirmation_of(PyObject* capsule, std::shared_ptr<const scanner::LineConfirmation>& out);

}  // namespace zelvar::product
