// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The server's listening socket: the listen address (ADDR:PORT, [V6]:PORT),
// binding it, and the address as bound.

#include <cstdint>
#include <string>

namespace kestrune {

struct Listener {
  int fd = -1;             // non-blocking, listening
  std::uint16_t port = 0;  // as bound: the one picked for port 0
  std::string address;     // "127.0.0.1:8210" or "[::1]:8210", with the bound port
};

// Binds and listens on listen (see ValidListenAddress). On failure nothing
// is left open and error says why; when a loopback port is taken by another
// kestrune-checkd (it answers /status.json as one), the error says so.
bool OpenListener(const std::string& listen, Listener& out, std::string* error);

// Whether listen (a valid listen address) is on loopback only: 127.0.0.0/8
// or ::1. "0.0.0.0", "[::]" and every other address are reachable from
// elsewhere.
bool IsLoopbackListen(const std::string& listen);

}  // namespace kestrune
