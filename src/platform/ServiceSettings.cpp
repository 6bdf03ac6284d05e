// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ServiceSettings.h"

#include <cstdlib>
#include <fstream>

#include "platform/CoreMessages.h"

namespace kestrune {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Records the first invalid address and where it came from.
void CheckHost(ServiceSettings& settings, const std::string& value, const std::string& source) {
  if (!settings.problem.empty()) return;
  const std::string problem = ServiceHostProblem(value);
  if (problem.empty()) return;
  settings.problem = source + ": " + value + ": " + problem;
  settings.problemSource = source;
  settings.problemValue = value;
}

// A time limit in milliseconds: a positive decimal number of at most a day.
// Anything else leaves the limit as it was.
void ReadMilliseconds(const std::string& value, long long& limit) {
  constexpr long long kLongest = 24LL * 60 * 60 * 1000;
  if (value.empty() || value.size() > 9) return;
  long long ms = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return;
    ms = ms * 10 + (c - '0');
  }
  if (ms > 0 && ms <= kLongest) limit = ms;
}

}  // namespace

std::string ServiceHostProblem(std::string_view hostPort) {
  return ServiceHostProblem(hostPort, Language::English);
}

std::string ServiceHostProblem(std::string_view hostPort, Language language) {
  std::string_view name = hostPort;
  std::string_view port;
  bool hasPort = false;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return Text(language, CoreMessage::HostMissingBracket);
    name = hostPort.substr(1, close - 1);
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Text(language, CoreMessage::HostTextAfterBracket);
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (const std::size_t colon = hostPort.find(':');
             colon != std::string_view::npos &&
             hostPort.find(':', colon + 1) == std::string_view::npos) {
    name = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
    hasPort = true;
  }
  if (name.empty()) return Text(language, CoreMessage::HostWithoutName);
  if (!hasPort) return {};
  if (port.empty()) return Text(language, CoreMessage::PortEmpty);
  if (port.find_first_not_of("0123456789") != std::string_view::npos) {
    return Text(language, CoreMessage::PortNotANumber, port);
  }
  // Leading zeros are fine; the value is read without overflow.
  const std::size_t digits = port.find_first_not_of('0');
  if (digits == std::string_view::npos || port.size() - digits > 5 ||
      std::stoi(std::string(port.substr(digits))) > 65535) {
    return Text(language, CoreMessage::PortOutOfRange, port);
  }
  return {};
}

std::string SettingsProblem(const ServiceSettings& settings, Language language) {
  if (settings.problem.empty()) return {};
  return settings.problemSource + ": " + settings.problemValue + ": " +
         ServiceHostProblem(settings.problemValue, language);
}

std::string SettingsFilePath(const EnvLookup& env) {
  const char* xdg = env("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = env("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/kestrune/kestrune.conf";
}

ServiceSettings LoadServiceSettings(const EnvLookup& env) {
  ServiceSettings settings;
  std::string webFromFile;
  bool webSet = false;
  const std::string path = SettingsFilePath(env);
  settings.file = path;
  std::ifstream file(path);
  std::string line;
  std::string section;
  while (file && std::getline(file, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (section != "General" || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "checkServiceHost" && !value.empty()) settings.checkServiceHost = value;
    if (key == "connectTimeoutMs") ReadMilliseconds(value, settings.connectTimeoutMs);
    if (key == "exchangeTimeoutMs") ReadMilliseconds(value, settings.exchangeTimeoutMs);
    if (key == "webPanelHost" && !value.empty()) {
      webFromFile = value;
      webSet = true;
    }
  }
  std::string checkSource = path + ": checkServiceHost";
  std::string webSource = path + ": webPanelHost";
  if (const char* v = env("KESTRUNE_CHECK_HOST"); v && *v) {
    settings.checkServiceHost = v;
    checkSource = "KESTRUNE_CHECK_HOST";
  }
  settings.webPanelHost = webSet ? webFromFile : settings.checkServiceHost;
  if (!webSet) webSource = checkSource;
  if (const char* v = env("KESTRUNE_WEB_HOST"); v && *v) {
    settings.webPanelHost = v;
    webSource = "KESTRUNE_WEB_HOST";
  }
  CheckHost(settings, settings.checkServiceHost, checkSource);
  CheckHost(settings, settings.webPanelHost, webSource);
  return settings;
}

ServiceSettings LoadServiceSettings() {
  return LoadServiceSettings([](const char* name) { return std::getenv(name); });
}

}  // namespace kestrune
