// libsodium's one-time start-up.
#pragma once

namespace zelvar::signing {

// Runs sodium_init() once per process (it picks the CPU-specific code paths
// and must come before any other libsodium call); later calls cost one
// check of a static. Thread-safe. Throws zelvar::InternalFault when
// libsodium cannot start.
void ensure_sodium_ready();

}  // namespace zelvar::signing
