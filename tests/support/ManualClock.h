// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A steady clock the test moves by hand, for code that takes its pacing
// clock as an option; safe to read from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrune::test {

class ManualClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TimePoint Now() const {
    return TimePoint() + std::chrono::hours(1000) + std::chrono::nanoseconds(m_offset.load());
  }
  void Advance(std::chrono::steady_clock::duration by) {
    m_offset += std::chrono::nanoseconds(by).count();
  }
  std::function<TimePoint()> Function() const {
    return [this] { return Now(); };
  }

 private:
  std::atomic<std::int64_t> m_offset{0};
};

}  // namespace kestrune::test
