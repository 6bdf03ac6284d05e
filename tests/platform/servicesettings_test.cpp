// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ServiceSettings.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A temporary XDG_CONFIG_HOME and a fake environment around it.
class ServiceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { m_env["XDG_CONFIG_HOME"] = m_dir.string(); }

  void WriteConfig(const std::string& text) {
    fs::create_directories(m_dir / "kestrune");
    std::ofstream(m_dir / "kestrune" / "kestrune.conf") << text;
  }

  EnvLookup Env() {
    return [this](const char* name) -> const char* {
      const auto it = m_env.find(name);
      return it == m_env.end() ? nullptr : it->second.c_str();
    };
  }

  test::TempDir m_tmp{"kestrune-settings"};
  const fs::path m_dir = m_tmp.Path();
  std::map<std::string, std::string> m_env;
};

TEST_F(ServiceSettingsTest, FilePathFollowsXdgOrHome) {
  EXPECT_EQ(SettingsFilePath(Env()), m_dir.string() + "/kestrune/kestrune.conf");
  m_env = {{"HOME", "/home/someone"}};
  EXPECT_EQ(SettingsFilePath(Env()), "/home/someone/.config/kestrune/kestrune.conf");
  m_env = {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}};
  EXPECT_EQ(SettingsFilePath(Env()), "/h/.config/kestrune/kestrune.conf");
}

// A settings file that is no regular file (a link to a device, a FIFO
// nobody writes, a folder) or is larger than 1 MiB is not read: it is a
// fault naming the file, and the defaults stand. Nothing blocks or fills the
// memory.
TEST_F(ServiceSettingsTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  const fs::path file = m_dir / "kestrune" / "kestrune.conf";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* english;  // empty: read
  } cases[] = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
       "not a regular file; not read"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file; not read"},
      {"a folder", [&] { fs::create_directory(file); }, "not a regular file; not read"},
      {"2 MiB", [&] { std::ofstream(file) << "[General]\n"
                                          << std::string(2 << 20, '#'); },
       "larger than 1 MiB; not read"},
      {"a small file", [&] { std::ofstream(file) << "[General]\ncheckServiceHost=h:1\n"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(m_dir / "kestrune");
    fs::remove_all(file);
    c.make();
    const ServiceSettings settings = LoadServiceSettings(Env());
    if (*c.english == '\0') {
      EXPECT_TRUE(settings.faults.empty());
      EXPECT_EQ(settings.checkServiceHost, "h:1");
      continue;
    }
    ASSERT_EQ(settings.faults.size(), 1u);
    EXPECT_EQ(settings.faults[0].key, SettingKey::File);
    EXPECT_EQ(SettingFaultText(settings.faults[0], Language::English),
              file.string() + ": " + c.english);
    EXPECT_EQ(settings.checkServiceHost, "127.0.0.1:8210");
    EXPECT_TRUE(SettingsSection(file.string(), "types").empty());
  }
}

TEST_F(ServiceSettingsTest, DefaultsWithoutAFile) {
  const ServiceSettings settings = LoadServiceSettings(Env());
  EXPECT_EQ(settings.checkServiceHost, "127.0.0.1:8210");
  EXPECT_EQ(settings.webPanelHost, "127.0.0.1:8210");
  EXPECT_EQ(settings.connectTimeoutMs, 10000);
  EXPECT_EQ(settings.exchangeTimeoutMs, 60000);
}

TEST_F(ServiceSettingsTest, TimeLimitsFromTheFileOrTheirDefaults) {
  const struct {
    const char* lines;
    long long connect;
    long long exchange;
    std::vector<std::string> faults;  // the values found wrong, in order
  } cases[] = {
      {"connectTimeoutMs=2500\nexchangeTimeoutMs = 15000\n", 2500, 15000, {}},
      {"connectTimeoutMs=1\nexchangeTimeoutMs=86400000\n", 1, 86400000, {}},
      // Not a positive number of milliseconds up to a day: a fault, and the
      // default stays; an empty value is no value.
      {"connectTimeoutMs=0\nexchangeTimeoutMs=-5\n", 10000, 60000, {"0", "-5"}},
      {"connectTimeoutMs=10s\nexchangeTimeoutMs=\n", 10000, 60000, {"10s"}},
      {"connectTimeoutMs=86400001\nexchangeTimeoutMs=99999999999999999999\n",
       10000,
       60000,
       {"86400001", "99999999999999999999"}},
      {"connectTimeoutMs=+3\nexchangeTimeoutMs=1e3\n", 10000, 60000, {"+3", "1e3"}},
      // The last value given counts.
      {"connectTimeoutMs=abc\nconnectTimeoutMs=20\n", 20, 60000, {}},
  };
  for (const auto& c : cases) {
    WriteConfig(std::string("[General]\n") + c.lines + "[Other]\nconnectTimeoutMs=7\n");
    const ServiceSettings settings = LoadServiceSettings(Env());
    EXPECT_EQ(settings.connectTimeoutMs, c.connect) << c.lines;
    EXPECT_EQ(settings.exchangeTimeoutMs, c.exchange) << c.lines;
    std::vector<std::string> faults;
    for (const SettingFault& fault : settings.faults) faults.push_back(fault.value);
    EXPECT_EQ(faults, c.faults) << c.lines;
  }
  // Each fault names the file, the key and the value, in either language.
  WriteConfig("[General]\nexchangeTimeoutMs=abc\n");
  const ServiceSettings settings = LoadServiceSettings(Env());
  ASSERT_EQ(settings.faults.size(), 1u);
  EXPECT_EQ(settings.faults[0].key, SettingKey::ExchangeTimeout);
  const std::string file = (m_dir / "kestrune" / "kestrune.conf").string();
  EXPECT_EQ(
      SettingFaultText(settings.faults[0], Language::English),
      file + ": exchangeTimeoutMs: abc: not a whole number of milliseconds from 1 to 86400000");
  EXPECT_EQ(SettingFaultText(settings.faults[0], Language::Chinese),
            file + ": exchangeTimeoutMs: abc: 不是 1 到 86400000 之间的整毫秒数");
}

TEST_F(ServiceSettingsTest, FileValuesAndEnvironmentOverrides) {
  const struct {
    const char* file;
    const char* checkEnv;
    const char* webEnv;
    const char* check;
    const char* web;
  } cases[] = {
      {"[General]\ncheckServiceHost = checks.test:8080\nwebPanelHost=web.test\n", nullptr, nullptr,
       "checks.test:8080", "web.test"},
      // The web panel follows the check service unless it is set itself.
      {"[General]\ncheckServiceHost=checks.test\n", nullptr, nullptr, "checks.test", "checks.test"},
      {"[General]\ncheckServiceHost=checks.test\nwebPanelHost=\n", nullptr, nullptr, "checks.test",
       "checks.test"},
      {"; note\n[Other]\ncheckServiceHost=elsewhere\n[General]\r\n# c\r\nwebPanelHost=w\r\n",
       nullptr, nullptr, "127.0.0.1:8210", "w"},
      {"[General]\ncheckServiceHost=file.test\nwebPanelHost=fileweb.test\n", "env.test:1", nullptr,
       "env.test:1", "fileweb.test"},
      {"[General]\ncheckServiceHost=file.test\n", "env.test:1", nullptr, "env.test:1",
       "env.test:1"},
      {"[General]\ncheckServiceHost=file.test\n", nullptr, "envweb.test", "file.test",
       "envweb.test"},
      {"", "env.test", "envweb.test", "env.test", "envweb.test"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.file);
    m_env.erase("KESTRUNE_CHECK_HOST");
    m_env.erase("KESTRUNE_WEB_HOST");
    if (c.checkEnv) m_env["KESTRUNE_CHECK_HOST"] = c.checkEnv;
    if (c.webEnv) m_env["KESTRUNE_WEB_HOST"] = c.webEnv;
    const ServiceSettings settings = LoadServiceSettings(Env());
    EXPECT_EQ(settings.checkServiceHost, c.check) << c.file;
    EXPECT_EQ(settings.webPanelHost, c.web) << c.file;
  }
}

TEST_F(ServiceSettingsTest, EmptyEnvironmentValuesDoNotOverride) {
  WriteConfig("[General]\ncheckServiceHost=file.test\n");
  m_env["KESTRUNE_CHECK_HOST"] = "";
  m_env["KESTRUNE_WEB_HOST"] = "";
  const ServiceSettings settings = LoadServiceSettings(Env());
  EXPECT_EQ(settings.checkServiceHost, "file.test");
  EXPECT_EQ(settings.webPanelHost, "file.test");
}

TEST(ServiceHostProblemTest, PortsOutsideTheRangeAreRefused) {
  const struct {
    const char* host;
    bool valid;
  } cases[] = {
      {"127.0.0.1:8210", true},
      {"checks.test", true},
      {"checks.test:1", true},
      {"checks.test:65535", true},
      {"checks.test:08210", true},
      {"[::1]:8210", true},
      {"[::1]", true},
      {"::1", true},
      {"checks.test:0", false},
      {"checks.test:65536", false},
      {"127.0.0.1:99999", false},
      {"h:18446744073709551617", false},
      {"checks.test:", false},
      {"checks.test:-1", false},
      {"checks.test:http", false},
      {":8210", false},
      {"", false},
      {"[::1]:70000", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[]:80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceHostProblem(c.host).empty(), c.valid) << c.host;
  }
  EXPECT_EQ(ServiceHostProblem("127.0.0.1:99999"), "port 99999 is outside 1-65535");
}

TEST_F(ServiceSettingsTest, AnInvalidAddressIsReportedWithItsSource) {
  WriteConfig("[General]\ncheckServiceHost=127.0.0.1:99999\n");
  ServiceSettings settings = LoadServiceSettings(Env());
  EXPECT_EQ(settings.problem, (m_dir / "kestrune" / "kestrune.conf").string() +
                                  ": checkServiceHost: 127.0.0.1:99999: port 99999 is outside "
                                  "1-65535");
  EXPECT_EQ(settings.checkServiceHost, "127.0.0.1:99999");
  // The same problem in either language, its source and value as they are.
  EXPECT_EQ(SettingsProblem(settings, Language::English), settings.problem);
  EXPECT_EQ(SettingsProblem(settings, Language::Chinese),
            (m_dir / "kestrune" / "kestrune.conf").string() +
                ": checkServiceHost: 127.0.0.1:99999: 端口 99999 超出 1-65535 的范围");

  // The environment replaces the file's value, and so its problem.
  m_env["KESTRUNE_CHECK_HOST"] = "127.0.0.1:8210";
  EXPECT_EQ(LoadServiceSettings(Env()).problem, "");
  m_env["KESTRUNE_WEB_HOST"] = "web.test:0";
  EXPECT_EQ(LoadServiceSettings(Env()).problem,
            "KESTRUNE_WEB_HOST: web.test:0: port 0 is outside 1-65535");

  m_env.erase("KESTRUNE_CHECK_HOST");
  m_env.erase("KESTRUNE_WEB_HOST");
  WriteConfig("[General]\nwebPanelHost=web.test:123456\n");
  EXPECT_NE(LoadServiceSettings(Env()).problem.find(": webPanelHost: web.test:123456: "),
            std::string::npos);
  WriteConfig("[General]\ncheckServiceHost=checks.test:8080\n");
  EXPECT_EQ(LoadServiceSettings(Env()).problem, "");

  // Every bad address is a fault of its own; the web panel's address that
  // follows the check service's is the same fault.
  WriteConfig("[General]\ncheckServiceHost=c.test:0\n");
  EXPECT_EQ(LoadServiceSettings(Env()).faults.size(), 1u);
  WriteConfig("[General]\ncheckServiceHost=c.test:0\nwebPanelHost=w.test:0\n");
  const ServiceSettings both = LoadServiceSettings(Env());
  ASSERT_EQ(both.faults.size(), 2u);
  EXPECT_EQ(both.faults[1].key, SettingKey::WebPanelHost);
  EXPECT_EQ(SettingFaultText(both.faults[1], Language::English),
            (m_dir / "kestrune" / "kestrune.conf").string() +
                ": webPanelHost: w.test:0: port 0 is outside 1-65535");
}

}  // namespace
}  // namespace kestrune
