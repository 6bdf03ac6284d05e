// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "search/Run.h"

namespace kestrune {

// Checks the one typed name (with prefix and suffix) against every domain
// type, the types side by side as the thread count allows. The name is the
// search's only candidate: its rows come together, in type order, and the
// resume field does not apply to it. Stop leaves the types not yet answered
// unasked, and then the name gets no row.
void SingleDomainJob(const RunPtr& run);

}  // namespace kestrune
