#include "platform/ServiceSettings.h"

#include <cstdlib>
#include <fstream>

namespace kestrune {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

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
  std::ifstream file(SettingsFilePath(env));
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
    if (key == "webPanelHost" && !value.empty()) {
      webFromFile = value;
      webSet = true;
    }
  }
  if (const char* v = env("KESTRUNE_CHECK_HOST"); v && *v) settings.checkServiceHost = v;
  settings.webPanelHost = webSet ? webFromFile : settings.checkServiceHost;
  if (const char* v = env("KESTRUNE_WEB_HOST"); v && *v) settings.webPanelHost = v;
  return settings;
}

ServiceSettings LoadServiceSettings() {
  return LoadServiceSettings([](const char* name) { return std::getenv(name); });
}

}  // namespace kestrune
