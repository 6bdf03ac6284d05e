// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-checkd's options: the table its parser, --help, manual page and
// shell completions are made from.

#include <string>

#include "options/OptionTable.h"

namespace kestrune {

// The options, by their place in the table.
enum CheckdOptionId : int {
  kListenOption,
  kZoneOption,
  kOfflineOption,
  kDemoOption,
  kRegistryOption,
  kReservedOption,
  kLatencyMsOption,
  kChunkedOption,
  kCheckdHelpOption,
  kCheckdVersionOption,
  // The remote sources' own, which RemoteSetup applies.
  kRdapOption,
  kRdapBootstrapOption,
  kRdapServersOption,
  kWhoisOption,
  kWhoisServersOption,
  kRateOption,
  kMaxWaitOption,
  kCacheOption,
  kDetailsOption,
  // The live DNS, which the service applies itself.
  kDnsResolverOption,
  kNoDnsOption,
};

// The --help sections: the service's own options, then the remote sources',
// then the live DNS's.
enum CheckdOptionGroup : int { kServiceOptions, kRemoteOptions, kDnsOptions };

const ProgramOptions& CheckdProgramOptions();

// The text --help prints, in language.
std::string CheckdUsage(Language language);

}  // namespace kestrune
