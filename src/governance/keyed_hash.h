// The hash of the governance maps' text keys: libsodium's crypto_shorthash
// (SipHash-2-4) under a key drawn once per process from the system's random
// source, so that rule files cannot be written to make every identifier land
// in one bucket (the standard library's string hash has a fixed seed and
// known multicollisions). Thread-safe; the key is fixed after first use,
// which throws InternalFault if the random source fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvar {

[[nodiscard]] std::uint64_t keyed_hash(std::string_view text);

// Transparent, so maps can be searched with a string_view.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return keyed_hash(text); }
  std::size_t operator()(const std::string& text) const { return keyed_hash(text); }
};

}  // namespace zelvar
