// SPDX-License-Identifier: GPL-3.0-or-later
// Stop and resume in the command line, against our check service on
// loopback: a Ctrl-C at any moment (while names wait for a busy registry or
// for a service that went away) loses no name and prints none twice once the
// search is resumed from the printed figure or from --state; after Stop
// nothing more is asked; the summary counts exactly the rows printed; a
// name's domain types are asked side by side.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "checkd/server/CheckServer.h"
#include "checkd/sources/RemoteSetup.h"
#include "cli/CliApp.h"
#include "platform/Language.h"
#include "support/DemoService.h"
#include "support/FakeRdapServer.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using test::CliRun;
using namespace std::chrono_literals;
using test::FakeRdapServer;
using test::FakeReply;
using test::FakeRequest;
using ::testing::HasSubstr;

constexpr int kWords = 24;
const char* const kTypes = "com,net";

std::vector<std::string> Words() {
  std::vector<std::string> words;
  for (int i = 0; i < kWords; ++i) {
    words.push_back("kw" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  return words;
}

std::string WordList() {
  std::string text;
  for (const std::string& word : Words()) text += word + "\n";
  return text;
}

// Every name.type the search checks.
std::set<std::string> AllChecks() {
  std::set<std::string> all;
  for (const std::string& word : Words()) {
    all.insert(word + ".com");
    all.insert(word + ".net");
  }
  return all;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "name.type" of a TSV row.
std::string CheckOf(const std::string& row) {
  std::istringstream in(row);
  std::string list, name, type;
  std::getline(in, list, '\t');
  std::getline(in, name, '\t');
  std::getline(in, type, '\t');
  return name + "." + type;
}

// The figure after "--resume" in the last message, or -1.
std::int64_t PrintedResume(const std::string& err) {
  std::smatch match;
  if (!std::regex_search(err, match, std::regex("--resume ([0-9]+)"))) return -1;
  return std::stoll(match[1]);
}

// The summary's "checks N", or -1.
std::int64_t SummaryChecks(const std::string& err) {
  std::smatch match;
  if (!std::regex_search(err, match, std::regex("checks ([0-9]+), free"))) return -1;
  return std::stoll(match[1]);
}

std::int64_t StateResume(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("resume ", 0) == 0) return std::stoll(line.substr(7));
  }
  return -1;
}

bool IsCanaryName(const std::string& name) {
  return name.rfind("nic.", 0) == 0 || name.find('.') == 30;
}

// Our check service in real mode, asking one loopback RDAP registry for com
// and net that allows 10 queries a second: a name that would wait for its
// turn longer than a second is answered "busy" (212) and asked again later
// by the command line. Every third name is registered.
class PacedRegistry {
 public:
  PacedRegistry()
      : m_registry([](const FakeRequest& request) {
          const std::string name = request.Name();
          if (name.rfind("nic.", 0) == 0) return test::RdapDomain(name);
          if (IsCanaryName(name)) return test::RdapNotFound();
          const std::size_t digits = name.find_first_of("0123456789");
          const int word = digits == std::string::npos ? 0 : std::atoi(name.c_str() + digits);
          return word % 3 == 0 ? test::RdapDomain(name) : test::RdapNotFound();
        }) {
    const std::string servers = m_dir.File("rdap-servers.txt");
    std::ofstream(servers) << "com,net " << m_registry.BaseUrl() << " trust404=yes\n";
    RemoteSettings remote;
    remote.rdap = true;
    remote.rdapServerFiles.push_back(servers);
    remote.cache = "none";  // every name reaches the registry
    remote.maxWaitSeconds = 1;
    remote.rates[m_registry.HostKey()] = {10, 1};
    std::string error;
    m_chain = RemoteChain::Build(remote, {}, &error);
    EXPECT_TRUE(m_chain) << error;
    CheckServerOptions options;
    options.listen = "127.0.0.1:0";
    m_server = std::make_unique<CheckServer>(options);
    m_server->SetRemoteSource(std::shared_ptr<RemoteSource>(m_chain, &m_chain->Source()),
                              m_chain->Cache());
    EXPECT_TRUE(m_server->Start(&error)) << error;
  }
  std::string HostPort() const { return m_server->ListenAddress(); }

 private:
  test::TempDir m_dir;
  FakeRdapServer m_registry;
  std::shared_ptr<RemoteChain> m_chain;
  std::unique_ptr<CheckServer> m_server;
};

// A demo service on a port of its own choosing that can be taken away and
// brought back on the same port.
class VanishingService {
 public:
  VanishingService() { Bring("127.0.0.1:0"); }
  void TakeAway() { m_server.reset(); }
  void BringBack() { Bring(m_host); }
  const std::string& HostPort() const { return m_host; }

 private:
  void Bring(const std::string& listen) {
    CheckServerOptions options;
    options.listen = listen;
    options.latencyMs = 200;
    m_server = std::make_unique<CheckServer>(options);
    std::string error;
    ASSERT_TRUE(m_server->LoadRegistry(test::DemoRegistryPath(), &error)) << error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
    m_host = m_server->ListenAddress();
  }
  std::string m_host;
  std::unique_ptr<CheckServer> m_server;
};

class StopResumeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageLanguage(Language::English); }
  void TearDown() override { SetMessageLanguage(Language::Chinese); }
};

// Ctrl-C at a moment each seed picks, then a second run from the printed
// figure or from the state file: every name.type is printed exactly once
// across the two runs, the summary of the first counts exactly its rows, and
// the state file holds the printed figure.
TEST_F(StopResumeTest, AStopAtAnyMomentLosesNoNameAndRepeatsNone) {
  enum class Wait { BusyRegistry, ServiceGone };
  const struct {
    const char* name;
    Wait wait;
  } cases[] = {{"names waiting for a busy registry", Wait::BusyRegistry},
               {"names waiting for a service that went away", Wait::ServiceGone}};
  for (const auto& c : cases) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      std::unique_ptr<PacedRegistry> paced;
      std::unique_ptr<VanishingService> vanishing;
      std::string host;
      if (c.wait == Wait::BusyRegistry) {
        paced = std::make_unique<PacedRegistry>();
        host = paced->HostPort();
      } else {
        vanishing = std::make_unique<VanishingService>();
        host = vanishing->HostPort();
      }
      test::TempDir dir;
      const std::string state = dir.File("search.state");
      const std::vector<std::string> common = {"-m", "words", "--words", "-",  "-t",      kTypes,
                                               "-j", "12",    "--host",  host, "--state", state};

      CliRun first(common, WordList());
      if (c.wait == Wait::BusyRegistry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
        vanishing->TakeAway();
        // Unless the search was over first, its names now wait.
        first.WaitForErr("waiting for the check service");
      }
      first.Interrupt();
      const int firstExit = first.Join();
      const std::string err = first.Err();
      const std::vector<std::string> firstRows = Lines(first.Out());
      const std::int64_t resume = PrintedResume(err);
      // A search that ended before the Ctrl-C came needs no resume.
      if (firstExit == 0) {
        EXPECT_EQ(firstRows.size(), AllChecks().size());
        continue;
      }
      ASSERT_EQ(firstExit, 130) << err;
      EXPECT_THAT(err, HasSubstr("stopping: "));
      ASSERT_GE(resume, 0) << err;
      EXPECT_EQ(StateResume(state), resume);
      EXPECT_EQ(SummaryChecks(err), static_cast<std::int64_t>(firstRows.size())) << err;
      // Rows are printed whole candidates at a time, from the first on.
      EXPECT_EQ(static_cast<std::int64_t>(firstRows.size()), resume) << err;

      if (vanishing) vanishing->BringBack();
      // Odd seeds resume from the state file, even ones from the figure.
      std::vector<std::string> again = common;
      if (seed % 2 == 0) {
        again.erase(again.end() - 2, again.end());
        again.insert(again.end(), {"--resume", std::to_string(resume)});
      }
      CliRun second(again, WordList());
      EXPECT_EQ(second.Join(), 0) << second.Err();

      std::map<std::string, int> printed;
      for (const std::string& row : firstRows) ++printed[CheckOf(row)];
      for (const std::string& row : Lines(second.Out())) ++printed[CheckOf(row)];
      for (const std::string& check : AllChecks()) {
        EXPECT_EQ(printed[check], 1) << check;
      }
      EXPECT_EQ(printed.size(), AllChecks().size());
    }
  }
}

// A check service that answers every name "busy, ask again in 100 seconds",
// or (slow) answers each after a moment; it counts the queries.
struct CountingService {
  explicit CountingService(bool busy)
      : server([busy](test::ScriptedConnection& c) {
          c.ReadRequest();
          std::string body = "<original>212 : queue full</original>";
          std::string extra = "Retry-After: 100\r\n";
          if (!busy) {
            std::this_thread::sleep_for(300ms);
            body = "<original>210 : free</original>";
            extra.clear();
          }
          c.Send("HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
        }) {}
  test::ScriptedServer server;
};

// After Ctrl-C nothing more is asked: neither the names waiting for their
// turn nor the other types of a name being checked. The search ends at once
// and says how many checks were still on the wire.
TEST_F(StopResumeTest, AfterStopNothingMoreIsAsked) {
  const struct {
    const char* name;
    bool busy;
    std::vector<std::string> args;
    int asked;  // queries before the Ctrl-C
  } cases[] = {
      {"every worker in a busy wait",
       true,
       {"-m", "words", "--words", "-", "-t", "com", "-j", "4"},
       4},
      {"one type of three on the wire",
       false,
       {"-m", "single", "--name", "abc", "-t", "com,net,org", "-j", "1"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingService service(c.busy);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--host", service.server.HostPort()});
    CliRun run(args, WordList());
    // The service's status, asked once before the search, then the checks.
    ASSERT_TRUE(service.server.WaitForConnections(1 + c.asked));
    run.Interrupt();
    EXPECT_EQ(run.Join(), 130) << run.Err();
    // The exchange on the wire was let finish; its name's other types were
    // never asked, so the name has no row and is left for the resume.
    EXPECT_EQ(run.Out(), "");
    EXPECT_EQ(PrintedResume(run.Err()), 0) << run.Err();
    EXPECT_THAT(run.Err(), HasSubstr("checks still on the wire; Ctrl-C again to quit now"));
    service.server.Stop();
    EXPECT_EQ(service.server.ConnectionCount(), 1 + c.asked);
  }
}

// One name across six domain types goes to six workers at once.
TEST_F(StopResumeTest, ANamesTypesAreAskedSideBySide) {
  CheckServerOptions slow;
  slow.latencyMs = 300;
  test::DemoService service(slow);
  CliRun run({"-m", "single", "--name", "abc", "-t", "com,net,org,cn,io,dev", "-j", "6", "-q",
              "--host", service.HostPort()},
             "");
  EXPECT_EQ(run.Join(), 0) << run.Err();
  EXPECT_EQ(service.Server().GetStats().peakWaiting, 6u);
  // Printed in type order, whichever answer came first.
  std::vector<std::string> types;
  for (const std::string& row : Lines(run.Out())) {
    const std::string check = CheckOf(row);
    types.push_back(check.substr(check.find('.') + 1));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"com", "net", "org", "cn", "io", "dev"}));
}

}  // namespace
}  // namespace kestrune
