// When an awaitable audit is better done on the event loop itself.
#pragma once

#include <cstddef>

namespace zelvar {

// Below this payload size, auditing inline on the loop costs the loop less
// than the trip to the pool and back (copy, future, wake-ups, delivery).
// Measured with bench/bench_audit.py (bench_inline_threshold), per audit on
// this project's shared 8-core machine: up to 64 KiB the synchronous audit
// (12 us there) was cheaper than awaiting it one at a time (24-63 us) or 64
// at once (18-24 us); from 256 KiB on, 64 awaits at once could beat it. Under
// uvicorn with real load the awaited audit broke even at 64 KiB as well.
inline constexpr std::size_t kInlineAuditMaxBytes = std::size_t{64} << 10;

// Whether a payload of `bytes` is audited inline rather than off the loop.
constexpr bool audit_inline(std::size_t bytes) { return bytes < kInlineAuditMaxBytes; }

}  // namespace zelvar
