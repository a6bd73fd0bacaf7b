// Turning an OpenSSL call that failed where it cannot fail into an
// internal fault.
#pragma once

namespace zelvar::signing {

// Throws zelvar::InternalFault with `what` and OpenSSL's first queued error,
// and clears this thread's OpenSSL error queue so that no stale entry is left
// for the next user of libcrypto in the process (Python's hashlib and ssl
// share it).
[[noreturn]] void throw_openssl_fault(const char* what);

}  // namespace zelvar::signing
