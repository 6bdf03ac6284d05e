// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the check service and the web panel's page live.
//
// Read from $XDG_CONFIG_HOME/kestrune/kestrune.conf (default
// ~/.config/kestrune/kestrune.conf), an INI file with the keys
// checkServiceHost, webPanelHost, connectTimeoutMs and exchangeTimeoutMs under
// [General]; the environment variables KESTRUNE_CHECK_HOST and
// KESTRUNE_WEB_HOST override the file. A value that cannot be used (an
// address that is not a valid "host[:port]", a time limit that is not a whole
// number of milliseconds from 1 to a day) is recorded as a fault; the setting
// keeps its default time limit, or the address as found, which must not be
// used. An empty value leaves the setting as if it were not given.
// No file is needed: the defaults point at kestrune-checkd on this machine.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Environment.h"
#include "platform/Language.h"

namespace kestrune {

inline constexpr const char* kDefaultCheckServiceHost = "127.0.0.1:8210";

// The settings a value can be wrong in.
// File: the settings file itself cannot be used (not a regular file, too
// large, unreadable); its value is why, in English.
enum class SettingKey { CheckServiceHost, WebPanelHost, ConnectTimeout, ExchangeTimeout, File };

// The most a settings file may hold: far more than any real one, and a
// bound on what a mistake (a link to /dev/zero) can cost.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// A value that cannot be used: which setting, where it came from ("FILE: KEY"
// or the variable's name) and the value as found.
struct SettingFault {
  SettingKey key = SettingKey::CheckServiceHost;
  std::string source;
  std::string value;
};

struct ServiceSettings {
  std::string checkServiceHost = kDefaultCheckServiceHost;
  // Empty in the file means "the same as checkServiceHost".
  std::string webPanelHost = kDefaultCheckServiceHost;
  // Bounds of one check, in milliseconds: connecting to one address, and one
  // whole exchange attempt.
  long long connectTimeoutMs = 10000;
  long long exchangeTimeoutMs = 60000;
  // The first address setting that is not a valid "host[:port]", naming
  // where it came from (the file or the environment variable); empty when
  // all are valid. The value itself is kept as found, so that a caller can
  // show it, but it must not be used. In English; SettingsProblem gives it in
  // either language.
  std::string problem;
  // The parts of the problem: where the value came from ("FILE: KEY" or the
  // variable's name) and the value.
  std::string problemSource;
  std::string problemValue;
  // The settings file these were read from (whether or not it exists).
  std::string file;
  // Every value that cannot be used, in the order they were found; the
  // first address among them is also `problem` above.
  std::vector<SettingFault> faults;
};

// "SOURCE: VALUE: why it cannot be used", in the given language.
std::string SettingFaultText(const SettingFault& fault, Language language);

// The settings' problem in the given language ("" when there is none).
std::string SettingsProblem(const ServiceSettings& settings, Language language);

// Why an address as the settings and --host give it ("host", "host:port",
// "[v6]", "[v6]:port" or a bare IPv6 address) cannot be used, e.g. "port
// 99999 is outside 1-65535"; empty when it is valid. A port is a decimal
// number from 1 to 65535. In English, or in the given language.
std::string ServiceHostProblem(std::string_view hostPort);
std::string ServiceHostProblem(std::string_view hostPort, Language language);

// The path of the settings file for the given environment.
std::string SettingsFilePath(const EnvLookup& env);

// Loads the settings: defaults, then the file (if any), then the environment.
ServiceSettings LoadServiceSettings(const EnvLookup& env);
ServiceSettings LoadServiceSettings();

// The keys and values of one [section] of the settings file at path, in file
// order (a key given twice is there twice), read as the file's [General] is:
// blanks around both trimmed, ";" and "#" lines skipped. Empty when the file
// or the section does not exist.
std::vector<std::pair<std::string, std::string>> SettingsSection(const std::string& path,
                                                                 std::string_view section);

}  // namespace kestrune
