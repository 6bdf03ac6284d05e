// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command-line side of the remote sources: their options, and what they
// build: the paced RDAP/WHOIS lookup and the answer cache that AnswerChain
// asks before it. Which sources are on is settled by the whole command line
// (CheckdOptions.h): both by default, only those named by --rdap / --whois,
// none with --offline or in demo mode. Nothing is built, and nothing is ever
// sent, while both are off.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/pacing/HostPacer.h"
#include "checkd/sources/Source.h"
#include "platform/Language.h"

namespace kestrune {

class AnswerCache;

struct RemoteSettings {
  bool rdap = false;  // set by --rdap, or by kestrune-checkd's default
  bool whois = false;
  std::string rdapBootstrap;  // empty: the bundled snapshot
  std::vector<std::string> rdapServerFiles;
  std::vector<std::string> whoisServerFiles;
  std::map<std::string, pacing::Rate, std::less<>> rates;  // --rate HOST=R[/BURST]
  int maxWaitSeconds = 20;
  std::string cache;  // a file, "none", or empty for the default file
  // --details: names the zones or the DNS settle as registered are asked of
  // the registries too, for the registrar, dates and status.
  bool details = false;

  bool Enabled() const { return rdap || whois; }
};

// Whether name ("--rdap") is one of the remote options, and whether it takes
// a value.
bool IsRemoteOption(std::string_view name, bool* takesValue);
// Applies one option (value empty for a flag). False with a reason for a
// bad value.
bool ApplyRemoteOption(std::string_view name, const std::string& value, RemoteSettings& settings,
                       std::string* error);
// The options' lines for the usage text.
const char* RemoteUsage();
// "RDAP bootstrap snapshot 2026-01-30T00:00:01Z" for --version.
std::string RemoteVersionLine();

struct RemoteHooks {
  // A name known to be registered under a TLD (the zones' own), for the
  // canaries. May be empty. Called on the remote I/O thread.
  std::function<std::optional<std::string>(std::string_view tld)> knownRegistered;
  // Where problems that do not stop the service are told (a cache that is
  // off, the registries that cannot be reached). Called on any thread.
  std::function<void(const std::string& message)> report;
};

// The status page's summary of the remote figures: one plain-text line, in
// the page's language, with each host's pace, queue, answers and check, and
// the answer cache's hits (nothing when there is no cache).
struct RemoteSummary {
  std::string hosts;
  std::optional<std::uint64_t> cacheHits;
};
RemoteSummary SummariseRemoteStatus(const RemoteFigures& figures, Language language);
// A canary's state ("passed", "failed", ...) in words; another state as it is.
std::string CanaryStateText(std::string_view state, Language language);

// What the remote settings build: the registries' source and the answer
// cache; owns both. Give them to AnswerChain::SetRemote (through the
// server's SetRemoteSource).
class RemoteChain {
 public:
  // Null with a reason when a file cannot be read or is malformed.
  static std::unique_ptr<RemoteChain> Build(const RemoteSettings& settings, RemoteHooks hooks,
                                            std::string* error);
  virtual ~RemoteChain() = default;
  // The registries (RDAP, WHOIS).
  virtual RemoteSource& Source() = 0;
  // The answer cache; null with --cache none.
  virtual std::shared_ptr<AnswerCache> Cache() = 0;
};

}  // namespace kestrune
