// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ServiceSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "platform/CoreMessages.h"

namespace kestrune {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

constexpr long long kLongestTimeLimitMs = 24LL * 60 * 60 * 1000;

// Records an invalid address and where it came from; the first one is also
// the settings' `problem`. The web panel's address that follows the check
// service's is the same fault, recorded once.
void CheckHost(ServiceSettings& settings, SettingKey key, const std::string& value,
               const std::string& source) {
  const std::string problem = ServiceHostProblem(value);
  if (problem.empty()) return;
  for (const SettingFault& fault : settings.faults) {
    if (fault.source == source) return;
  }
  settings.faults.push_back({key, source, value});
  if (!settings.problem.empty()) return;
  settings.problem = source + ": " + value + ": " + problem;
  settings.problemSource = source;
  settings.problemValue = value;
}

// A time limit in milliseconds: a positive decimal number of at most a day.
// Anything else is a fault, and the limit keeps its default; an empty value
// leaves it alone.
void ReadMilliseconds(ServiceSettings& settings, SettingKey key, const std::string& path,
                      const char* name, const std::string& value, long long& limit) {
  if (value.empty()) return;
  long long ms = 0;
  bool valid = value.size() <= 9;
  for (const char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) ms = ms * 10 + (c - '0');
  }
  if (valid && ms > 0 && ms <= kLongestTimeLimitMs) {
    limit = ms;
    return;
  }
  settings.faults.push_back({key, path + ": " + name, value});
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

std::string SettingFaultText(const SettingFault& fault, Language language) {
  if (fault.key == SettingKey::File) {
    return fault.source + ": " +
           (fault.value == "size"
                ? Text(language, CoreMessage::SettingsFileTooLarge, kMaxSettingsFileBytes >> 20)
                : Text(language, CoreMessage::SettingsFileNotRegular));
  }
  const bool host =
      fault.key == SettingKey::CheckServiceHost || fault.key == SettingKey::WebPanelHost;
  return fault.source + ": " + fault.value + ": " +
         (host ? ServiceHostProblem(fault.value, language)
               : Text(language, CoreMessage::NotMilliseconds, kLongestTimeLimitMs));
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

namespace {

// The settings file's text: none when there is no file. A path that is not a
// regular file (a FIFO, a device, a folder) or is larger than
// kMaxSettingsFileBytes is not read: *fault says why ("kind" or "size").
// Opened without blocking, so that a FIFO nobody writes cannot hold the
// program.
std::string SettingsText(const std::string& path, std::string* fault) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *fault = "kind";
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
    *fault = "size";
  } else {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      // A file that grows while it is read is held to the same bound.
      if (text.size() > kMaxSettingsFileBytes) {
        *fault = "size";
        text.clear();
        break;
      }
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

ServiceSettings LoadServiceSettings(const EnvLookup& env) {
  ServiceSettings settings;
  std::string webFromFile;
  bool webSet = false;
  const std::string path = SettingsFilePath(env);
  settings.file = path;
  std::string fault;
  std::istringstream file(SettingsText(path, &fault));
  if (!fault.empty()) settings.faults.push_back({SettingKey::File, path, fault});
  std::string line;
  std::string section;
  // The time limits' last values; read once the whole file is.
  std::string connectValue, exchangeValue;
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
    if (key == "connectTimeoutMs" && !value.empty()) connectValue = value;
    if (key == "exchangeTimeoutMs" && !value.empty()) exchangeValue = value;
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
  CheckHost(settings, SettingKey::CheckServiceHost, settings.checkServiceHost, checkSource);
  CheckHost(settings, SettingKey::WebPanelHost, settings.webPanelHost, webSource);
  ReadMilliseconds(settings, SettingKey::ConnectTimeout, path, "connectTimeoutMs", connectValue,
                   settings.connectTimeoutMs);
  ReadMilliseconds(settings, SettingKey::ExchangeTimeout, path, "exchangeTimeoutMs", exchangeValue,
                   settings.exchangeTimeoutMs);
  return settings;
}

std::vector<std::pair<std::string, std::string>> SettingsSection(const std::string& path,
                                                                 std::string_view section) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string fault;  // LoadServiceSettings reports it
  std::istringstream file(SettingsText(path, &fault));
  std::string line;
  bool inSection = false;
  while (file && std::getline(file, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = Trim(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    const auto eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    entries.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return entries;
}

ServiceSettings LoadServiceSettings() {
  return LoadServiceSettings([](const char* name) { return std::getenv(name); });
}

}  // namespace kestrune
