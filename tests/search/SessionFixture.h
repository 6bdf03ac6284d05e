// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search session tests' fixture: a session over a fake window whose
// sequential-letters job runs the test's own worker.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "search/JobController.h"
#include "search/ResultLists.h"
#include "search/SearchSession.h"
#include "support/FakeWindow.h"

namespace kestrune {

// A session whose sequential-letters job is a controller over `count`
// candidates with the test's worker.
class SessionTest : public ::testing::Test {
 protected:
  void UseController(std::optional<std::int64_t> count, WorkerEntry worker) {
    m_jobs.sequential[0] = [count, worker](const RunPtr& run) {
      RunJobController(run, count, worker);
    };
  }
  SearchSession& Session() {
    if (!m_session) {
      m_session =
          std::make_unique<SearchSession>(window, lists, CheckServiceConfig{}, m_jobs, m_launcher);
    }
    return *m_session;
  }
  void TearDown() override {
    if (m_session) {
      EXPECT_TRUE(m_session->WaitIdle(std::chrono::seconds(30)));
    }
  }

  test::FakeWindow window;
  ResultLists lists;
  JobTable m_jobs;
  ThreadLauncher m_launcher = LaunchDetachedThread;
  std::unique_ptr<SearchSession> m_session;
};

}  // namespace kestrune
