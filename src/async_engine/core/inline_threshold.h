// When an awaitable audit is better done on the event loop itself.
#pragma once

#include <cstddef>

namespace zelvar {

// Below this payload size, auditing inline on the loop costs the loop less
// than the trip to the pool and back (copy, future, wake-ups, delivery).
// Measured with bench/bench_audit.py (bench_inline_threshold), per audit on
// this project's 8-core machine: at 64 KiB the synchronous audit took 12 us
// against 24 us awaited one at a time and 24 us awaited 64 at once; at
// 1 MiB 524 us against 378 us for 64 at once. Under uvicorn with real load
// the awaited audit broke even at 64 KiB too.
inline constexpr std::size_t kInlineAuditMaxBytes = std::size_t{64} << 10;

// Whether a payload of `bytes` is audited inline rather than off the loop.
constexpr bool audit_inline(std::size_t bytes) { return bytes < kInlineAuditMaxBytes; }

}  // namespace zelvar
