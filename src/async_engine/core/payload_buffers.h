// Recycled buffers for the payload copies of asynchronous audits.
//
// Each call copies its payload on the event loop's thread, and a pool
// thread frees the copy. Freed on another thread, such buffers end up at
// the top of the heap and are trimmed, so the next call faults fresh pages
// in: measured, that was over half of the event loop's cost for a 64 KB
// payload. Reusing a few buffers keeps the pages. Bounded: buffers up to
// 1 MiB are kept while they total at most 16 MiB; larger ones are freed.
//
// Thread-safe. A forked child gets a pool of its own (per_process.h).
#pragma once

#include <string>

namespace zelvar {

// An empty string, with capacity left from an earlier payload if any.
std::string take_payload_buffer();

// Hands a payload copy back once it has been matched.
void return_payload_buffer(std::string&& buffer);

}  // namespace zelvar
