// An unrecoverable internal failure: a broken invariant or a library call
// that fails where it cannot fail (Vectorscan scratch, the random source).
// It unwinds to the method boundary, which raises the internal-fault
// exception; it is never used for bad user input.
#pragma once

#include <stdexcept>
#include <string>

namespace zelvar {

struct InternalFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace zelvar
