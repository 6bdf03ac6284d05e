// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "search/Run.h"

namespace kestrune {

// Checks the one typed name (with prefix and suffix) against every domain type
// in order, on the job thread itself. Stop never shortens it.
void SingleDomainJob(const RunPtr& run);

}  // namespace kestrune
