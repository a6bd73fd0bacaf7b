// The operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

namespace zelvar::signing {

// Fills `out` from getrandom(2), waiting for the kernel pool to be seeded if
// it is not yet. Throws zelvar::InternalFault when the source fails: a key
// must never come from anything weaker. Thread-safe.
void fill_os_random(std::span<std::uint8_t> out);

}  // namespace zelvar::signing
