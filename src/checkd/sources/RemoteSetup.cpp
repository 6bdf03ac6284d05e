// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/RemoteSetup.h"

#include <cstdlib>

#include "checkd/CheckdCommandMessages.h"
#include "checkd/CheckdMessages.h"
#include "checkd/cache/AnswerCache.h"
#include "checkd/sources/Rdap.h"
#include "checkd/sources/RemoteLookup.h"
#include "checkd/sources/Whois.h"

namespace kestrune {
namespace {

class Chain : public RemoteChain {
 public:
  Chain(RemoteLookupOptions options, const std::string& cacheFile,
        std::function<void(const std::string&)> report)
      : m_lookup(std::make_unique<RemoteLookup>(std::move(options))) {
    if (!cacheFile.empty()) {
      m_cache = std::make_shared<AnswerCache>(cacheFile, AnswerCache::WallClock{}, report);
    }
  }
  ~Chain() override {
    // The lookup goes first: what still waits is answered (and offered to
    // the cache, which each answer's way back holds on to) while the cache
    // is surely there.
    m_lookup.reset();
  }
  RemoteSource& Source() override { return *m_lookup; }
  std::shared_ptr<AnswerCache> Cache() override { return m_cache; }

 private:
  std::unique_ptr<RemoteLookup> m_lookup;
  std::shared_ptr<AnswerCache> m_cache;
};

// A shape on one line, cut to 48 characters (never inside a UTF-8 sequence).
std::string ShortShape(const std::string& shape) {
  std::string line;
  bool space = false;
  for (char c : shape) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  if (line.size() <= 48) return line;
  std::size_t cut = 47;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "…";
}

}  // namespace

bool IsRemoteOption(std::string_view name, bool* takesValue) {
  static const std::map<std::string_view, bool> options = {
      {"--rdap", false},        {"--whois", false},        {"--rdap-bootstrap", true},
      {"--rdap-servers", true}, {"--whois-servers", true}, {"--rate", true},
      {"--max-wait", true},     {"--cache", true},         {"--details", false},
  };
  auto found = options.find(name);
  if (found == options.end()) return false;
  *takesValue = found->second;
  return true;
}

bool ApplyRemoteOption(std::string_view name, const std::string& value, RemoteSettings& settings,
                       std::string* error) {
  if (name == "--rdap") {
    settings.rdap = true;
  } else if (name == "--whois") {
    settings.whois = true;
  } else if (name == "--rdap-bootstrap") {
    settings.rdapBootstrap = value;
  } else if (name == "--rdap-servers") {
    settings.rdapServerFiles.push_back(value);
  } else if (name == "--whois-servers") {
    settings.whoisServerFiles.push_back(value);
  } else if (name == "--rate") {
    std::size_t equals = value.find('=');
    std::optional<pacing::Rate> rate;
    if (equals != std::string::npos && equals > 0) {
      rate = pacing::ParseRate(std::string_view(value).substr(equals + 1));
    }
    if (!rate) {
      *error = ServiceText(CheckdCommandMessage::RateForm, value);
      return false;
    }
    settings.rates[value.substr(0, equals)] = *rate;
  } else if (name == "--max-wait") {
    char* end = nullptr;
    long seconds = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || seconds < 1 || seconds > 3600) {
      *error = ServiceText(CheckdCommandMessage::MaxWaitRange, value);
      return false;
    }
    settings.maxWaitSeconds = static_cast<int>(seconds);
  } else if (name == "--cache") {
    if (value.empty()) {
      *error = ServiceText(CheckdCommandMessage::CacheNeedsValue);
      return false;
    }
    settings.cache = value;
  } else if (name == "--details") {
    settings.details = true;
  } else {
    *error = "not a remote option: " + std::string(name);
    return false;
  }
  return true;
}

const char* RemoteUsage() {
  return "  --rdap              ask the registries' RDAP servers about names no local\n"
         "                      source settles (on by default; naming --rdap or --whois\n"
         "                      turns on only the sources named)\n"
         "  --rdap-bootstrap FILE  IANA RDAP bootstrap file (default: the bundled one)\n"
         "  --rdap-servers FILE additions: TLD[,TLD...] URL [trust404=yes|no]\n"
         "                      [rate=R[/BURST]] [canary=NAME]; may be repeated\n"
         "  --whois             ask the registries' WHOIS servers for TLDs without RDAP\n"
         "                      (on by default, as --rdap)\n"
         "  --whois-servers FILE  TLD[,TLD...] HOST[:PORT] [rate=R[/BURST]]\n"
         "                      [patterns=HOST] [canary=NAME]; may be repeated\n"
         "  --rate HOST=R[/BURST]  pace of one host (default 1/s RDAP, 0.25/s WHOIS)\n"
         "  --max-wait SECONDS  longest wait for a host's turn before 212 (default 20)\n"
         "  --cache FILE|none   answer cache (default\n"
         "                      $XDG_CACHE_HOME/kestrune/answers.sqlite)\n";
}

std::string RemoteVersionLine() {
  return "RDAP bootstrap snapshot " + BundledRdapPublication();
}

std::string CanaryStateText(std::string_view state, Language language) {
  if (state == "passed") return Text(language, CheckdMessage::CanaryPassed);
  if (state == "failed") return Text(language, CheckdMessage::CanaryFailed);
  if (state == "checking") return Text(language, CheckdMessage::CanaryChecking);
  if (state == "unchecked") return Text(language, CheckdMessage::CanaryUnchecked);
  if (state == "off") return Text(language, CheckdMessage::CanaryOff);
  return std::string(state);
}

RemoteSummary SummariseRemoteStatus(const RemoteFigures& figures, Language language) {
  RemoteSummary summary;
  if (figures.cache) summary.cacheHits = figures.cache->hits;
  if (figures.hosts.empty()) {
    summary.hosts = Text(language, CheckdMessage::None);
    return summary;
  }
  for (const RemoteHostFigures& host : figures.hosts) {
    if (!summary.hosts.empty()) summary.hosts += Text(language, CheckdMessage::HostSeparator);
    summary.hosts +=
        ValidUtf8(host.host) + " " + host.rate + Text(language, CheckdMessage::Queue, host.queue);
    // How long the queue takes to drain, when it is not empty.
    if (host.waitSeconds > 0) {
      summary.hosts += Text(language, CheckdMessage::Wait, static_cast<long>(host.waitSeconds));
    }
    summary.hosts +=
        " 2xx:" + std::to_string(host.ok2xx) + " 404:" + std::to_string(host.notFound404) +
        " 429:" + std::to_string(host.limited429) + " 5xx:" + std::to_string(host.failed5xx);
    if (host.backOffSeconds > 0) {
      summary.hosts +=
          Text(language, CheckdMessage::Paused, static_cast<long>(host.backOffSeconds));
    }
    summary.hosts += Text(language, CheckdMessage::Canary, CanaryStateText(host.canary, language));
    // What the host answers for a name it does not hold, per TLD.
    if (!host.notFoundReplies.empty()) {
      summary.hosts += Text(language, CheckdMessage::NotFoundReplies);
      for (const auto& [tld, shape] : host.notFoundReplies) {
        summary.hosts += " ." + tld + " ";
        summary.hosts += shape ? "«" + ShortShape(ValidUtf8(*shape)) + "»"
                               : Text(language, CheckdMessage::CanaryFailed);
      }
    }
  }
  return summary;
}

std::unique_ptr<RemoteChain> RemoteChain::Build(const RemoteSettings& settings, RemoteHooks hooks,
                                                std::string* error) {
  auto rdap = std::make_shared<RdapDirectory>();
  if (settings.rdapBootstrap.empty()) {
    if (!rdap->LoadBootstrap(BundledRdapBootstrap(), error)) return nullptr;
  } else if (!rdap->LoadBootstrapFile(settings.rdapBootstrap, error)) {
    return nullptr;
  }
  for (const std::string& file : settings.rdapServerFiles) {
    if (!rdap->LoadServersFile(file, error)) return nullptr;
  }
  auto whois = std::make_shared<WhoisDirectory>();
  for (const std::string& file : settings.whoisServerFiles) {
    if (!whois->LoadServersFile(file, error)) return nullptr;
  }
  RemoteLookupOptions options;
  options.rdap = settings.rdap;
  options.whois = settings.whois;
  options.rdapServers = rdap;
  options.whoisServers = whois;
  options.rates = settings.rates;
  options.maxWait = std::chrono::seconds(settings.maxWaitSeconds);
  options.knownRegistered = hooks.knownRegistered;
  options.report = hooks.report;
  std::string cacheFile = settings.cache;
  if (cacheFile == "none") {
    cacheFile.clear();
  } else if (cacheFile.empty()) {
    cacheFile = DefaultAnswerCachePath();
  }
  return std::make_unique<Chain>(std::move(options), cacheFile, hooks.report);
}

}  // namespace kestrune
