#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "checkd/CheckServer.h"
#include "checkd/CheckdInternal.h"
#include "checkd/sources/RemoteSetup.h"

namespace kestrune {
namespace {

constexpr const char* kUsage =
    "usage: kestrune-checkd [--listen ADDR:PORT] [--registry FILE]... [--zone FILE]...\n"
    "                       [--reserved FILE] [--rdap] [--whois] [remote options]\n"
    "                       [--latency-ms N] [--chunked] [--help] [--version]\n"
    "\n"
    "Answers GET /cgi-bin/check.cgi?area_domain=NAME with \"<original>CODE : NAME ...\":\n"
    "  210 free (in registry mode: absent from the registry files)\n"
    "  211 registered (in a registry file, delegated in a zone) or reserved\n"
    "  212 unknown for now, ask again after Retry-After seconds\n"
    "  213 not a valid domain name (the text says which rule it breaks)\n"
    "  214 no source can settle it (a zone proves registration, never freedom)\n"
    "GET /ad/reg.php shows the service's status, GET /status.json its figures.\n"
    "Registry mode: with registry files and nothing else, every valid name absent from\n"
    "them is free (the demo and the tests).\n"
    "\n"
    "  --listen ADDR:PORT  address to listen on (default 127.0.0.1:8210; [::1]:PORT for\n"
    "                      IPv6; port 0 picks a free port)\n"
    "  --registry FILE     registered names, one per line, '#' starts a comment;\n"
    "                      may be given more than once\n"
    "  --zone FILE         a TLD zone file as registries publish it (plain or .gz); the\n"
    "                      owners of NS records one label below the TLD are registered.\n"
    "                      Its index is saved beside it as FILE.kestrune-index (or in\n"
    "                      $XDG_CACHE_HOME/kestrune) and read back on the next start;\n"
    "                      SIGHUP reloads every zone. May be given more than once\n"
    "  --reserved FILE     names (\"nic.example.cn\") and labels (\"registry\", under every\n"
    "                      TLD) that are never free, besides the built-in special-use names\n"
    "  --latency-ms N      answer each query after N milliseconds\n"
    "  --chunked           send replies with chunked transfer coding\n"
    "  --help              show this text\n"
    "  --version           show the version and the date of the RDAP bootstrap data\n"
    "Remote sources (nothing is sent anywhere without --rdap or --whois):\n";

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

}  // namespace

int CheckdMain(int argc, char** argv) {
  CheckServerOptions options;
  std::vector<std::string> registries;
  std::vector<std::string> zones;
  std::string reserved;
  RemoteSettings remote;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    bool remoteTakesValue = false;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << RemoteUsage();
      return 0;
    } else if (arg == "--version") {
      std::cout << "kestrune-checkd 1.0.0\n" << RemoteVersionLine() << "\n";
      return 0;
    } else if (IsRemoteOption(arg, &remoteTakesValue)) {
      if (remoteTakesValue ? !takeValue() : hasInlineValue) {
        return UsageError(arg + (remoteTakesValue ? " needs a value" : " takes no value"));
      }
      std::string error;
      if (!ApplyRemoteOption(arg, value, remote, &error)) return UsageError(error);
    } else if (arg == "--chunked" && !hasInlineValue) {
      options.chunked = true;
    } else if (arg == "--listen") {
      if (!takeValue()) return UsageError("--listen needs ADDR:PORT");
      std::string error;
      if (!ValidListenAddress(value, &error)) return UsageError(error);
      options.listen = value;
    } else if (arg == "--registry") {
      if (!takeValue() || value.empty()) return UsageError("--registry needs a file");
      registries.push_back(value);
    } else if (arg == "--zone") {
      if (!takeValue() || value.empty()) return UsageError("--zone needs a file");
      zones.push_back(value);
    } else if (arg == "--reserved") {
      if (!takeValue() || value.empty()) return UsageError("--reserved needs a file");
      reserved = value;
    } else if (arg == "--latency-ms") {
      if (!takeValue() || !ParseMs(value, options.latencyMs)) {
        return UsageError("--latency-ms needs a number of milliseconds (0 to 9999999)");
      }
    } else {
      return UsageError("unknown argument \"" + std::string(argv[i]) + "\"");
    }
  }

  CheckServer server(options);
  for (const std::string& path : registries) {
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    if (!server.LoadRegistry(path, &error)) {
      std::cerr << "kestrune-checkd: " << error << "\n";
      return 1;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    std::cerr << "kestrune-checkd: loaded " << path << " in " << ms << " ms\n";
  }

  if (!reserved.empty()) {
    std::string error;
    if (!server.LoadReserved(reserved, &error)) {
      std::cerr << "kestrune-checkd: " << error << "\n";
      return 1;
    }
  }
  auto loadZones = [&server, &zones]() {
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    if (!server.LoadZones(zones, &error)) {
      std::cerr << "kestrune-checkd: " << error << "\n";
      return false;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    std::cerr << "kestrune-checkd: " << zones.size() << " zone(s), " << server.ZoneNames()
              << " delegated names, ready in " << ms << " ms\n";
    return true;
  };
  if (!zones.empty() && !loadZones()) return 1;

  // The remote chain outlives the server's use of it: the server holds a
  // share that keeps the whole chain alive.
  if (remote.Enabled()) {
    RemoteHooks hooks;
    hooks.knownRegistered = [&server](std::string_view tld) { return server.KnownRegistered(tld); };
    hooks.report = [](const std::string& message) {
      std::cerr << "kestrune-checkd: " << message << std::endl;
    };
    std::string error;
    std::shared_ptr<RemoteChain> chain = RemoteChain::Build(remote, hooks, &error);
    if (!chain) {
      std::cerr << "kestrune-checkd: " << error << "\n";
      return 1;
    }
    server.SetRemoteSource(std::shared_ptr<RemoteSource>(chain, &chain->Source()));
    std::cerr << "kestrune-checkd: asking " << (remote.rdap ? "RDAP" : "")
              << (remote.rdap && remote.whois ? " and " : "") << (remote.whois ? "WHOIS" : "")
              << " servers about names no local source settles\n";
  }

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

  std::string error;
  if (!server.Start(&error)) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::cerr << "kestrune-checkd: " << error << "\n";
    return 1;
  }
  std::printf("kestrune-checkd listening on %s with %zu names\n", server.ListenAddress().c_str(),
              server.RegistrySize());
  std::fflush(stdout);

  for (;;) {
    int signal = 0;
    if (sigwait(&stopSignals, &signal) != 0) continue;
    if (signal != SIGHUP) break;
    // Reload while serving: the old zones answer until the new ones are in
    // place; a zone that fails to load leaves the old set as it was.
    if (!zones.empty()) loadZones();
  }
  server.Stop();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace kestrune
