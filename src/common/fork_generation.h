// Which fork of the process this is: objects that must not be shared with
// a forked child (threads, rings, mapped queues) remember the generation
// they were made in, and a child's code sees a newer one.
#pragma once

#include <cstdint>

namespace zelvar {

// Counts the forks this process descends from; bumped in the child.
std::uint64_t fork_generation();

}  // namespace zelvar
