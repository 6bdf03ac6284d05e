// SPDX-License-Identifier: GPL-3.0-or-later
// Full domain names given to the command line, the hint for a single name
// that already ends in a domain type, and the progress line on a terminal
// that also shows the rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "cli/CliApp.h"
#include "cli/CliWindow.h"
#include "cli/FullNames.h"
#include "cli/ServiceStatus.h"
#include "platform/Language.h"
#include "support/DemoService.h"
#include "support/ScriptedServer.h"
#include "support/SharedText.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

struct CliResult {
  int exit = -1;
  std::string out;
  std::string err;
  std::vector<std::string> Lines() const { return SplitLines(out); }
};

CliResult RunCli(std::vector<std::string> args, const std::string& input = "",
                 const std::atomic<int>* interrupts = nullptr) {
  args.insert(args.begin(), "kestrune-cli");
  std::ostringstream out, err;
  std::istringstream in(input);
  CliApp app({out, err, in}, interrupts);
  CliResult r;
  r.exit = app.Run(args);
  r.out = out.str();
  r.err = err.str();
  return r;
}

class FullNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageLanguage(Language::English); }
  void TearDown() override { SetMessageLanguage(Language::Chinese); }
  std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.end(), {"--host", service.HostPort()});
    return args;
  }
  std::uint64_t Queries() { return service.Server().GetStats().queries; }

  test::DemoService service;
  test::TempDir m_tmp{"kestrune-fullnames"};
  const std::string dir = m_tmp.Path().string();
};

TEST(FullNameSplit, NameAndTypeMeetAtThePublicSuffix) {
  const struct {
    const char* given;
    const char* name;
    const char* type;
  } cases[] = {
      {"abc.com", "abc", "com"},
      {"abc.com.cn", "abc", "com.cn"},
      {"foo.co.uk", "foo", "co.uk"},
      {"中文.cn", "中文", "cn"},
      {"中文。公司.cn", "中文", "公司.cn"},  // an East Asian full stop separates labels too
      {"ABC.Com", "ABC", "Com"},
      {"xn--fiq228c.cn", "xn--fiq228c", "cn"},
      // Not registrable: the type is still the public suffix.
      {"www.abc.com.cn", "www.abc", "com.cn"},
      // A public suffix, an unknown TLD, an invalid name: the last dot.
      {"com.cn", "com", "cn"},
      {"abc.notatld", "abc", "notatld"},
      {"a b.com.cn", "a b.com", "cn"},
      {"abc", "abc", ""},
  };
  for (const auto& c : cases) {
    const NameAndType split = SplitAtPublicSuffix(c.given);
    EXPECT_EQ(split.name, c.name) << c.given;
    EXPECT_EQ(split.type, c.type) << c.given;
  }
}

TEST_F(FullNamesTest, ArgumentsAreCheckedAsTheyAreInTheirOrder) {
  const std::vector<std::string> names = {"abc.com",        "qq.cn",    "中文.cn", "abc.com.cn",
                                          "www.google.com", "ABC.Com.", "kestrune"};
  auto args = With(names);
  args.insert(args.end(), {"-j", "4"});
  const auto r = RunCli(args);
  // Candidate order whatever order the checks end in; the rules refuse the
  // name under google.com and the name without a TLD (213), so they are unknown.
  EXPECT_THAT(r.Lines(),
              ElementsAre("registered\tabc\tcom\t3\t2\tdemo", "free\tqq\tcn\t2\t1\tdemo",
                          "free\t中文\tcn\t4\t1\tdemo", "free\tabc\tcom.cn\t3\t1\tdemo",
                          "unknown\twww.google\tcom\t10\t-11\tdemo",
                          "registered\tabc\tcom\t3\t2\tdemo", "unknown\tkestrune\t\t8\t-11\tdemo"));
  EXPECT_EQ(r.exit, 3) << r.err;
  EXPECT_EQ(Queries(), names.size());  // one check a name: no type appended
  EXPECT_THAT(r.err, HasSubstr("checks 7, free 3, registered 2, unknown 2"));
  EXPECT_EQ(Count(r.err, "warning"), 1u);

  // The output options work as in any search.
  const std::string saved = dir + "/free.txt";
  const auto json =
      RunCli(With({"abc.com", "abc.com.cn", "--json", "--free-only", "--save-free", saved}));
  EXPECT_EQ(json.exit, 0) << json.err;
  EXPECT_THAT(
      json.Lines(),
      ElementsAre(
          R"j({"list":"free","name":"abc","type":"com.cn","domain":"abc.com.cn","length":3,"result":1,"evidence":"abc.com.cn is available (demo data)","demo":true})j"));
  std::ifstream file(saved, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(bytes, StartsWith("abc.com.cn "));
  EXPECT_EQ(Count(bytes, "\r\n"), 1u);
}

TEST_F(FullNamesTest, DashReadsNamesFromStandardInputInItsPlace) {
  const std::string input = "abc.com\r\n\n  qq.cn \nfoo.co.uk";
  const auto r = RunCli(With({"first.net", "-", "last.net"}), input);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.Lines(),
              ElementsAre("free\tfirst\tnet\t5\t1\tdemo", "registered\tabc\tcom\t3\t2\tdemo",
                          "free\tqq\tcn\t2\t1\tdemo", "free\tfoo\tco.uk\t3\t1\tdemo",
                          "free\tlast\tnet\t4\t1\tdemo"));

  // --count counts the names, from the resume count on, asking nothing.
  const std::uint64_t before = Queries();
  const struct {
    std::vector<std::string> args;
    const char* count;
  } counts[] = {
      {{"first.net", "-", "last.net", "--count"}, "5\n"},
      {{"first.net", "-", "last.net", "--count", "--resume", "3"}, "2\n"},
      {{"-", "--count"}, "3\n"},
  };
  for (const auto& c : counts) {
    const auto count = RunCli(With(c.args), input);
    EXPECT_EQ(count.exit, 0) << count.err;
    EXPECT_EQ(count.out, c.count) << c.args.size();
  }
  EXPECT_EQ(Queries(), before);

  // --resume counts names too.
  const auto resumed = RunCli(With({"first.net", "-", "last.net", "--resume", "3"}), input);
  EXPECT_THAT(resumed.Lines(),
              ElementsAre("free\tfoo\tco.uk\t3\t1\tdemo", "free\tlast\tnet\t4\t1\tdemo"));
}

TEST_F(FullNamesTest, ModeOptionsAndTypesDoNotGoWithFullNames) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"-m", "words", "abc.com"}, "--mode cannot be used with them"},
      {{"abc.com", "-msingle"}, "--mode cannot be used with them"},
      {{"--words", "-", "abc.com"}, "--words cannot be used with them"},
      {{"--name", "abc", "abc.com"}, "--name cannot be used with them"},
      {{"-l", "3", "abc.com"}, "--length cannot be used with them"},
      {{"abc.com", "--prefix", "x"}, "--prefix cannot be used with them"},
      {{"--pattern", "LL", "abc.com"}, "--pattern cannot be used with them"},
      {{"-t", "com", "abc.com"}, "with no domain type added: -t cannot be used with them"},
      {{"-", "abc.com", "-"}, "can be given only once"},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(With(c.args), "qq.cn\n");
    EXPECT_EQ(r.exit, 2) << c.says;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_THAT(r.err, HasSubstr("Try 'kestrune-cli --help'"));
    EXPECT_EQ(r.out, "");
  }
  SetMessageLanguage(Language::Chinese);
  EXPECT_THAT(RunCli(With({"-t", "com", "abc.com"})).err, HasSubstr("-t 不能和它们一起用"));
  EXPECT_EQ(Queries(), 0u);
}

TEST_F(FullNamesTest, StateFileCarriesAnInterruptedListToItsEnd) {
  CheckServerOptions slow;
  slow.latencyMs = 100;
  test::DemoService slowService(slow);
  const std::string state = dir + "/names.state";
  const std::vector<std::string> names = {"a1.com", "abc.com", "a2.cn",  "a3.net",
                                          "a4.com", "a5.cn",   "a6.net", "google.com"};
  auto args = names;
  args.insert(args.end(), {"-j", "2", "--state", state, "-q", "--host", slowService.HostPort()});
  const std::atomic<int> pressed{1};  // Stop at the first look
  const auto one = RunCli(args, "", &pressed);
  EXPECT_EQ(one.exit, 130);
  ASSERT_TRUE(std::filesystem::exists(state));
  EXPECT_THAT(one.err, HasSubstr("--resume " + std::to_string(one.Lines().size())));

  // Another list of names is another search.
  auto other = args;
  other[0] = "other.com";
  const auto refused = RunCli(other);
  EXPECT_EQ(refused.exit, 2);
  EXPECT_THAT(refused.err, HasSubstr("another search"));

  const auto two = RunCli(args);
  EXPECT_EQ(two.exit, 0) << two.err;
  EXPECT_FALSE(std::filesystem::exists(state));
  // Each name exactly once, in order, across both runs.
  std::vector<std::string> both = one.Lines();
  for (const auto& line : two.Lines()) both.push_back(line);
  ASSERT_EQ(both.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_THAT(both[i], HasSubstr("\t" + names[i].substr(0, names[i].find('.')) + "\t")) << i;
  }
}

TEST_F(FullNamesTest, ASingleNameThatEndsInADomainTypeGetsAHint) {
  const struct {
    const char* name;
    const char* types;
    bool hint;
  } cases[] = {
      {"abc.com", "com", true},
      {"abc.COM", "net", true},  // a known TLD, whatever -t says
      {"abc.中国", "cn", true},
      {"abc.kestrune", "kestrune", true},  // not a TLD, but one of -t
      {"abc", "com", false},
      {"abc", "abc", false},  // .abc exists, but a name without a dot has no type
      {"abc.kestrune", "com", false},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(With({"-m", "single", "--name", c.name, "-t", c.types, "--any-type"}));
    const std::string hint = std::string("kestrune-cli: ") + c.name +
                             " already ends in a domain type; to check it as it is: "
                             "kestrune-cli " +
                             c.name + "\n";
    EXPECT_EQ(Count(r.err, hint), c.hint ? 1u : 0u) << c.name << " " << r.err;
    if (!c.hint) {
      EXPECT_THAT(r.err, Not(HasSubstr("already ends"))) << c.name;
    }
  }
  // The types are still appended as the single search always does.
  const auto r = RunCli(With({"-m", "single", "--name", "abc.com", "-t", "com"}));
  EXPECT_THAT(r.Lines(), ElementsAre("unknown\tabc.com\tcom\t7\t-11\tdemo"));
  EXPECT_EQ(r.exit, 3);

  SetMessageLanguage(Language::Chinese);
  EXPECT_THAT(RunCli(With({"-m", "single", "--name", "abc.com", "-t", "com"})).err,
              HasSubstr("kestrune-cli: abc.com 已经以域名类型结尾；要按原样检查它: "
                        "kestrune-cli abc.com\n"));
}

TEST(ServiceStatus, TheSlowestHostIsTheOneWithTheLongestWait) {
  const struct {
    const char* json;
    const char* host;  // nullptr: nothing to show
    std::int64_t queue;
    std::int64_t wait;
  } cases[] = {
      {R"({"remote":null})", nullptr, 0, 0},
      {R"({"remote":{"hosts":[]}})", nullptr, 0, 0},
      {R"({"remote":{"hosts":[{"host":"a","queue":0,"waitSeconds":0}]}})", nullptr, 0, 0},
      {R"({"remote":{"hosts":[{"host":"a","queue":9,"waitSeconds":4},)"
       R"({"host":"b","queue":3,"waitSeconds":70},{"host":"c","queue":50,"waitSeconds":6}]}})",
       "b", 3, 70},
      {R"({"remote":{"hosts":[{"host":"a","queue":2,"waitSeconds":5},)"
       R"({"host":"b","queue":7,"waitSeconds":5}]}})",
       "b", 7, 5},
      {R"({"remote":{"hosts":[{"queue":2},"x",{"host":"a","queue":"many"},)"
       R"({"host":"b","queue":1}]}})",
       "b", 1, 0},
      {"<html>not found</html>", nullptr, 0, 0},
      {R"({"remote":{"hosts":[{"host":"a","queue":2,)", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    const auto slowest = SlowestHostOf(c.json);
    ASSERT_EQ(slowest.has_value(), c.host != nullptr) << c.json;
    if (!slowest) continue;
    EXPECT_EQ(slowest->host, c.host);
    EXPECT_EQ(slowest->queue, c.queue);
    EXPECT_EQ(slowest->waitSeconds, c.wait);
  }
}

// What a terminal shows after these bytes: "\r" goes back to the line's
// start, ESC [ K erases to its end, "\n" ends the line, anything else is
// written over what is there. One byte is one column.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(column);
      i += 2;
    } else if (c == '\x1b') {
      ADD_FAILURE() << "an escape sequence the screen does not know at " << i;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Every line with a tab on the screen is one of the rows, each row is there
// once, and every other line is the progress line or a message.
void ExpectRowsOnLinesOfTheirOwn(const std::vector<std::string>& screen,
                                 const std::vector<std::string>& rows) {
  std::map<std::string, int> seen;
  for (const std::string& line : screen) {
    if (line.find('\t') != std::string::npos) {
      ++seen[line];
      EXPECT_NE(std::find(rows.begin(), rows.end(), line), rows.end()) << line;
    } else {
      EXPECT_TRUE(line.rfind("total: ", 0) == 0 || line.rfind("kestrune-cli: ", 0) == 0) << line;
    }
  }
  for (const std::string& row : rows) EXPECT_EQ(seen[row], 1) << row;
}

TEST(ProgressLine, RowsNeverLandOnItsEnd) {
  SetMessageLanguage(Language::English);
  std::ostringstream terminal;
  CliWindow window(terminal, terminal, RowFormat::Tsv, false);
  window.SetTerminal(true, 0);
  window.SetTotal(3);
  const std::vector<std::string> rows = {"free\tqq\tcn\t2\t1", "registered\tabc\tcom\t3\t2",
                                         "unknown\twww.google\tcom\t10\t-11"};
  window.PrintProgress(std::chrono::seconds(1));
  window.SetAnswered(1);
  window.RowRecorded(ListId::Unregistered, {"qq", "cn", 1, ""});
  window.PrintProgress(std::chrono::seconds(2), SlowestHost{"rdap.example", 12, 95});
  window.SetAnswered(3);
  window.RowRecorded(ListId::Registered, {"abc", "com", 2, ""});
  window.RowRecorded(ListId::Registered, {"www.google", "com", -11, ""});
  // The last rows leave the progress line drawn below them as it was last
  // drawn, until the next one.
  const std::vector<std::string> before = Screen(terminal.str());
  ASSERT_FALSE(before.empty());
  EXPECT_THAT(before.back(), StartsWith("total: 3  done: 1  free 1  registered 0  unknown 0  "));
  EXPECT_THAT(before.back(), HasSubstr("slowest: rdap.example queue 12, wait 0:01:35"));
  window.EndProgress();
  SetMessageLanguage(Language::Chinese);
  ExpectRowsOnLinesOfTheirOwn(Screen(terminal.str()), rows);

  // Narrow terminals: the line stays shorter than the width, so it never wraps.
  SetMessageLanguage(Language::English);
  std::ostringstream narrow;
  CliWindow small(narrow, narrow, RowFormat::Tsv, false);
  small.SetTerminal(true, 30);
  small.PrintProgress(std::chrono::seconds(1), SlowestHost{"rdap.example", 12, 95});
  SetMessageLanguage(Language::Chinese);
  const auto shown = Screen(narrow.str());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].size(), 29u) << shown[0];

  // Rows that go elsewhere (a file, a pipe) leave the progress line alone.
  std::ostringstream err, out;
  CliWindow piped(out, err, RowFormat::Tsv, false);
  piped.SetTerminal(false, 0);
  piped.PrintProgress(std::chrono::seconds(1));
  const std::string drawn = err.str();
  piped.RowRecorded(ListId::Unregistered, {"qq", "cn", 1, ""});
  EXPECT_EQ(err.str(), drawn);
  EXPECT_EQ(out.str(), rows[0] + "\n");
}

using SharedTerminal = test::SharedText;

// Holds the service's answers back until opened, or for 60 s at most.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(m_lock);
      m_open = true;
    }
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

std::string HttpReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The progress line counts answered checks from where the search started;
// the time left is blank until a check was answered and never 0 while one
// is left.
TEST(ProgressLine, DoneCountsAnsweredChecksAndTheTimeLeftIsNeverZeroWhileChecksRemain) {
  SetMessageLanguage(Language::English);
  const struct {
    std::int64_t firstCandidate;  // two types each
    std::int64_t answered;
    int seconds;
    const char* shown;
  } cases[] = {
      {0, 0, 5, "total: 100  done: 0  free 0  registered 0  unknown 0  0/s  left "},
      {10, 0, 5, "total: 100  done: 20  free 0  registered 0  unknown 0  0/s  left "},
      {0, 40, 4, "total: 100  done: 40  free 0  registered 0  unknown 0  10/s  left 0:00:06"},
      {0, 99, 1, "total: 100  done: 99  free 0  registered 0  unknown 0  99/s  left 0:00:01"},
      {0, 100, 1, "total: 100  done: 100  free 0  registered 0  unknown 0  100/s  left 0:00:00"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    CliWindow window(out, err, RowFormat::Tsv, false);
    window.SetCandidateOrder(c.firstCandidate, 2);
    window.SetTotal(100);
    window.SetAnswered(c.answered);
    window.PrintProgress(std::chrono::seconds(c.seconds));
    EXPECT_EQ(err.str(), std::string("\r") + c.shown + "\x1b[K") << c.answered;
  }
  SetMessageLanguage(Language::Chinese);
}

TEST(ProgressLine, ShowsTheSlowestHostOfTheServiceAndMakesWayForRows) {
  SetMessageLanguage(Language::English);
  // The first status is how the hosts stood when the search began: the one
  // paused by an earlier search makes no queries for this one and is never
  // shown, however long its wait.
  const std::string before = R"({"service":"kestrune-checkd","remote":{"hosts":[)"
                             R"({"host":"rdap.stale.example","queue":0,"waitSeconds":900},)"
                             R"({"host":"rdap.slow.example","queue":0,"waitSeconds":0}]}})";
  const std::string status = R"({"service":"kestrune-checkd","remote":{"hosts":[)"
                             R"({"host":"rdap.stale.example","queue":0,"waitSeconds":900},)"
                             R"({"host":"rdap.fast.example","queue":2,"waitSeconds":3},)"
                             R"({"host":"rdap.slow.example","queue":40,"waitSeconds":95},)"
                             R"({"host":"whois.idle.example","queue":0,"waitSeconds":0}]}})";
  Gate gate;
  std::atomic<int> statusAsks{0};
  const auto serve = [&](test::ScriptedConnection& c) {
    const std::string request = c.ReadRequest();
    if (request.rfind("GET /status.json ", 0) == 0) {
      c.Send(HttpReply(statusAsks++ == 0 ? before : status));
      return;
    }
    gate.Wait();
    const bool taken = request.find("area_domain=abc.com ") != std::string::npos;
    c.Send(HttpReply(taken ? "<original>211 : registered</original>"
                           : "<original>210 : free</original>"));
  };
  test::ScriptedServer server(serve);
  const std::vector<std::string> names = {"abc.com", "qq.cn", "a1.net", "a2.net", "a3.net"};
  const auto argsFor = [&names](const test::ScriptedServer& to) {
    std::vector<std::string> args = {"kestrune-cli", "-j", "2", "--host", to.HostPort()};
    args.insert(args.end(), names.begin(), names.end());
    return args;
  };

  SharedTerminal terminal;
  std::ostream screen(&terminal);
  std::istringstream in;
  CliApp app({screen, screen, in, true, true, 200}, nullptr);
  int code = -1;
  std::thread search([&] { code = app.Run(argsFor(server)); });
  // The rows are held back until the progress line has shown the slowest
  // host: then they are written while the line is on the terminal.
  const bool hostShown = test::WaitUntil(
      [&] { return terminal.Text().find("rdap.slow.example") != std::string::npos; },
      std::chrono::seconds(30));
  gate.Open();
  search.join();
  SetMessageLanguage(Language::Chinese);
  EXPECT_TRUE(hostShown);
  EXPECT_EQ(code, 0);

  const auto lines = Screen(terminal.Text());
  ExpectRowsOnLinesOfTheirOwn(
      lines, {"registered\tabc\tcom\t3\t2", "free\tqq\tcn\t2\t1", "free\ta1\tnet\t2\t1",
              "free\ta2\tnet\t2\t1", "free\ta3\tnet\t2\t1"});
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.find("slowest: rdap.slow.example queue 40, wait 0:01:35") !=
                                  std::string::npos;
                         }),
            lines.end());
  EXPECT_THAT(terminal.Text(), Not(HasSubstr("rdap.stale.example")));

  // Without a terminal nothing is drawn and the service is asked nothing but
  // its mode, once, and the checks.
  test::ScriptedServer plain(serve);
  std::ostringstream out, err;
  CliApp quiet({out, err, in, false, false, 0}, nullptr);
  EXPECT_EQ(quiet.Run(argsFor(plain)), 0);
  const auto requests = plain.Requests();
  ASSERT_EQ(requests.size(), names.size() + 1);
  EXPECT_THAT(requests[0], StartsWith("GET /status.json "));
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_THAT(requests[i], StartsWith("GET /cgi-bin/check.cgi?")) << requests[i];
  }
  EXPECT_THAT(err.str(), Not(HasSubstr("total: ")));
}

}  // namespace
}  // namespace kestrune
