// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace kestrune::test {

// A socket maker that fails as in a process with no descriptor left, the
// first `failures` times (any number of threads together), and then makes
// real sockets. Tests give it to the check client as its socket factory.
struct DescriptorShortage {
  explicit DescriptorShortage(int failures) : left(failures) {}
  std::function<int(int, int, int)> Factory() {
    return [this](int domain, int type, int protocol) {
      ++calls;
      if (left.fetch_sub(1) > 0) {
        errno = EMFILE;
        return -1;
      }
      return ::socket(domain, type, protocol);
    };
  }
  std::atomic<int> left;
  std::atomic<int> calls{0};
};

}  // namespace kestrune::test
