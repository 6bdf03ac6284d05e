#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "checkd/server/CheckServer.h"
#include "checkd/CheckdOptions.h"
#include "checkd/cache/AnswerCache.h"
#include "checkd/sources/RemoteSetup.h"

namespace kestrune {
namespace {

constexpr const char* kUsage =
    "usage: kestrune-checkd [--listen ADDR:PORT] [--zone FILE]... [--rdap] [--whois]\n"
    "                       [--offline] [--demo [FILE]] [--registry FILE]...\n"
    "                       [--reserved FILE] [remote options] [--latency-ms N] [--chunked]\n"
    "                       [--help] [--version]\n"
    "\n"
    "Answers GET /cgi-bin/check.cgi?area_domain=NAME with \"<original>CODE : NAME ...\":\n"
    "  210 free (the registry says it holds no such name; in demo mode: not in the\n"
    "      demo data)\n"
    "  211 registered (found by the registry, delegated in a zone, in a registry file)\n"
    "      or reserved\n"
    "  212 unknown for now, ask again after Retry-After seconds\n"
    "  213 not a valid domain name (the text says which rule it breaks)\n"
    "  214 no source can settle it (a zone proves registration, never freedom)\n"
    "GET /ad/reg.php shows the service's status, GET /status.json its figures.\n"
    "\n"
    "Real mode (the default): names the zones do not settle are asked of the\n"
    "registries' RDAP and WHOIS servers, and their answers are kept in the answer\n"
    "cache. --rdap or --whois turns on only the sources named; --offline asks no\n"
    "registry and answers from the zones alone.\n"
    "Demo mode (--demo, or registry files without a zone or a remote source): made-up\n"
    "answers, every valid name not listed is free, and every answer from the demo\n"
    "data says \"(demo data)\". Nothing is sent anywhere.\n"
    "\n"
    "  --listen ADDR:PORT  address to listen on (default 127.0.0.1:8210; [::1]:PORT for\n"
    "                      IPv6; port 0 picks a free port)\n"
    "  --zone FILE         a TLD zone file as registries publish it (plain or .gz); the\n"
    "                      owners of NS records one label below the TLD are registered.\n"
    "                      Its index is saved beside it as FILE.kestrune-index (or in\n"
    "                      $XDG_CACHE_HOME/kestrune) and read back on the next start;\n"
    "                      SIGHUP reloads every zone. May be given more than once\n"
    "  --offline           ask no registry: answer from the zones only (a name absent\n"
    "                      from them stays 214)\n"
    "  --demo [FILE]       demo mode with FILE, by default the shipped demo registry\n"
    "                      (share/kestrune/demo-registry.txt of the program's prefix,\n"
    "                      else data/demo-registry.txt of the source tree it was built\n"
    "                      from); cannot be combined with --zone, --rdap or --whois\n"
    "  --registry FILE     registered names, one per line, '#' starts a comment; may be\n"
    "                      given more than once. Alone (no zone, no remote source) it\n"
    "                      is demo mode; beside them, one more local source\n"
    "  --reserved FILE     names (\"nic.example.cn\") and labels (\"registry\", under every\n"
    "                      TLD) that are never free, besides the built-in special-use names\n"
    "  --latency-ms N      answer each query after N milliseconds\n"
    "  --chunked           send replies with chunked transfer coding\n"
    "  --help              show this text\n"
    "  --version           show the version and the date of the RDAP bootstrap data\n"
    "Remote sources (real mode):\n";

int UsageError(const std::string& message) {
  std::cerr << "kestrune-checkd: " << message << "\n" << kUsage << RemoteUsage();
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

// The folder of the running program, from the kernel's own link.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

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
  CheckdOptions& options = command.options;
  bool demoAsked = false;
  std::string demoFile;
  bool offline = false;
  std::string namedRemote;   // the first of --rdap, --whois
  std::string remoteTuning;  // the first other remote option
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasInlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      if (std::size_t equals = arg.find('='); equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.resize(equals);
        hasInlineValue = true;
      }
    }
    auto takeValue = [&]() -> bool {
      if (hasInlineValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    bool remoteTakesValue = false;
    if (arg == "--help" || arg == "-h") {
      command.action = CheckdCommand::Action::kHelp;
      return command;
    } else if (arg == "--version") {
      command.action = CheckdCommand::Action::kVersion;
      return command;
    } else if (IsRemoteOption(arg, &remoteTakesValue)) {
      if (remoteTakesValue ? !takeValue() : hasInlineValue) {
        return Refuse(arg + (remoteTakesValue ? " needs a value" : " takes no value"));
      }
      std::string error;
      if (!ApplyRemoteOption(arg, value, options.remote, &error)) return Refuse(error);
      std::string& first = arg == "--rdap" || arg == "--whois" ? namedRemote : remoteTuning;
      if (first.empty()) first = arg;
    } else if (arg == "--offline" && !hasInlineValue) {
      offline = true;
    } else if (arg == "--demo") {
      if (demoAsked) return Refuse("--demo is given twice");
      demoAsked = true;
      // The file is optional: the next argument is taken as it unless it is
      // an option.
      if (hasInlineValue) {
        if (value.empty()) return Refuse("--demo= needs a file");
        demoFile = value;
      } else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
        demoFile = args[++i];
      }
    } else if (arg == "--chunked" && !hasInlineValue) {
      options.server.chunked = true;
    } else if (arg == "--listen") {
      if (!takeValue()) return Refuse("--listen needs ADDR:PORT");
      std::string error;
      if (!ValidListenAddress(value, &error)) return Refuse(error);
      options.server.listen = value;
    } else if (arg == "--registry") {
      if (!takeValue() || value.empty()) return Refuse("--registry needs a file");
      options.registries.push_back(value);
    } else if (arg == "--zone") {
      if (!takeValue() || value.empty()) return Refuse("--zone needs a file");
      options.zones.push_back(value);
    } else if (arg == "--reserved") {
      if (!takeValue() || value.empty()) return Refuse("--reserved needs a file");
      options.reserved = value;
    } else if (arg == "--latency-ms") {
      if (!takeValue() || !ParseMs(value, options.server.latencyMs)) {
        return Refuse("--latency-ms needs a number of milliseconds (0 to 9999999)");
      }
    } else {
      return Refuse("unknown argument \"" + args[i] + "\"");
    }
  }

  // Made-up answers never mix with real ones: a name absent from the demo
  // data would read as free beside a zone or a registry that knows better.
  if (demoAsked && !options.zones.empty()) {
    return Refuse("--demo answers from made-up data and cannot be combined with --zone");
  }
  if (demoAsked && !namedRemote.empty()) {
    return Refuse("--demo answers from made-up data and cannot be combined with " + namedRemote);
  }
  if (offline && !namedRemote.empty()) {
    return Refuse("--offline asks no registry, so it cannot be combined with " + namedRemote);
  }
  options.demo =
      demoAsked || (!options.registries.empty() && options.zones.empty() && namedRemote.empty());
  if (options.demo) {
    if (!remoteTuning.empty()) {
      return Refuse(remoteTuning + " sets up the registries' sources, which demo mode never asks" +
                    (demoAsked ? std::string()
                               : "; add --rdap or --whois to ask them besides the registry files"));
    }
    options.remote.rdap = options.remote.whois = false;
    if (demoAsked) {
      if (demoFile.empty()) demoFile = FindDemoRegistry();
      if (demoFile.empty()) {
        command.action = CheckdCommand::Action::kFailure;
        command.error = "cannot find the demo registry (looked for " +
                        Joined(DemoRegistryCandidates()) + "); give it as --demo FILE";
        return command;
      }
      options.registries.push_back(demoFile);
    }
    return command;
  }
  if (offline) {
    if (options.zones.empty()) {
      return Refuse(
          "--offline leaves no source that can answer: give a zone file (--zone FILE), or use "
          "the demo data (--demo)");
    }
    if (!remoteTuning.empty()) {
      return Refuse(remoteTuning + " sets up the registries' sources, which --offline never asks");
    }
  } else if (namedRemote.empty()) {
    // No source picked: the registries themselves.
    options.remote.rdap = options.remote.whois = true;
  }
  return command;
}

std::string DescribeMode(const CheckdOptions& options) {
  if (options.demo) {
    return "demo mode: made-up answers from " + Joined(options.registries) +
           " (a name listed is registered, every other name is free), not from the registries";
  }
  if (!options.remote.Enabled()) {
    return "real mode, offline: answers from the local files only (zones, registry files), "
           "nothing is sent anywhere; a name they do not hold stays unsettled (214)";
  }
  const RemoteSettings& remote = options.remote;
  std::string text = "real mode: ";
  text += options.zones.empty() && options.registries.empty()
              ? "names are asked of the registries' "
              : "names no local file settles are asked of the registries' ";
  text += remote.rdap && remote.whois ? "RDAP and WHOIS servers"
          : remote.rdap               ? "RDAP servers"
                                      : "WHOIS servers";
  if (remote.cache == "none") {
    text += ", without an answer cache";
  } else {
    text += ", answers kept in " + (remote.cache.empty() ? DefaultAnswerCachePath() : remote.cache);
  }
  return text;
}

bool LoadCheckdZones(const std::vector<std::string>& zones, CheckServer& server, std::ostream& log,
                     std::string* error) {
  const auto begin = std::chrono::steady_clock::now();
  if (!server.LoadZones(zones, error)) return false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begin)
                      .count();
  log << "kestrune-checkd: " << zones.size() << " zone(s), " << server.ZoneNames()
      << " delegated names, ready in " << ms << " ms" << std::endl;
  return true;
}

bool SetUpCheckServer(const CheckdOptions& options, CheckServer& server, std::ostream& log,
                      std::string* error) {
  for (const std::string& path : options.registries) {
    const auto begin = std::chrono::steady_clock::now();
    if (!server.LoadRegistry(path, error)) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    log << "kestrune-checkd: loaded " << path << " in " << ms << " ms" << std::endl;
  }
  if (!options.reserved.empty() && !server.LoadReserved(options.reserved, error)) return false;
  if (!options.zones.empty() && !LoadCheckdZones(options.zones, server, log, error)) return false;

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
  }
  return true;
}

int CheckdMain(int argc, char** argv) {
  const CheckdCommand command =
      ParseCheckdCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (command.action) {
    case CheckdCommand::Action::kHelp:
      std::cout << kUsage << RemoteUsage();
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

  CheckServer server(options.server);
  std::string error;
  if (!SetUpCheckServer(options, server, std::cerr, &error)) {
    std::cerr << "kestrune-checkd: " << error << "\n";
    return 1;
  }
  std::cerr << "kestrune-checkd: " << DescribeMode(options) << std::endl;

  // The serving threads inherit this mask, so SIGINT, SIGTERM and SIGHUP
  // reach only the sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  ::signal(SIGPIPE, SIG_IGN);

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

  for (;;) {
    int signal = 0;
    if (sigwait(&stopSignals, &signal) != 0) continue;
    if (signal != SIGHUP) break;
    // Reload while serving: the old zones answer until the new ones are in
    // place; a zone that fails to load leaves the old set as it was.
    if (!options.zones.empty() && !LoadCheckdZones(options.zones, server, std::cerr, &error)) {
      std::cerr << "kestrune-checkd: " << error << "\n";
    }
  }
  server.Stop();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace kestrune
