// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How many search threads this process can run at once. Every worker needs a
// thread and, while it checks a name, one descriptor for its connection; a
// thread count beyond what the process can hold would turn free names into
// failed checks once either runs out, so Start refuses it.

#include <cstdint>

namespace kestrune {

// Descriptors and threads kept back for everything else the program does
// while a search runs (the window, saving a list, name resolution).
inline constexpr std::int64_t kDescriptorReserve = 16;
inline constexpr std::int64_t kThreadReserve = 16;

// The most worker threads this process can run now. When `wanted` needs more
// descriptors than the soft limit allows, the soft limit is first raised
// towards the hard limit (as far as `wanted` needs, never further).
std::int64_t RoomForSearchThreads(std::int64_t wanted);

}  // namespace kestrune
