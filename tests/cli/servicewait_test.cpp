// SPDX-License-Identifier: GPL-3.0-or-later
// The command line while its check service cannot be reached: it says once on
// stderr what it waits for and once that the service answers again, each in
// the locale's language; a service started late serves the whole search; a
// Ctrl-C during the wait stops at once with every name left for --resume;
// only a spent budget turns a name into an unknown row.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "checkd/server/CheckServer.h"
#include "cli/CliApp.h"
#include "platform/Language.h"
#include "support/DemoService.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using test::CliRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A port of 127.0.0.1 where nothing listens (until a test starts a service).
int FreePort() {
  const ResolvedAddress address = test::RefusedAddress();
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address.address)->sin_port);
}

struct Texts {
  Language language;
  const char* waiting;  // {host} stands for the service's address
  const char* answers;
};

const Texts kTexts[] = {
    {Language::English,
     "kestrune-cli: waiting for the check service at {host}: connection refused — is "
     "kestrune-checkd running?\n",
     "kestrune-cli: the check service at {host} answers again\n"},
    {Language::Chinese,
     "kestrune-cli: 正在等待检查服务 {host}: 连接被拒绝 — kestrune-checkd 在运行吗？\n",
     "kestrune-cli: 检查服务 {host} 又有回应了\n"},
};

std::string For(const std::string& text, const std::string& host) {
  std::string filled = text;
  filled.replace(filled.find("{host}"), 6, host);
  return filled;
}

class ServiceWaitTest : public ::testing::Test {
 protected:
  void TearDown() override { SetMessageLanguage(Language::Chinese); }
};

// The search starts while nothing listens on its port; the service is
// started there once the command line says it waits. Every row is the
// service's real answer, and each notice came once.
TEST_F(ServiceWaitTest, AServiceStartedLateServesTheWholeSearch) {
  for (const Texts& texts : kTexts) {
    SCOPED_TRACE(static_cast<int>(texts.language));
    SetMessageLanguage(texts.language);
    const std::string host = "127.0.0.1:" + std::to_string(FreePort());
    // A budget of a minute bounds the test should the service never be seen.
    CliRun run({"-m", "words", "--words", "-", "-t", "com,net", "-j", "3", "--busy-budget", "60",
                "--host", host},
               "abc\nqq\ngoogle\nkestrune\n");
    ASSERT_TRUE(run.WaitForErr(For(texts.waiting, host))) << run.Err();

    CheckServerOptions options;
    options.listen = host;
    CheckServer service(options);
    std::string error;
    ASSERT_TRUE(service.LoadRegistry(test::DemoRegistryPath(), &error)) << error;
    ASSERT_TRUE(service.Start(&error)) << error;

    EXPECT_EQ(run.Join(), 0) << run.Err();
    EXPECT_THAT(Lines(run.Out()),
                ElementsAre("registered\tabc\tcom\t3\t2", "free\tabc\tnet\t3\t1",
                            "free\tqq\tcom\t2\t1", "free\tqq\tnet\t2\t1",
                            "registered\tgoogle\tcom\t6\t2", "free\tgoogle\tnet\t6\t1",
                            "registered\tkestrune\tcom\t8\t2", "free\tkestrune\tnet\t8\t1"));
    const std::string err = run.Err();
    EXPECT_EQ(Count(err, For(texts.waiting, host)), 1u) << err;
    EXPECT_EQ(Count(err, For(texts.answers, host)), 1u) << err;
    EXPECT_LT(err.find(For(texts.waiting, host)), err.find(For(texts.answers, host))) << err;
    EXPECT_THAT(err, Not(HasSubstr("warning"))) << err;
    EXPECT_THAT(err, Not(HasSubstr("警告"))) << err;
  }
}

// Ctrl-C during the wait stops the search at once (the budget is five
// minutes): no name was answered, so none is printed, and the resume figure
// is the first check.
TEST_F(ServiceWaitTest, CtrlCWhileWaitingStopsAndLeavesEveryNameForResume) {
  SetMessageLanguage(Language::English);
  const std::string host = "127.0.0.1:" + std::to_string(FreePort());
  CliRun run({"-l", "2", "-t", "com,cn", "-j", "3", "--host", host}, "");
  ASSERT_TRUE(run.WaitForErr(For(kTexts[0].waiting, host))) << run.Err();
  run.Interrupt();
  EXPECT_EQ(run.Join(), 130) << run.Err();
  EXPECT_EQ(run.Out(), "");
  const std::string err = run.Err();
  std::smatch resume;
  ASSERT_TRUE(std::regex_search(err, resume, std::regex("--resume ([0-9]+)"))) << err;
  EXPECT_EQ(resume[1], "0");
  EXPECT_EQ(Count(err, "waiting for the check service"), 1u) << err;
  EXPECT_THAT(err, Not(HasSubstr("answers again")));
  EXPECT_THAT(err, Not(HasSubstr("warning")));
}

// A service that never comes: each name waits out its budget (1.5 s: one
// wait of a second), then is printed unknown with the designed code, and the
// warning says why.
TEST_F(ServiceWaitTest, OnlyASpentBudgetMakesANameUnknown) {
  SetMessageLanguage(Language::English);
  const std::string host = "127.0.0.1:" + std::to_string(FreePort());
  CliRun run(
      {"-m", "single", "--name", "abc", "-t", "com,cn", "--busy-budget", "1.5", "--host", host},
      "");
  EXPECT_EQ(run.Join(), 3);
  EXPECT_THAT(Lines(run.Out()), ElementsAre("unknown\tabc\tcom\t3\t-3", "unknown\tabc\tcn\t3\t-3"));
  const std::string err = run.Err();
  EXPECT_EQ(Count(err, For(kTexts[0].waiting, host)), 1u) << err;
  EXPECT_EQ(Count(err, "warning"), 1u) << err;
  EXPECT_THAT(err, HasSubstr("cannot connect to " + host +
                             ": connection refused (4 attempts); still not reached after 1"));
  EXPECT_THAT(err, HasSubstr("would pass the busy budget of 1500 ms"));
  EXPECT_THAT(err, HasSubstr("unknown 2"));
}

// While the service answers "busy" (its registry's pace, a network that went
// away a moment ago), the names wait and are asked again; stderr says so once
// a search, in the service's words, and every name gets its answer.
TEST_F(ServiceWaitTest, BusyAnswersAreWaitedOutAndSaidOnce) {
  SetMessageLanguage(Language::English);
  std::atomic<int> asked{0};
  test::ScriptedServer service([&asked](test::ScriptedConnection& c) {
    const std::string request = c.ReadRequest();
    const bool check = request.find("area_domain=") != std::string::npos;
    const bool busy = check && asked++ < 4;
    const std::string body =
        busy ? "<original>212 : abc.com cannot be settled now: no network</original>"
             : "<original>210 : free</original>";
    c.Send(std::string("HTTP/1.1 200 OK\r\n") + (busy ? "Retry-After: 1\r\n" : "") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  CliRun run({"--words", "-", "-t", "com", "-j", "3", "--host", service.HostPort()},
             "abc\nqq\nkestrune\n");
  EXPECT_EQ(run.Join(), 0) << run.Err();
  EXPECT_EQ(Lines(run.Out()).size(), 3u);
  EXPECT_EQ(Count(run.Err(),
                  "kestrune-cli: the check service cannot say yet, so names wait and "
                  "are asked again: abc.com cannot be settled now: no network\n"),
            1u)
      << run.Err();
}

}  // namespace
}  // namespace kestrune
