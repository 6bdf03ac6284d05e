#pragma once

// Where the check service and the web panel's page live.
//
// Read from $XDG_CONFIG_HOME/kestrune/kestrune.conf (default
// ~/.config/kestrune/kestrune.conf), an INI file with the keys
// checkServiceHost and webPanelHost under [General]; the environment
// variables KESTRUNE_CHECK_HOST and KESTRUNE_WEB_HOST override the file.
// No file is needed: the defaults point at kestrune-checkd on this machine.

#include <functional>
#include <string>

namespace kestrune {

inline constexpr const char* kDefaultCheckServiceHost = "127.0.0.1:8210";

struct ServiceSettings {
  std::string checkServiceHost = kDefaultCheckServiceHost;
  // Empty in the file means "the same as checkServiceHost".
  std::string webPanelHost = kDefaultCheckServiceHost;
  // Bounds of one check, in milliseconds: connecting to one address, and one
  // whole exchange attempt.
  long long connectTimeoutMs = 10000;
  long long exchangeTimeoutMs = 60000;
};

// Environment lookup, replaceable in tests. Returns nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// The path of the settings file for the given environment.
std::string SettingsFilePath(const EnvLookup& env);

// Loads the settings: defaults, then the file (if any), then the environment.
ServiceSettings LoadServiceSettings(const EnvLookup& env);
ServiceSettings LoadServiceSettings();

}  // namespace kestrune
