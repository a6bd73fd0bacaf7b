#include "signing/sodium_ready.h"

#include <sodium.h>

#include "common/internal_fault.h"

namespace zelvar::signing {

namespace {

bool start_sodium() {
  // 0: started now, 1: already started (by us or by another library in the
  // process), -1: failed.
  if (sodium_init() < 0) throw InternalFault("libsodium failed to initialise");
  return true;
}

}  // namespace

void ensure_sodium_ready() {
  // A magic static: one thread runs start_sodium, the others wait for it. If
  // it throws, the next call tries again.
  [[maybe_unused]] static const bool ready = start_sodium();
}

}  // namespace zelvar::signing
