// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-checkd in-process on 127.0.0.1 with the demo registry, and a
// search wired to it through a recording window: the setting of the
// end-to-end tests.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checkd/server/CheckServer.h"
#include "search/SearchSession.h"
#include "support/FakeWindow.h"

namespace kestrune::test {

std::string DemoRegistryPath();
// The demo registry's names, lower-cased.
const std::set<std::string>& DemoRegisteredNames();

class DemoService {
 public:
  explicit DemoService(CheckServerOptions options = {});
  std::string HostPort() const;
  CheckServer& Server() { return *m_server; }

 private:
  std::unique_ptr<CheckServer> m_server;
};

struct SearchHarness {
  explicit SearchHarness(const std::string& host,
                         std::chrono::milliseconds receiveTimeout = std::chrono::seconds(30));
  explicit SearchHarness(const CheckServiceConfig& config);
  ~SearchHarness();  // waits for every thread of the session

  // Start, then wait for every job and worker thread to end.
  void RunToEnd();
  std::vector<ResultRow> Rows(ListId list) const;

  FakeWindow window;
  ResultLists lists;
  std::unique_ptr<SearchSession> session;
};

}  // namespace kestrune::test
