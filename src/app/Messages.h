// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace kestrune {

// A message with no owner window and an empty caption. It leaves every
// window usable (it is not modal) and returns once the user has dismissed
// it, serving the window's events meanwhile. Window's thread only.
void ShowOwnerlessMessage(const QString& text);

}  // namespace kestrune
