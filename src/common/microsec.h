// Microsecond durations as the results report them: whole seconds times
// 1,000,000 plus the sub-second nanoseconds divided by 1,000 (truncating),
// held in an unsigned 128-bit count.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelvar {

using Micros = unsigned __int128;

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}

  Micros elapsed_micros() const {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start_)
                  .count();
    if (ns < 0) return 0;  // steady_clock never goes back; be defensive anyway
    auto secs = static_cast<Micros>(ns / 1'000'000'000);
    auto sub = static_cast<Micros>(ns % 1'000'000'000);
    return secs * 1'000'000 + sub / 1'000;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace zelvar
