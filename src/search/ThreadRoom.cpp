// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/ThreadRoom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace kestrune {

namespace {

// Works out how many more threads the process can hold by taking the smallest of several system
// limits, each less what is already in use. The descriptor side may raise the soft limit on the
// way; the thread side only reads. A limit that cannot be read counts as this value, so it drops
// out of each minimum.
constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

// An unreadable folder gives fallback: 0 for descriptors, 1 for threads, since the calling thread
// exists in any case.
std::int64_t CountEntries(const char* folder, std::int64_t fallback) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return fallback;
  std::int64_t n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return fallback;
    ++n;
  }
  return n;
}

// The first number in a file, or kUnlimited when it cannot be read.
std::int64_t ReadNumber(const std::string& path) {
  std::ifstream in(path);
  std::int64_t value = 0;
  if (!(in >> value)) return kUnlimited;
  return value;
}

std::int64_t CountLines(const char* path) {
  std::ifstream in(path);
  if (!in) return 0;
  std::int64_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// Threads on the whole system: the figure after "/" in /proc/loadavg.
std::int64_t SystemThreads() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c, running;
  // The fourth field looks like "1/80", which gives 80. On failure 0 is returned, so the
  // system-wide limits are then taken as wholly free.
  if (!(in >> a >> b >> c >> running)) return 0;
  const auto slash = running.find('/');
  if (slash == std::string::npos) return 0;
  try {
    return std::stoll(running.substr(slash + 1));
  } catch (...) {
    return 0;
  }
}

// Room left under the process-count limit of this process's cgroup (v2).
std::int64_t CgroupRoom() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    // The line "0::/a/b" gives the folder "/sys/fs/cgroup/a/b".
    const std::string folder = "/sys/fs/cgroup" + line.substr(3);
    const std::int64_t max = ReadNumber(folder + "/pids.max");  // "max" reads as unlimited
    const std::int64_t current = ReadNumber(folder + "/pids.current");
    if (max == kUnlimited || current == kUnlimited) return kUnlimited;
    return max - current;
  }
  return kUnlimited;
}

std::int64_t DescriptorRoom(std::int64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kUnlimited;
  const std::int64_t open = CountEntries("/proc/self/fd", 0);
  const auto soft =
      limit.rlim_cur == RLIM_INFINITY ? kUnlimited : static_cast<std::int64_t>(limit.rlim_cur);
  const auto hard =
      limit.rlim_max == RLIM_INFINITY ? kUnlimited : static_cast<std::int64_t>(limit.rlim_max);
  std::int64_t needed = 0;
  // A huge wanted would overflow the sum; it is capped here, and the hard limit bounds it below.
  if (__builtin_add_overflow(wanted, open + kDescriptorReserve, &needed)) needed = kUnlimited;
  // With soft 1024, hard 4096 and 20 open, wanted 2000 needs 2036: the soft limit becomes 2036 and
  // the room 2000. Wanted 5000 stops at 4096, room 4060. If raising fails, the old soft limit
  // counts.
  if (needed > soft && hard > soft) {
    rlimit raised = limit;
    raised.rlim_cur = static_cast<rlim_t>(std::min(needed, hard));
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      return static_cast<std::int64_t>(raised.rlim_cur) - open - kDescriptorReserve;
    }
  }
  return soft == kUnlimited ? kUnlimited : soft - open - kDescriptorReserve;
}

std::int64_t ThreadLimitRoom() {
  const std::int64_t ours = CountEntries("/proc/self/task", 1);
  const std::int64_t system = SystemThreads();
  std::int64_t room = kUnlimited;
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    room = std::min(room, static_cast<std::int64_t>(limit.rlim_cur) - ours);
  }
  for (const char* path : {"/proc/sys/kernel/threads-max", "/proc/sys/kernel/pid_max"}) {
    const std::int64_t max = ReadNumber(path);
    if (max != kUnlimited) room = std::min(room, max - system);
  }
  // Each thread's stack takes two memory mappings (the stack and its guard).
  const std::int64_t maps = ReadNumber("/proc/sys/vm/max_map_count");
  if (maps != kUnlimited) room = std::min(room, (maps - CountLines("/proc/self/maps")) / 2);
  room = std::min(room, CgroupRoom());
  // The reserve comes off once, after the minimum, and never off the unlimited marker.
  return room == kUnlimited ? kUnlimited : room - kThreadReserve;
}

}  // namespace

std::int64_t RoomForSearchThreads(std::int64_t wanted) {
  // Either room can be negative when use plus reserve exceeds a limit; 0 then makes Start refuse
  // every positive thread count.
  return std::max<std::int64_t>(0, std::min(DescriptorRoom(wanted), ThreadLimitRoom()));
}

}  // namespace kestrune
