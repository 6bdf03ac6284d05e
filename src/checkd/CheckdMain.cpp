// SPDX-License-Identifier: GPL-3.0-or-later
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checkd/CheckdCommandMessages.h"
#include "checkd/CheckdOptionTable.h"
#include "checkd/CheckdOptions.h"
#include "checkd/cache/AnswerCache.h"
#include "checkd/dns/DnsAddress.h"
#include "checkd/server/CheckServer.h"
#include "checkd/server/Listen.h"
#include "checkd/sources/DnsLookup.h"
#include "checkd/sources/RemoteSetup.h"
#include "checkd/sources/Zone.h"

namespace kestrune {
namespace {

// One line naming the problem and one pointing at --help: the whole help
// would bury the line that matters.
int UsageError(const std::string& message) {
  std::cerr << "kestrune-checkd: " << message << "\n"
            << "kestrune-checkd: " << ServiceText(CheckdCommandMessage::TryHelp) << std::endl;
  return 2;
}

bool ParseMs(const std::string& text, int& out) {
  if (text.empty() || text.size() > 7) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stoi(text);
  return true;
}

CheckdCommand Refuse(std::string error) {
  CheckdCommand command;
  command.action = CheckdCommand::Action::kUsageError;
  command.error = std::move(error);
  return command;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               begin)
      .count();
}

// The folder of the running program, from the kernel's own link.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

std::string LongName(const OptionDecl& option) {
  return "--" + std::string(option.name);
}

// What a command line says about the sources, before it is settled which
// of them answer.
struct SourceWords {
  bool demoAsked = false;
  std::string demoFile;
  bool offline = false;
  std::string namedRemote;   // the first of --rdap, --whois
  std::string remoteTuning;  // the first other remote option
  std::string dnsOption;     // the first of --dns-resolver, --no-dns
  bool noDns = false;
  bool dnsResolver = false;
};

// Takes one option and its value into options (the sources' into sources).
// False with a reason for a value that cannot be used.
bool ApplyOption(const OptionDecl& option, const std::string& value, CheckdOptions& options,
                 SourceWords& sources, std::string* error) {
  if (option.value == OptionValue::Required && option.completion == ValueCompletion::File &&
      value.empty()) {
    *error = ServiceText(CheckdCommandMessage::NeedsFile, LongName(option));
    return false;
  }
  if (option.id == kDnsResolverOption || option.id == kNoDnsOption) {
    if (sources.dnsOption.empty()) sources.dnsOption = LongName(option);
    if (option.id == kNoDnsOption) {
      sources.noDns = true;
    } else {
      if (!dns::ParseDnsAddress(value)) {
        *error = ServiceText(CheckdCommandMessage::DnsResolverForm, value);
        return false;
      }
      sources.dnsResolver = true;
      options.dnsResolver = value;
    }
    if (sources.noDns && sources.dnsResolver) {
      *error = ServiceText(CheckdCommandMessage::DnsOptionsClash);
      return false;
    }
    return true;
  }
  if (option.group == kRemoteOptions) {
    if (!ApplyRemoteOption(LongName(option), value, options.remote, error)) return false;
    const bool naming = option.id == kRdapOption || option.id == kWhoisOption;
    std::string& first = naming ? sources.namedRemote : sources.remoteTuning;
    if (first.empty()) first = LongName(option);
    return true;
  }
  switch (static_cast<CheckdOptionId>(option.id)) {
    case kListenOption:
      if (!ValidListenAddress(value, error)) return false;
      options.server.listen = value;
      break;
    case kZoneOption:
      options.zones.push_back(value);
      break;
    case kOfflineOption:
      sources.offline = true;
      break;
    case kDemoOption:
      if (sources.demoAsked) {
        *error = ServiceText(CheckdCommandMessage::DemoTwice);
        return false;
      }
      sources.demoAsked = true;
      sources.demoFile = value;
      break;
    case kRegistryOption:
      options.registries.push_back(value);
      break;
    case kReservedOption:
      options.reserved = value;
      break;
    case kLatencyMsOption:
      if (!ParseMs(value, options.server.latencyMs)) {
        *error = ServiceText(CheckdCommandMessage::LatencyNotMilliseconds);
        return false;
      }
      break;
    case kChunkedOption:
      options.server.chunked = true;
      break;
    default:
      break;
  }
  return true;
}

// Which sources answer, from what the command line said of them.
CheckdCommand SettleSources(CheckdCommand command, const SourceWords& sources) {
  CheckdOptions& options = command.options;
  // Made-up answers never mix with real ones: a name absent from the demo
  // data would read as free beside a zone or a registry that knows better.
  if (sources.demoAsked && !options.zones.empty()) {
    return Refuse(ServiceText(CheckdCommandMessage::DemoWith, "--zone"));
  }
  if (sources.demoAsked && !sources.namedRemote.empty()) {
    return Refuse(ServiceText(CheckdCommandMessage::DemoWith, sources.namedRemote));
  }
  if (sources.offline && !sources.namedRemote.empty()) {
    return Refuse(ServiceText(CheckdCommandMessage::OfflineWith, sources.namedRemote));
  }
  // The DNS options choose how real mode asks; demo mode and --offline send
  // nothing anywhere.
  if (sources.demoAsked && !sources.dnsOption.empty()) {
    return Refuse(ServiceText(CheckdCommandMessage::DemoWith, sources.dnsOption));
  }
  if (sources.offline && !sources.dnsOption.empty()) {
    return Refuse(ServiceText(CheckdCommandMessage::OfflineWith, sources.dnsOption));
  }
  options.demo = sources.demoAsked || (!options.registries.empty() && options.zones.empty() &&
                                       sources.namedRemote.empty());
  if (options.demo) {
    if (!sources.remoteTuning.empty()) {
      const std::string& option = sources.remoteTuning;
      return Refuse(sources.demoAsked
                        ? ServiceText(CheckdCommandMessage::TuningInDemo, option)
                        : ServiceText(CheckdCommandMessage::TuningInRegistryDemo, option));
    }
    if (!sources.dnsOption.empty()) {
      return Refuse(ServiceText(CheckdCommandMessage::DnsInRegistryDemo, sources.dnsOption));
    }
    options.remote.rdap = options.remote.whois = false;
    if (sources.demoAsked) {
      const std::string demoFile = sources.demoFile.empty() ? FindDemoRegistry() : sources.demoFile;
      if (demoFile.empty()) {
        command.action = CheckdCommand::Action::kFailure;
        command.error =
            ServiceText(CheckdCommandMessage::NoDemoRegistry, Joined(DemoRegistryCandidates()));
        return command;
      }
      options.registries.push_back(demoFile);
    }
    return command;
  }
  if (sources.offline) {
    if (options.zones.empty()) {
      return Refuse(ServiceText(CheckdCommandMessage::OfflineWithoutZone));
    }
    if (!sources.remoteTuning.empty()) {
      return Refuse(ServiceText(CheckdCommandMessage::TuningOffline, sources.remoteTuning));
    }
  } else if (sources.namedRemote.empty()) {
    // No source picked: the registries themselves.
    options.remote.rdap = options.remote.whois = true;
  }
  options.dns = options.remote.Enabled() && !sources.noDns;
  return command;
}

}  // namespace

std::map<std::string, pacing::Rate, std::less<>> DnsRates(
    const std::map<std::string, pacing::Rate, std::less<>>& hostRates) {
  std::map<std::string, pacing::Rate, std::less<>> rates;
  for (const auto& [key, rate] : hostRates) {
    const std::optional<dns::DnsAddress> address = dns::ParseDnsAddress(key);
    if (!address || address->Family() != AF_INET) continue;
    // As the DNS source keys its addresses: without a port, the address on
    // any port; with one, "ADDR" for port 53 and "ADDR:PORT" for another.
    rates[key.find(':') == std::string::npos ? address->Host() : address->Describe()] = rate;
  }
  return rates;
}

std::vector<std::string> DemoRegistryCandidates() {
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  auto add = [&candidates](const fs::path& folder) {
    const std::string path = (folder / "demo-registry.txt").lexically_normal().string();
    for (const std::string& known : candidates) {
      if (known == path) return;
    }
    candidates.push_back(path);
  };
  if (const fs::path folder = ProgramFolder(); !folder.empty()) {
    add(folder / KESTRUNE_DATA_FROM_BIN);
  }
  add(KESTRUNE_INSTALLED_DATA_DIR);
  add(KESTRUNE_SOURCE_DATA_DIR);
  return candidates;
}

std::string FindDemoRegistry() {
  for (const std::string& path : DemoRegistryCandidates()) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && std::ifstream(path).good()) return path;
  }
  return {};
}

CheckdCommand ParseCheckdCommand(const std::vector<std::string>& args) {
  CheckdCommand command;
  SourceWords sources;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    std::optional<std::string> inlineValue;
    if (word.rfind("--", 0) == 0) {
      if (const std::size_t equals = word.find('='); equals != std::string::npos) {
        inlineValue = word.substr(equals + 1);
        word.resize(equals);
      }
    }
    const OptionDecl* option = FindOption(CheckdProgramOptions().options, word);
    if (option == nullptr)
      return Refuse(ServiceText(CheckdCommandMessage::UnknownArgument, args[i]));
    std::string value = inlineValue.value_or("");
    switch (option->value) {
      case OptionValue::None:
        if (inlineValue) return Refuse(ServiceText(CheckdCommandMessage::TakesNoValue, word));
        break;
      case OptionValue::Required:
        if (!inlineValue && i + 1 >= args.size()) {
          return Refuse(ServiceText(CheckdCommandMessage::NeedsValue, word, option->argument));
        }
        if (!inlineValue) value = args[++i];
        break;
      case OptionValue::Optional:
        // The value may be left out: the next argument is taken as it unless
        // it is an option.
        if (inlineValue && inlineValue->empty())
          return Refuse(
              ServiceText(CheckdCommandMessage::NeedsValue, word + "=", option->argument));
        if (!inlineValue && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
          value = args[++i];
        }
        break;
    }
    if (option->id == kCheckdHelpOption || option->id == kCheckdVersionOption) {
      command.action = option->id == kCheckdHelpOption ? CheckdCommand::Action::kHelp
                                                       : CheckdCommand::Action::kVersion;
      return command;
    }
    std::string error;
    if (!ApplyOption(*option, value, command.options, sources, &error)) return Refuse(error);
  }
  return SettleSources(std::move(command), sources);
}

std::string DescribeMode(const CheckdOptions& options) {
  using enum CheckdCommandMessage;
  if (options.demo) return ServiceText(DemoMode, Joined(options.registries));
  if (!options.remote.Enabled()) return ServiceText(OfflineMode);
  const RemoteSettings& remote = options.remote;
  const std::string servers = remote.rdap && remote.whois ? ServiceText(RdapAndWhoisServers)
                              : remote.rdap               ? ServiceText(RdapServers)
                                                          : ServiceText(WhoisServers);
  const std::string cache =
      remote.cache == "none"
          ? ServiceText(WithoutCache)
          : ServiceText(CacheIn, remote.cache.empty() ? DefaultAnswerCachePath() : remote.cache);
  return options.zones.empty() && options.registries.empty()
             ? ServiceText(RealModeAll, servers, cache)
             : ServiceText(RealModeRest, servers, cache);
}

namespace {

// The live DNS, beside the registries. A source that cannot work is told
// about and left out: every name then goes on to the registries.
void SetUpDns(const CheckdOptions& options, CheckServer& server, std::ostream& log) {
  using enum CheckdCommandMessage;
  if (!options.dns) {
    log << "kestrune-checkd: " << ServiceText(DnsOff) << std::endl;
    return;
  }
  DnsLookupOptions dns;
  if (!options.dnsResolver.empty()) {
    dns.mode = DnsLookupOptions::Mode::kForward;
    dns.resolver = options.dnsResolver;
  }
  dns.rates = DnsRates(options.remote.rates);
  auto lookup = std::make_shared<DnsLookup>(std::move(dns));
  if (!lookup->SetupError().empty()) {
    log << "kestrune-checkd: " << ServiceText(DnsSetupFailed, lookup->SetupError()) << std::endl;
    return;
  }
  log << "kestrune-checkd: "
      << (options.dnsResolver.empty() ? ServiceText(DnsFromRoot)
                                      : ServiceText(DnsThroughResolver, options.dnsResolver))
      << std::endl;
  server.SetDnsSource(std::move(lookup));
}

}  // namespace

bool LoadCheckdZones(const std::vector<std::string>& zones, CheckServer& server, std::ostream& log,
                     std::string* error) {
  const auto begin = std::chrono::steady_clock::now();
  if (!server.LoadZones(zones, error)) return false;
  log << "kestrune-checkd: "
      << ServiceText(CheckdCommandMessage::ZonesReady, zones.size(), server.ZoneNames(),
                     MillisecondsSince(begin))
      << std::endl;
  return true;
}

bool SetUpCheckServer(const CheckdOptions& options, CheckServer& server, std::ostream& log,
                      std::string* error, ZoneLoading zones) {
  for (const std::string& path : options.registries) {
    const auto begin = std::chrono::steady_clock::now();
    if (!server.LoadRegistry(path, error)) return false;
    log << "kestrune-checkd: "
        << ServiceText(CheckdCommandMessage::Loaded, path, MillisecondsSince(begin)) << std::endl;
  }
  if (!options.reserved.empty() && !server.LoadReserved(options.reserved, error)) return false;
  if (!options.zones.empty()) {
    if (zones == ZoneLoading::kWhileServing) {
      // A file that is not there at all is told before listening; what is
      // inside is known only once it is read.
      for (const std::string& path : options.zones) {
        if (!ZoneFileReadable(path, error)) return false;
      }
      server.ExpectZones();
    } else if (!LoadCheckdZones(options.zones, server, log, error)) {
      return false;
    }
  }

  // The remote chain outlives the server's use of it: the server holds a
  // share that keeps the whole chain alive.
  if (options.remote.Enabled()) {
    RemoteHooks hooks;
    hooks.knownRegistered = [&server](std::string_view tld) { return server.KnownRegistered(tld); };
    // From any thread, long after setting up: straight to stderr.
    hooks.report = [](const std::string& message) {
      std::cerr << "kestrune-checkd: " << message << std::endl;
    };
    std::shared_ptr<RemoteChain> chain = RemoteChain::Build(options.remote, hooks, error);
    if (!chain) return false;
    server.SetRemoteSource(std::shared_ptr<RemoteSource>(chain, &chain->Source()), chain->Cache());
    server.SetDetails(options.remote.details);
    SetUpDns(options, server, log);
  }
  return true;
}

int CheckdMain(int argc, char** argv) {
  const CheckdCommand command =
      ParseCheckdCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (command.action) {
    case CheckdCommand::Action::kHelp:
      std::cout << CheckdUsage(MessageLanguage());
      return 0;
    case CheckdCommand::Action::kVersion:
      std::cout << "kestrune-checkd 1.0.0\n" << RemoteVersionLine() << "\n";
      return 0;
    case CheckdCommand::Action::kUsageError:
      return UsageError(command.error);
    case CheckdCommand::Action::kFailure:
      std::cerr << "kestrune-checkd: " << command.error << "\n";
      return 1;
    case CheckdCommand::Action::kServe:
      break;
  }
  const CheckdOptions& options = command.options;

  // Every thread inherits this mask, the remote sources' and the serving
  // ones, so SIGINT, SIGTERM and SIGHUP reach only the sigwait below (a
  // thread without it would take SIGTERM's default and end the process
  // unclean); SIGUSR1 is the zone loader saying it is done. Hence it is set
  // before any thread is made.
  sigset_t waitedSignals;
  sigemptyset(&waitedSignals);
  for (int waited : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&waitedSignals, waited);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &waitedSignals, &previous);
  ::signal(SIGPIPE, SIG_IGN);

  CheckServer server(options.server);
  std::string error;
  if (!SetUpCheckServer(options, server, std::cerr, &error, ZoneLoading::kWhileServing)) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::cerr << "kestrune-checkd: " << error << "\n";
    return 1;
  }
  std::cerr << "kestrune-checkd: " << DescribeMode(options) << std::endl;

  if (!server.Start(&error)) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::cerr << "kestrune-checkd: " << error << "\n";
    return 1;
  }
  // Scripts read the address from this first line of stdout.
  if (options.demo) {
    std::printf("kestrune-checkd listening on %s in demo mode with %zu names\n",
                server.ListenAddress().c_str(), server.RegistrySize());
  } else {
    std::printf("kestrune-checkd listening on %s in real mode\n", server.ListenAddress().c_str());
  }
  std::fflush(stdout);
  // Only the registries' queries cost the user anything; demo mode and
  // --offline send nothing anywhere.
  if (options.remote.Enabled() && !IsLoopbackListen(options.server.listen)) {
    std::cerr << "kestrune-checkd: "
              << ServiceText(CheckdCommandMessage::ListenNotLoopback, server.ListenAddress())
              << std::endl;
  }

  // The zones load while the service answers (a big zone's first start
  // reads the whole file); the loader wakes the sigwait when it is done.
  std::thread loader;
  std::atomic<bool> loaded{false};
  bool loadFailed = false;
  std::string loadError;
  if (!options.zones.empty()) {
    std::cerr << "kestrune-checkd: "
              << ServiceText(CheckdCommandMessage::ZonesLoading, options.zones.size()) << std::endl;
    const pthread_t waiting = pthread_self();
    loader = std::thread([&, waiting] {
      loadFailed = !LoadCheckdZones(options.zones, server, std::cerr, &loadError);
      loaded = true;
      pthread_kill(waiting, SIGUSR1);
    });
  }

  for (;;) {
    int signal = 0;
    if (sigwait(&waitedSignals, &signal) != 0) continue;
    if (signal == SIGINT || signal == SIGTERM) break;
    if (signal == SIGUSR1) {
      if (!loader.joinable() || !loaded) continue;
      loader.join();
      if (!loadFailed) continue;
      // A zone that cannot be used ends the service, as it would have
      // before it listened.
      std::cerr << "kestrune-checkd: " << loadError << "\n";
      server.Stop();
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return 1;
    }
    // SIGHUP: reload while serving. The old zones answer until the new
    // ones are in place; a zone that fails to load leaves the old set as it
    // was. While the first load runs, the files are being read already.
    if (loader.joinable()) continue;
    if (!options.zones.empty() && !LoadCheckdZones(options.zones, server, std::cerr, &error)) {
      std::cerr << "kestrune-checkd: " << error << "\n";
    }
  }
  server.Stop();
  if (loader.joinable() && !loaded) {
    // Loading cannot be cut short, and the loader uses the server: the
    // process ends here, as a signal would end it, with nothing left to
    // write (a half-written index is a temporary file, never the index).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  if (loader.joinable()) loader.join();
  // The loader's wake-up may still be pending: it is taken here, or it would
  // end the process once unblocked.
  sigset_t wakeUp;
  sigemptyset(&wakeUp);
  sigaddset(&wakeUp, SIGUSR1);
  const timespec now{};
  while (sigtimedwait(&wakeUp, nullptr, &now) == SIGUSR1) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace kestrune
