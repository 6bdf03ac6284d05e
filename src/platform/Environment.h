// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace kestrune {

// Environment lookup, replaceable in tests. Returns nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

}  // namespace kestrune
