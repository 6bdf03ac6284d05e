// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/DemoService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "generators/Jobs.h"

namespace kestrune::test {

// Runs a CheckServer in-process on a loopback port with the demo registry loaded, and drives a
// SearchSession against a given host. DemoService::HostPort gives the address a test can hand to
// SearchHarness, which builds the session around its own window and lists. RunToEnd starts the
// session and waits for it, after which Rows copies the results out of lists. Failures are
// reported as gtest failures, not returned.
std::string DemoRegistryPath() {
  return std::string(KESTRUNE_SOURCE_DIR) + "/data/demo-registry.txt";
}

const std::set<std::string>& DemoRegisteredNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> result;
    std::ifstream file(DemoRegistryPath());
    std::string line;
    while (std::getline(file, line)) {
      // Without a '#', find returns npos and substr keeps the whole line. "Abc.com # x" becomes
      // "Abc.com " here and "abc.com" after the next two steps.
      line = line.substr(0, line.find('#'));
      line.erase(std::remove_if(line.begin(), line.end(),
                                [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                 line.end());
      std::transform(line.begin(), line.end(), line.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      });
      if (!line.empty()) result.insert(line);
    }
    return result;
  }();
  return names;
}

DemoService::DemoService(CheckServerOptions options) {
  // Replaces any listen address in the caller's options. Port 0 lets the system choose a free
  // port, which HostPort asks the server for.
  options.listen = "127.0.0.1:0";
  m_server = std::make_unique<CheckServer>(options);
  std::string error;
  EXPECT_TRUE(m_server->LoadRegistry(DemoRegistryPath(), &error)) << error;
  EXPECT_TRUE(m_server->Start(&error)) << error;
}

std::string DemoService::HostPort() const {
  return "127.0.0.1:" + std::to_string(m_server->Port());
}

SearchHarness::SearchHarness(const std::string& host, std::chrono::milliseconds receiveTimeout) {
  CheckServiceConfig config;
  config.host = host;
  config.exchange.receiveTimeout = receiveTimeout;
  session = std::make_unique<SearchSession>(window, lists, config, DefaultJobTable());
}

SearchHarness::SearchHarness(const CheckServiceConfig& config) {
  session = std::make_unique<SearchSession>(window, lists, config, DefaultJobTable());
}

// The wait comes before any member is destroyed, because the session was built on window and
// lists.
SearchHarness::~SearchHarness() {
  EXPECT_TRUE(session->WaitIdle(std::chrono::seconds(60)));
}

void SearchHarness::RunToEnd() {
  session->Start();
  // ASSERT_TRUE returns from this function only; the calling test goes on after a timeout.
  ASSERT_TRUE(session->WaitIdle(std::chrono::seconds(60)));
}

std::vector<ResultRow> SearchHarness::Rows(ListId list) const {
  std::vector<ResultRow> rows;
  lists.Read(list, 0, lists.Count(list), rows);
  return rows;
}

}  // namespace kestrune::test
