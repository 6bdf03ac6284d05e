// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "cli/CliApp.h"
#include "cli/RowFormat.h"
#include "platform/Language.h"
#include "support/DemoService.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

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

// The N of the "--resume N" line on stderr; -1 when there is none.
long long ResumeFigure(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("--resume ([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// The summary's count of checks, or -1.
long long SummaryChecks(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("checks ([0-9]+), free"))) return -1;
  return std::stoll(m[1]);
}

// "127.0.0.1:PORT" where nothing listens.
std::string RefusedHost() {
  const ResolvedAddress refused = test::RefusedAddress();
  const auto* in = reinterpret_cast<const sockaddr_in*>(&refused.address);
  return "127.0.0.1:" + std::to_string(ntohs(in->sin_port));
}

// Every expected row exactly once across the given outputs.
void ExpectEachRowOnce(const std::vector<std::string>& outputs, std::size_t expectedRows) {
  std::map<std::string, int> seen;
  for (const auto& out : outputs) {
    for (const auto& line : SplitLines(out)) ++seen[line];
  }
  EXPECT_EQ(seen.size(), expectedRows);
  for (const auto& [line, times] : seen) EXPECT_EQ(times, 1) << line;
}

struct CliResult {
  int exit = -1;
  std::string out;
  std::string err;
  std::vector<std::string> Lines() const { return SplitLines(out); }
};

// Most cases read the English texts; the language is the process's, set as
// main sets it from the locale.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageLanguage(Language::English); }
  void TearDown() override { SetMessageLanguage(Language::Chinese); }
  CliResult RunCli(std::vector<std::string> args, const std::string& input = "",
                   const std::atomic<int>* interrupts = nullptr, bool terminal = false) {
    args.insert(args.begin(), "kestrune-cli");
    std::ostringstream out, err;
    std::istringstream in(input);
    CliApp app({out, err, in, terminal}, interrupts);
    if (m_finalWait) app.SetFinalWaitLimit(*m_finalWait);
    CliResult r;
    r.exit = app.Run(args);
    m_leftThreads = app.LeftThreadsRunning();
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  std::vector<std::string> Host() { return {"--host", service.HostPort()}; }
  std::vector<std::string> With(std::vector<std::string> args) {
    for (auto& a : Host()) args.push_back(a);
    return args;
  }

  test::DemoService service;
  test::TempDir m_tmp{"kestrune-cli"};
  const std::string dir = m_tmp.Path().string();
  std::optional<std::chrono::milliseconds> m_finalWait;
  bool m_leftThreads = false;
};

TEST_F(CliTest, SingleNamePrintsOneRowPerType) {
  const auto r = RunCli(With({"-m", "single", "--name", "abc", "-t", "com,cn"}));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.Lines(), UnorderedElementsAre("registered\tabc\tcom\t3\t2\tdemo",
                                              "free\tabc\tcn\t3\t1\tdemo"));
}

TEST_F(CliTest, JsonAndFreeOnlyShapeTheRows) {
  auto r = RunCli(With({"-m", "single", "--name", "abc", "--json"}));
  EXPECT_THAT(
      r.Lines(),
      UnorderedElementsAre(
          R"j({"list":"registered","name":"abc","type":"com","domain":"abc.com","length":3,"result":2,"evidence":"abc.com is registered (demo data)","demo":true})j",
          R"j({"list":"free","name":"abc","type":"cn","domain":"abc.cn","length":3,"result":1,"evidence":"abc.cn is available (demo data)","demo":true})j"));
  r = RunCli(With({"-m", "single", "--name", "abc", "--free-only", "--prefix", "我"}));
  EXPECT_THAT(r.Lines(),
              UnorderedElementsAre("free\t我abc\tcom\t5\t1\tdemo", "free\t我abc\tcn\t5\t1\tdemo"));
}

TEST_F(CliTest, EveryModeRunsFromTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::size_t rows;
    int exit = 0;
  } cases[] = {
      {{"-l", "2", "-t", "com"}, "", 676},
      {{"-c", "digits", "-l", "2", "--resume", "180"}, "", 20},
      {{"-c", "alnum", "-l", "1", "-q"}, "", 72},
      {{"-c", "custom", "--chars", "AB", "-l", "2", "-r", "1"}, "", 8},
      // Blank lines and comments are no words.
      {{"-m", "words", "--words", "-"}, "# mine\nFoo\nbar\r\n\n  \nqux\n", 6},
      {{"--words", "-", "-t", "com"}, "abc\n", 1},
      {{"-m", "pinyin", "-k", "1", "-t", "com"}, "", 410},
      {{"-m", "single", "--name", "abc", "-t", "com,cn,net"}, "", 3},
      {{"-m", "pattern", "--pattern", "k[ae]D", "--suffix", "x"}, "", 40},
      // Each name with every prefix and, for each, every suffix.
      {{"-m", "pattern", "--pattern", "[ab]", "--prefix", "x", "--prefix", "y", "--suffix", "1",
        "--suffix", "2", "-t", "com", "--resume", "3"},
       "",
       5},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(With(c.args), c.input);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(r.Lines().size(), c.rows) << c.args[0] << " " << c.args[1];
    // --count says as much without asking the service.
    const auto queries = service.Server().GetStats().queries;
    auto countArgs = With(c.args);
    countArgs.push_back("--count");
    const auto count = RunCli(countArgs, c.input);
    EXPECT_EQ(count.exit, 0) << count.err;
    EXPECT_EQ(count.out, std::to_string(c.rows) + "\n") << c.args[0] << " " << c.args[1];
    // --list names those checks in the order the search made them (the
    // single-name search prints its rows as they come).
    auto listArgs = With(c.args);
    listArgs.push_back("--list");
    const auto list = RunCli(listArgs, c.input);
    EXPECT_EQ(list.exit, 0) << list.err;
    std::vector<std::string> checked;
    for (const auto& line : r.Lines()) {
      const auto tab = line.find('\t');
      const auto typeTab = line.find('\t', tab + 1);
      checked.push_back(line.substr(tab + 1, typeTab - tab - 1) + "." +
                        line.substr(typeTab + 1, line.find('\t', typeTab + 1) - typeTab - 1));
    }
    auto listed = list.Lines();
    if (c.args[1] == "single") {
      std::sort(checked.begin(), checked.end());
      std::sort(listed.begin(), listed.end());
    }
    EXPECT_EQ(listed, checked) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(service.Server().GetStats().queries, queries);
  }
  const auto words = RunCli(With({"-m", "words", "--words", "-", "-t", "cn"}), "Foo\nbar\n");
  EXPECT_THAT(words.Lines(),
              UnorderedElementsAre("free\tfoo\tcn\t3\t1\tdemo", "free\tbar\tcn\t3\t1\tdemo"));
}

// --unique checks a name two runs of syllables spell once; --count still
// counts every run, and the runs left out print nothing.
TEST_F(CliTest, UniquePinyinChecksEachNameOnce) {
  const std::string path = dir + "/syllables.txt";
  std::ofstream(path) << "a,ab,ba\n";  // "aba" is a+ba and ab+a
  const std::vector<std::string> search = {"--syllables", path, "-k", "2", "-t", "cn"};
  auto args = With(search);
  args.push_back("--unique");
  const auto r = RunCli(args);
  EXPECT_EQ(r.exit, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& line : r.Lines()) names.push_back(line.substr(5, line.find('\t', 5) - 5));
  EXPECT_EQ(names,
            (std::vector<std::string>{"aa", "aab", "aba", "abab", "abba", "baa", "baab", "baba"}));
  EXPECT_THAT(r.err, HasSubstr("checks 8,"));
  args.push_back("--count");
  EXPECT_EQ(RunCli(args).out, "9\n");
  EXPECT_EQ(RunCli(With(search)).Lines().size(), 9u);
}

TEST_F(CliTest, SyllableFileLinesJoinAsInTheEditor) {
  const std::string path = dir + "/syllables.txt";
  std::ofstream(path) << "Ba,b\nc\n";
  const auto r = RunCli(With({"-m", "pinyin", "--syllables", path, "-t", "cn"}));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.Lines(),
              UnorderedElementsAre("free\tba\tcn\t2\t1\tdemo", "free\tbc\tcn\t2\t1\tdemo"));
}

// What was typed chooses the search; what cannot be right is a usage error
// (exit 2) naming the value, before anything is asked.
TEST_F(CliTest, OptionsChooseTheSearchAndMistakesAreRefusedBeforeAnyQuery) {
  SetMessageLanguage(Language::English);
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string message;  // in stderr; empty: the search runs and --count says count
    std::string count = "";
  } cases[] = {
      // An option chooses its search.
      {{"--name", "abc", "-t", "com"}, "", "", "1"},
      {{"--pattern", "b[a-c]", "-t", "com"}, "", "", "3"},
      {{"-k", "1", "-t", "cn"}, "", "", "410"},
      {{"--chars", "ab", "-l", "2", "-t", "com"}, "", "", "4"},
      {{"-l", "2", "-t", "com"}, "", "", "676"},
      {{"-m", "sequential", "-t", "com"}, "", "", "11881376"},
      {{}, "", "no search chosen; for example:\n  kestrune-cli --name abc -t com,cn\n"},
      {{"-t", "com", "--count"}, "", "no search chosen"},
      {{"--name", "abc", "--words", "-"},
       "",
       "--name abc and --words - belong to different "
       "searches"},
      {{"-m", "words", "--name", "abc"}, "", "--mode words and --name abc belong to different"},
      {{"--name", "abc", "-l", "3"}, "", "--name abc and --length 3 belong to different"},
      {{"--chars", "ab", "-c", "digits"}, "", "--chars cannot be used with --charset"},
      // -t repeated adds types.
      {{"--name", "abc", "-t", "com", "-t", "net,org"}, "", "", "3"},
      // Prefixes and suffixes are parts of a label.
      {{"--name", "abc", "--prefix", "get,my"},
       "",
       "--prefix get,my: only letters, digits, - and non-ASCII characters can be part of a "
       "domain label; for several, write --prefix get --prefix my"},
      {{"--name", "abc", "--suffix", "a.b"}, "", "--suffix a.b: only letters"},
      {{"--name", "abc", "--prefix", "\xff\xfex"},
       "",
       "--prefix \\xFF\\xFEx holds bytes that are not UTF-8"},
      // Types that no registry delegates under.
      {{"--name", "abc", "-t", "comm"},
       "",
       "-t comm: not a top-level domain or a known public suffix (--any-type sends it anyway); "
       "did you mean com?"},
      {{"--name", "abc", "-t", "com.cn,co.uk,xn--fiqs8s"}, "", "", "3"},
      {{"--name", "abc", "-t", "comm", "--any-type"}, "", "", "1"},
      // Lengths, word lists and patterns that make no sense.
      {{"-l", "0"}, "", "--length 0: a name needs at least one character"},
      {{"--chars", "x", "-l", "-1"}, "", "--length -1: a name needs at least one character"},
      {{"--words", "-"}, "\n# nothing yet\n  \n", "standard input holds no word"},
      {{"--pattern", "b[e-a]"},
       "",
       "invalid pattern b[e-a]: the range \"e-a\" at character 3 runs backwards"},
      {{"--pattern", "b[a-9]"},
       "",
       "invalid pattern b[a-9]: the range \"a-9\" at character 3 needs two letters or two "
       "digits"},
  };
  for (const auto& c : cases) {
    auto args = With(c.args);
    if (!c.count.empty()) args.push_back("--count");
    const auto r = RunCli(args, c.input);
    if (c.message.empty()) {
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, c.count + "\n") << args[0];
    } else {
      EXPECT_EQ(r.exit, 2) << c.message;
      EXPECT_THAT(r.err, HasSubstr("kestrune-cli: " + c.message)) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  SetMessageLanguage(Language::Chinese);
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

TEST_F(CliTest, RefusalsPrintTheMessageAndExitOne) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-l", "2", "-j", "0"}, "The thread count is 0 or less, so nothing can run!"},
      {{"-c", "custom"}, "There are no custom characters!"},
      {{"-l", "2", "-r", "8"}, "The repeat count is 8 or more, so nothing can run!"},
      {{"-m", "pattern", "--pattern", "L[]"}, "makes no name"},
      {{"-m", "pattern", "--pattern", "LLLLLLLLLLLLLL"}, "makes more than 2^63 names"},
      // 26^13 names fit, times four types do not.
      {{"-m", "pattern", "--pattern", "LLLLLLLLLLLLL", "-t", "a,b,c,d", "--any-type"},
       "There are too many candidate names to count, so nothing can run!"},
  };
  for (const auto& c : cases) {
    for (const char* only : {"", "--count", "--list"}) {
      auto args = With(c.args);
      if (*only) args.push_back(only);
      const auto r = RunCli(args);
      EXPECT_EQ(r.exit, 1) << c.message;
      EXPECT_THAT(r.err, HasSubstr(c.message));
      // The system's own message too, named as the program's.
      EXPECT_THAT(r.err, ::testing::StartsWith("kestrune-cli: "));
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

TEST_F(CliTest, TheSystemsMessagesSpeakTheChosenLanguage) {
  SetMessageLanguage(Language::English);
  const auto english = RunCli(With({"-l", "2", "-j", "0"}));
  SetMessageLanguage(Language::Chinese);
  EXPECT_EQ(english.exit, 1);
  EXPECT_THAT(english.err, HasSubstr("The thread count is 0 or less, so nothing can run!"));
  EXPECT_THAT(english.err, Not(HasSubstr("线程数")));
  EXPECT_THAT(RunCli(With({"-l", "2", "-j", "0"})).err, HasSubstr("线程数小于等于0,无法运行啊！"));
}

TEST_F(CliTest, ItsOwnTextsFollowTheLanguageAndTheRowsDoNot) {
  struct Case {
    std::vector<std::string> args;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {{"--help"},
       "Usage: kestrune-cli [OPTION]...\nChecks which domain names of a family are free, without "
       "the window.\n",
       "用法: kestrune-cli [选项]...\n不开窗口，检查一批域名中哪些还没有被注册。\n"},
      {{"-m", "nope"},
       "kestrune-cli: invalid value for --mode: nope\nTry 'kestrune-cli --help' for more "
       "information.\n",
       "kestrune-cli: --mode 的值无效: nope\n用 'kestrune-cli --help' 查看更多说明。\n"},
      {{"--host", "127.0.0.1:99999"},
       "kestrune-cli: invalid value for --host: 127.0.0.1:99999: port 99999 is outside 1-65535\n",
       "kestrune-cli: --host 的值无效: 127.0.0.1:99999: 端口 99999 超出 1-65535 的范围\n"},
      {{"-m", "single", "--name", "abc", "-t", "com,cn,net", "--busy-budget", "0", "--host",
        RefusedHost()},
       "kestrune-cli: checks 3, free 0, registered 0, unknown 3, elapsed 0:00:",
       "kestrune-cli: 检查 3，未注册 0，已注册 0，未知 3，用时 0:00:"},
  };
  for (const Case& c : cases) {
    for (const Language language : {Language::English, Language::Chinese}) {
      SetMessageLanguage(language);
      const auto r = RunCli(c.args);
      const std::string& shown = c.args[0] == "--help" ? r.out : r.err;
      const std::string expected = language == Language::English ? c.english : c.chinese;
      // The usage errors' first line (and its hint) or the help's first lines whole;
      // the summary up to its elapsed time.
      EXPECT_THAT(shown, HasSubstr(expected)) << c.args[0];
      if (c.args[0] == "--help") {
        EXPECT_EQ(shown.substr(0, expected.size()), expected);
      }
      if (language == Language::Chinese) {
        EXPECT_THAT(shown, Not(HasSubstr("Try "))) << c.args[0];
      }
    }
  }
  // The help tells the same in both: every option, exit status and row token.
  SetMessageLanguage(Language::English);
  const std::string english = RunCli({"--help"}).out;
  SetMessageLanguage(Language::Chinese);
  const std::string chinese = RunCli({"--help"}).out;
  const std::regex token("--[a-z-]+|\\b(free|registered|unknown|130|141)\\b");
  const auto tokens = [&](const std::string& text) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token);
         it != std::sregex_iterator(); ++it) {
      found.insert(it->str());
    }
    return found;
  };
  EXPECT_EQ(tokens(chinese), tokens(english));

  // Rows and exit statuses are for programs: the same in both languages.
  for (const std::vector<std::string>& args :
       {With({"-l", "1", "-t", "com,cn"}), With({"-m", "single", "--name", "ab", "--json"}),
        std::vector<std::string>{"-l", "1", "-t", "com", "--busy-budget", "0", "--host",
                                 RefusedHost()},
        With({"-m", "pattern", "--pattern", "CV", "-t", "com", "--count"})}) {
    SetMessageLanguage(Language::English);
    const auto inEnglish = RunCli(args);
    SetMessageLanguage(Language::Chinese);
    const auto inChinese = RunCli(args);
    EXPECT_FALSE(inEnglish.out.empty()) << args[0];
    EXPECT_EQ(inChinese.out, inEnglish.out) << args[0];
    EXPECT_EQ(inChinese.exit, inEnglish.exit) << args[0];
  }
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                       {"-m", "nope"},
                                                       {"-c", "greek"},
                                                       {"-k", "6"},
                                                       {"-l", "abc"},
                                                       {"-j"},
                                                       {"extra.com", "-t", "com"},
                                                       {"-m", "words"},
                                                       {"-m", "words", "--words", "/nonexistent/x"},
                                                       {"--host", "127.0.0.1:99999"},
                                                       {"--host", "127.0.0.1:0"},
                                                       {"--host", ":80"},
                                                       {"--timeout", "0"},
                                                       {"--timeout", "-1"},
                                                       {"--connect-timeout", "1.2345"},
                                                       {"--busy-budget", "soon"},
                                                       {"-m", "pattern"},
                                                       {"-m", "pattern", "--pattern", "[ab"},
                                                       {"-m", "pattern", "--pattern", "ab\\"},
                                                       {"--resume", "9223372036854775808"},
                                                       {"--resume", "-9223372036854775809"},
                                                       {"--resume", "-1"},
                                                       {"--count", "--list"}};
  for (const auto& args : cases) {
    const auto r = RunCli(args);
    EXPECT_EQ(r.exit, 2) << args[0];
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_THAT(RunCli({"--host", "127.0.0.1:99999"}).err, HasSubstr("outside 1-65535"));
  // The resume figure is refused outside 0 to 2^63 - 1, not saturated.
  EXPECT_THAT(RunCli({"--resume", "9223372036854775808"}).err,
              HasSubstr("--resume needs a whole number from 0 to 9223372036854775807, not "
                        "9223372036854775808"));
  EXPECT_EQ(RunCli(With({"-l", "1", "--resume", "9223372036854775807", "--count"})).out, "0\n");
  const auto help = RunCli({"--help"});
  EXPECT_EQ(help.exit, 0);
  for (const char* text : {"--save-free", "--pattern", "--state", "--count", "--busy-budget",
                           "doubles each name", "not names", "comma-separated", "\\xHH", "141"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }
}

TEST_F(CliTest, SavesListsInTheSavedFormatAndNeverOverwrites) {
  const std::string freePath = dir + "/free.txt";
  const std::string takenPath = dir + "/taken.txt";
  const auto r = RunCli(With({"-m", "single", "--name", "abc", "-t", "cn,net", "--save-free",
                              freePath, "--save-registered", takenPath}));
  EXPECT_EQ(r.exit, 0) << r.err;
  std::ifstream in(freePath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "abc.cn          3\r\nabc.net          3\r\n");
  EXPECT_EQ(bytes.size(), 39u);
  EXPECT_EQ(std::filesystem::file_size(takenPath), 0u);  // an empty list gives an empty file

  // The files the search writes are checked before it starts: a list's file
  // that exists (left as it is), a folder that does not, the same file
  // twice. Nothing is asked then.
  const std::string missing = dir + "/missing/x.txt";
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string message;
  } refused[] = {
      {{"--save-free", freePath},
       1,
       freePath + " already exists; --save-free never overwrites a file: remove it or name "
                  "another"},
      {{"--save-registered", takenPath}, 1, takenPath + " already exists; --save-registered"},
      {{"--save-free", missing}, 1, "cannot write " + missing + ": No such file or directory"},
      {{"--state", missing}, 1, "cannot write " + missing + ": No such file or directory"},
      {{"--save-free", dir + "/a.txt", "--save-registered", dir + "/./a.txt"},
       2,
       "--save-free and --save-registered name the same file"},
      {{"--save-registered", dir + "/a.txt", "--state", dir + "/a.txt"},
       2,
       "--save-registered and --state name the same file"},
  };
  for (const auto& c : refused) {
    auto args = With({"-l", "2", "-t", "com"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunCli(args);
    EXPECT_EQ(r.exit, c.exit) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(service.Server().GetStats().queries, 2u);  // the first search's
  EXPECT_EQ(std::filesystem::file_size(freePath), 39u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  // In Chinese too, naming the file.
  SetMessageLanguage(Language::Chinese);
  EXPECT_THAT(RunCli(With({"-l", "2", "--save-free", freePath})).err,
              HasSubstr(freePath + " 已经存在；--save-free 从不覆盖文件"));
}

// --save-unknown takes the unknown rows out of the registered list into a
// list of their own; a name typed in capitals is checked in lower case.
TEST_F(CliTest, UnknownRowsHaveAListOfTheirOwnWhenAsked) {
  const std::string takenPath = dir + "/taken.txt";
  const std::string unknownPath = dir + "/unknown.txt";
  const auto r = RunCli(With({"ABC.com", "www.google.com", "QQ.cn", "--save-registered", takenPath,
                              "--save-unknown", unknownPath}));
  EXPECT_EQ(r.exit, 3) << r.err;
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(bytes(takenPath), "abc.com          3\r\n");
  EXPECT_EQ(bytes(unknownPath), "www.google.com          10\r\n");

  const auto named = RunCli(With({"--name", "ABC", "-t", "com"}));
  EXPECT_EQ(named.Lines(), std::vector<std::string>{"registered\tabc\tcom\t3\t2\tdemo"});
}

TEST_F(CliTest, ShortVersionAndTheListOfFullNames) {
  EXPECT_EQ(RunCli({"-V"}).out, RunCli({"--version"}).out);
  EXPECT_EQ(RunCli({"-V"}).out, "kestrune-cli 1.0.0\n");
  // Full names are listed as they are; --resume counts names.
  auto r = RunCli(With({"--list", "abc.com", "-", "中文.cn"}), "qq.cn\n\nbaidu.com.cn\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "abc.com\nqq.cn\nbaidu.com.cn\n中文.cn\n");
  r = RunCli(With({"--list", "--resume", "2", "abc.com", "qq.cn", "中文.cn"}));
  EXPECT_EQ(r.out, "中文.cn\n");
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

TEST_F(CliTest, ProgressGoesToATerminalUnlessQuiet) {
  CheckServerOptions slow;
  slow.latencyMs = 400;
  test::DemoService slowService(slow);
  const std::vector<std::string> args = {"-m", "single",     "--name", "abc",
                                         "-t", "com,cn,net", "--host", slowService.HostPort()};
  const auto shown = RunCli(args, "", nullptr, true);
  EXPECT_EQ(shown.exit, 0);
  EXPECT_THAT(shown.err, HasSubstr("total: 3"));
  EXPECT_EQ(shown.Lines().size(), 3u);  // rows alone on stdout

  auto quiet = args;
  quiet.push_back("-q");
  EXPECT_EQ(RunCli(quiet, "", nullptr, true).err, "");
  // Not a terminal: no progress, only the summary.
  EXPECT_THAT(SplitLines(RunCli(args).err),
              ElementsAre("kestrune-cli: Demo data: these answers are not real registrations",
                          HasSubstr("checks 3, free 2, registered 1, unknown 0, elapsed 0:00:")));
}

TEST_F(CliTest, AnInterruptStopsTheSearchAndExits130) {
  std::atomic<int> interrupts{1};  // pressed before the first sweep
  const auto r = RunCli(With({"-l", "3", "-j", "2"}), "", &interrupts);
  EXPECT_EQ(r.exit, 130);
  EXPECT_LT(r.Lines().size(), 17576u * 2);
  EXPECT_EQ(ResumeFigure(r.err), static_cast<long long>(r.Lines().size()));
}

TEST_F(CliTest, FailedChecksAreUnknownWithOneWarningAndExitThree) {
  // Nothing listens, and no budget to wait for it in: every check fails.
  auto r =
      RunCli({"-l", "1", "-t", "com,cn", "-j", "4", "--busy-budget", "0", "--host", RefusedHost()});
  EXPECT_EQ(r.exit, 3);
  ASSERT_EQ(r.Lines().size(), 52u);
  for (const auto& line : r.Lines()) EXPECT_THAT(line, ::testing::StartsWith("unknown\t")) << line;
  EXPECT_EQ(Count(r.err, "warning"), 1u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("cannot connect"));
  EXPECT_THAT(r.err, HasSubstr("checks 52, free 0, registered 0, unknown 52, elapsed"));
  // The summary says why, for each reason how many.
  EXPECT_THAT(r.err, HasSubstr("; unknown: 52 cannot connect to the service (-3)\n"));

  // --free-only prints nothing, but the exit status and the summary still tell.
  r = RunCli(
      {"-l", "1", "-t", "com", "--free-only", "--busy-budget", "0", "--host", RefusedHost()});
  EXPECT_EQ(r.exit, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("unknown 26"));

  // Answered and failed checks in one search: a name over 253 bytes is never
  // sent and fails as -9.
  const std::string longName(260, 'x');
  r = RunCli(With({"-m", "words", "--words", "-", "--json"}), "abc\n" + longName + "\n");
  EXPECT_EQ(r.exit, 3);
  EXPECT_THAT(r.err, HasSubstr("; unknown: 2 name over 253 bytes, not sent (-9)"));
  EXPECT_THAT(r.Lines(), ElementsAre(HasSubstr(R"("list":"registered","name":"abc","type":"com")"),
                                     HasSubstr(R"("list":"free","name":"abc","type":"cn")"),
                                     HasSubstr(R"("list":"unknown")"),
                                     // An unknown row says why.
                                     HasSubstr(R"("result":-9,"evidence":"263-byte name xxx)")));
  EXPECT_EQ(Count(r.err, "warning"), 1u);
  EXPECT_THAT(r.err, HasSubstr("checks 4, free 1, registered 1, unknown 2"));

  // The window's lists keep their shape: unknown rows are saved with the
  // registered ones.
  const std::string taken = dir + "/taken.txt";
  r = RunCli({"-m", "single", "--name", "abc", "-t", "com", "--busy-budget", "0", "--host",
              RefusedHost(), "--save-registered", taken});
  EXPECT_EQ(r.exit, 3);
  EXPECT_GT(std::filesystem::file_size(taken), 0u);
}

TEST_F(CliTest, RowsAreEscapedSoThatEachIsOneLineOfFiveFields) {
  const std::string name = "a\tb\x1b[31m\\\x7f\r\nHost: evil\r\n\r\n";
  const auto r = RunCli(With({"-m", "single", "--name", name, "-t", "com,cn"}));
  ASSERT_EQ(r.Lines().size(), 2u) << r.out;
  for (const auto& line : r.Lines()) {
    // Five fields, and the mark of the demo service's made-up answers.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
    // The name, lower-cased as every name is.
    EXPECT_THAT(line, HasSubstr("\ta\\tb\\x1b[31m\\\\\\x7f\\r\\nhost: evil\\r\\n\\r\\n\t"));
  }
  // -t takes domain labels only; a full name's type is what follows its dot.
  EXPECT_THAT(RunCli(With({"abc.c\tn"})).out, HasSubstr("\tc\\tn\t"));
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(RowFormatTest, TsvEscapesControlBytesAndBackslash) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"我abc", "我abc"},
      {"a\\b", "a\\\\b"},
      {"\t\r\n", "\\t\\r\\n"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeTsvField(c.in), c.out) << c.in;
  EXPECT_STREQ(RowOutcome(1), "free");
  EXPECT_STREQ(RowOutcome(2), "registered");
  EXPECT_STREQ(RowOutcome(0), "unknown");
  EXPECT_STREQ(RowOutcome(-12), "unknown");
}

TEST_F(CliTest, UnreadableInputFilesAreRefusedBeforeAnyCheck) {
  const std::string unreadable = dir + "/unreadable.txt";
  std::ofstream(unreadable) << "abc\n";
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir, "Is a directory"},
      {"/proc/self/mem", "Input/output error"},
      {dir + "/missing.txt", "No such file or directory"},
  };
  if (geteuid() != 0) cases.push_back({unreadable, "Permission denied"});  // root reads anything
  for (const auto& [path, reason] : cases) {
    for (const char* option : {"--words", "--syllables"}) {
      const auto r = RunCli(With({"-m", option[2] == 'w' ? "words" : "pinyin", option, path}));
      EXPECT_EQ(r.exit, 2) << path;
      EXPECT_THAT(r.err, HasSubstr("cannot read " + path + ": " + reason));
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

TEST_F(CliTest, PatternRowsComeInCandidateOrder) {
  const auto r = RunCli(With({"-m", "pattern", "--pattern", "[xq]\\VD", "-t", "com", "-j", "8",
                              "--resume", "5", "--prefix", "my"}));
  EXPECT_EQ(r.exit, 0) << r.err;
  std::vector<std::string> expected;
  for (const char* first : {"x", "q"}) {
    for (char digit = '0'; digit <= '9'; ++digit) {
      const std::string name = std::string("my") + first + "v" + digit;
      expected.push_back(
          std::string(test::DemoRegisteredNames().count(name + ".com") ? "registered" : "free") +
          "\t" + name + "\tcom\t5\t" +
          (test::DemoRegisteredNames().count(name + ".com") ? "2" : "1") + "\tdemo");
    }
  }
  expected.erase(expected.begin(), expected.begin() + 5);
  EXPECT_EQ(r.Lines(), expected);
}

// A state file is read as strictly as --resume: a figure that is not a
// whole number, or a line that is not as written, is refused with the file
// and the line; a file as the program writes it is taken.
TEST_F(CliTest, AStateFileThatIsNotAsWrittenIsRefusedWithItsLine) {
  SetMessageLanguage(Language::English);
  const std::string state = dir + "/strict.state";
  // The fingerprint of this search, as the program writes it.
  const std::vector<std::string> search = {"-l",       "3", "-t",      "com,cn", "--prefix", "x",
                                           "--suffix", "y", "--state", state,    "--count"};
  const std::string header = "kestrune-cli state";
  const std::string search2 = "search ad938521785be2a2";
  const struct {
    std::string resumeLine;
    std::string after;
    int line;  // 0: taken
  } cases[] = {
      {"resume 10", "", 0},       {"resume 10", "\n", 0},
      {"resume 1e3", "", 3},      {"resume 0x10", "", 3},
      {"resume 5 junk", "", 3},   {"resume -5", "", 3},
      {"resume ", "", 3},         {"resume 99999999999999999999", "", 3},
      {"resume 10", "more\n", 4},
  };
  for (const auto& c : cases) {
    std::ofstream(state) << header << "\n" << search2 << "\n" << c.resumeLine << "\n" << c.after;
    const auto r = RunCli(With(search));
    if (c.line == 0) {
      EXPECT_EQ(r.exit, 0) << c.resumeLine << ": " << r.err;
      EXPECT_EQ(r.out, std::to_string((17576 - 5) * 2) + "\n");
    } else {
      EXPECT_EQ(r.exit, 2) << c.resumeLine;
      EXPECT_THAT(
          r.err, HasSubstr("kestrune-cli: cannot read " + state +
                           ": not a kestrune-cli state file (line " + std::to_string(c.line) + ")"))
          << r.err;
    }
  }
  SetMessageLanguage(Language::Chinese);
}

TEST_F(CliTest, StateFileCarriesAnInterruptedSearchToItsEnd) {
  CheckServerOptions slow;
  slow.latencyMs = 20;
  test::DemoService slowService(slow);
  const std::string state = dir + "/run.state";
  const std::vector<std::string> args = {"-l", "2",       "-t",  "com,net", "-j",
                                         "4",  "--state", state, "-q"};
  std::atomic<int> interrupts{0};
  std::thread presser([&] {
    test::WaitUntil([&] { return slowService.Server().GetStats().queries >= 40; });
    interrupts = 1;
  });
  auto first = args;
  first.insert(first.end(), {"--host", slowService.HostPort()});
  const auto one = RunCli(first, "", &interrupts);
  presser.join();
  EXPECT_EQ(one.exit, 130);
  ASSERT_TRUE(std::filesystem::exists(state));
  std::ifstream in(state);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(kept, HasSubstr("resume " + std::to_string(one.Lines().size()) + "\n"));
  EXPECT_EQ(ResumeFigure(one.err), static_cast<long long>(one.Lines().size()));
  EXPECT_LT(one.Lines().size(), 1352u);

  // Another search refuses the file and leaves it alone.
  auto other = With({"-l", "3", "-t", "com,cn", "--state", state});
  const auto refused = RunCli(other);
  EXPECT_EQ(refused.exit, 2);
  EXPECT_THAT(refused.err, HasSubstr("another search"));

  // The same search goes on from it, to its end, and removes it.
  const auto two = RunCli(With(args));
  EXPECT_EQ(two.exit, 0) << two.err;
  EXPECT_FALSE(std::filesystem::exists(state));
  ExpectEachRowOnce({one.out, two.out}, 1352);
}

TEST_F(CliTest, TimeOutAndBusyBudgetOptionsBoundEachCheck) {
  // A silent service: each attempt ends at --timeout, far below the default
  // minute, and the check fails as ReceiveFailed.
  test::ScriptedServer silent([](test::ScriptedConnection& c) {
    c.ReadRequest();
    c.HoldOpen(std::chrono::seconds(30));
  });
  auto r = RunCli({"-m", "single", "--name", "abc", "-t", "com", "--timeout", "0.2",
                   "--connect-timeout", "5", "--host", silent.HostPort()});
  EXPECT_EQ(r.exit, 3);
  EXPECT_THAT(r.Lines(), ElementsAre("unknown\tabc\tcom\t3\t-6"));
  EXPECT_EQ(Count(r.err, "warning"), 1u) << r.err;

  // A service that is always busy: with no budget the name is given up at
  // the first answer instead of after five minutes.
  test::ScriptedServer busy([](test::ScriptedConnection& c) {
    c.ReadRequest();
    const std::string body = "<original>212 : rate-limited</original>";
    c.Send("HTTP/1.1 200 OK\r\nRetry-After: 1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body);
  });
  r = RunCli({"-m", "single", "--name", "abc", "-t", "com", "--busy-budget", "0", "--host",
              busy.HostPort()});
  EXPECT_EQ(r.exit, 3);
  EXPECT_THAT(r.Lines(), ElementsAre("unknown\tabc\tcom\t3\t-10"));
  EXPECT_THAT(r.err, HasSubstr("busy"));
  busy.Stop();
  // The service's status, asked once before the search, and the one check.
  EXPECT_EQ(busy.ConnectionCount(), 2);
}

TEST_F(CliTest, TheFinalWaitEndsAtItsDeadline) {
  // A service that takes the connection and never answers.
  test::ScriptedServer silent([](test::ScriptedConnection& c) {
    c.ReadRequest();
    c.HoldOpen(std::chrono::seconds(30));
  });
  m_finalWait = std::chrono::milliseconds(300);
  std::atomic<int> interrupts{0};
  std::thread presser([&] {
    silent.WaitForConnections(2);
    interrupts = 1;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto r =
      RunCli({"-l", "2", "-t", "com", "-j", "2", "--timeout", "60", "--host", silent.HostPort()},
             "", &interrupts);
  presser.join();
  EXPECT_EQ(r.exit, 130);
  EXPECT_TRUE(m_leftThreads);
  EXPECT_THAT(r.err, HasSubstr("gave up waiting"));
  EXPECT_EQ(ResumeFigure(r.err), 0);
  EXPECT_EQ(r.out, "");
  // Far from the checks' own 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A search left running when Run returns (a second Ctrl-C, or the final
// wait's deadline) keeps what its threads use alive by itself: the app and
// its streams are destroyed while workers are still blocked in a check, the
// checks then end and record their rows, and the search's objects go with
// the last thread. Under AddressSanitizer any use of a destroyed object
// fails; the search kept alive for ever fails the expiry below.
TEST(CliLifetime, ASearchLeftRunningOutlivesTheAppSafely) {
  for (const bool secondInterrupt : {true, false}) {
    SCOPED_TRACE(secondInterrupt ? "second Ctrl-C" : "final wait deadline");
    std::atomic<bool> release{false};
    test::ScriptedServer server([&release](test::ScriptedConnection& c) {
      c.ReadRequest();
      for (int i = 0; i < 6000 && !release.load(); ++i) c.Pause(std::chrono::milliseconds(10));
      const std::string body = "<original>210 : free</original>";
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body);
    });
    std::weak_ptr<const void> search;
    {
      std::ostringstream out, err;
      std::istringstream in;
      std::atomic<int> interrupts{0};
      auto app = std::make_unique<CliApp>(CliStreams{out, err, in, false}, &interrupts);
      app->SetFinalWaitLimit(std::chrono::milliseconds(300));
      std::thread presser([&] {
        server.WaitForConnections(2);
        interrupts = secondInterrupt ? 2 : 1;
      });
      const int exit = app->Run({"kestrune-cli", "-l", "2", "-t", "com,cn", "-j", "2", "--timeout",
                                 "120", "--host", server.HostPort()});
      presser.join();
      EXPECT_EQ(exit, 130);
      EXPECT_TRUE(app->LeftThreadsRunning());
      search = app->LastSearch();
      EXPECT_FALSE(search.expired());
      app.reset();
    }
    // The app and its streams are gone; both workers still wait for their
    // answer.
    EXPECT_FALSE(search.expired());
    release = true;
    EXPECT_TRUE(test::WaitUntil([&] { return search.expired(); }, std::chrono::seconds(60)));
    server.Stop();
  }
}

// The real program: Ctrl-C once stops and prints the running workers' rows;
// a second Ctrl-C ends it at once; a closed stdout stops it.
class CliProcessTest : public ::testing::Test {
 protected:
  void Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    m_pid = fork();
    ASSERT_GE(m_pid, 0);
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      putenv(const_cast<char*>("LC_ALL=en_US.UTF-8"));
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      std::vector<std::string> copy = args;
      copy.insert(copy.begin(), KESTRUNE_CLI_PATH);
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  // Reads stdout until the given number of lines arrived or the pipe closed.
  std::string ReadLines(std::size_t lines, int timeoutMs = 20000) {
    return Read(m_out, lines, timeoutMs);
  }
  // Everything on stderr up to the program's end.
  std::string ReadErr(int timeoutMs = 20000) { return Read(m_err, SIZE_MAX, timeoutMs); }
  static std::string Read(int fd, std::size_t lines, int timeoutMs) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }
  int WaitExit(int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }
  void TearDown() override {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }
  // The rest of a search from `resume`, run in-process against a fast
  // service: its stdout.
  std::string RunRest(std::vector<std::string> args, long long resume) {
    test::DemoService fast;
    args.insert(args.end(), {"--resume", std::to_string(resume), "--host", fast.HostPort()});
    args.insert(args.begin(), "kestrune-cli");
    std::ostringstream out, err;
    std::istringstream in;
    CliApp app({out, err, in, false}, nullptr);
    EXPECT_EQ(app.Run(args), 0) << err.str();
    return out.str();
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
};

TEST_F(CliProcessTest, FirstCtrlCStopsPrintsTheRunningWorkersRowsAndTheResumeCount) {
  CheckServerOptions slow;
  slow.latencyMs = 100;
  test::DemoService service(slow);
  const std::vector<std::string> search = {"-l", "2", "-j", "4", "-t", "com,net"};
  auto args = search;
  args.insert(args.end(), {"--host", service.HostPort()});
  Spawn(args);
  std::string out = ReadLines(4);
  ASSERT_FALSE(out.empty());
  kill(m_pid, SIGINT);
  out += ReadLines(SIZE_MAX, 20000);
  EXPECT_EQ(WaitExit(), 130);
  const std::string err = ReadErr();
  // Every candidate handed out was finished and printed whole: the resume
  // count is exactly the rows printed, and nothing is left out or repeated.
  const long long resume = ResumeFigure(err);
  EXPECT_EQ(resume, static_cast<long long>(Count(out, "\n"))) << err;
  EXPECT_EQ(SummaryChecks(err), resume) << err;
  EXPECT_LT(resume, 1352);
  EXPECT_THAT(err, HasSubstr("stopping: "));
  EXPECT_THAT(err, HasSubstr("interrupted"));
  ExpectEachRowOnce({out, RunRest(search, resume)}, 1352);
}

TEST_F(CliProcessTest, SecondCtrlCExitsAtOnceWithALosslessResumeCount) {
  CheckServerOptions slow;
  slow.latencyMs = 400;
  test::DemoService service(slow);
  const std::vector<std::string> search = {"-l", "2", "-j", "6", "-t", "com,net"};
  auto args = search;
  args.insert(args.end(), {"--host", service.HostPort()});
  Spawn(args);
  std::string out = ReadLines(4);
  ASSERT_FALSE(out.empty());
  // Both presses while workers wait on the slow service.
  kill(m_pid, SIGINT);
  usleep(50000);
  kill(m_pid, SIGINT);
  EXPECT_EQ(WaitExit(10000), 130);  // the slow service would take minutes
  out += ReadLines(SIZE_MAX, 2000);
  const std::string err = ReadErr(2000);
  const long long resume = ResumeFigure(err);
  ASSERT_GE(resume, 0) << err;
  EXPECT_EQ(resume, static_cast<long long>(Count(out, "\n")));
  ExpectEachRowOnce({out, RunRest(search, resume)}, 1352);
}

TEST_F(CliProcessTest, AClosedStdoutStopsTheSearchAndStillSavesTheLists) {
  CheckServerOptions slow;
  slow.latencyMs = 20;
  test::DemoService service(slow);
  test::TempDir tmp("kestrune-cli-pipe");
  const std::string freePath = tmp.File("free.txt");
  const std::string takenPath = tmp.File("taken.txt");
  Spawn({"-l", "3", "-j", "2", "-t", "com", "--host", service.HostPort(), "--save-free", freePath,
         "--save-registered", takenPath});
  ASSERT_FALSE(ReadLines(1).empty());
  close(m_out);  // as `| head -1` does
  m_out = -1;
  EXPECT_EQ(WaitExit(), 141);
  const std::string err = ReadErr();
  EXPECT_THAT(err, HasSubstr("stdout closed"));
  const long long resume = ResumeFigure(err);
  EXPECT_GE(resume, 1);
  // The lists hold exactly the names before the resume figure: a resumed
  // search saves the rest, and none twice.
  std::set<std::string> saved;
  for (const std::string& path : {freePath, takenPath}) {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) saved.insert(line.substr(0, line.find(' ')));
  }
  std::set<std::string> expected;
  for (long long i = 0; i < resume; ++i) {
    expected.insert(std::string{static_cast<char>('a' + i / 676),
                                static_cast<char>('a' + i / 26 % 26),
                                static_cast<char>('a' + i % 26)} +
                    ".com");
  }
  EXPECT_EQ(saved, expected);
  // The summary counts the rows written, which are those saved.
  EXPECT_EQ(SummaryChecks(err), resume) << err;
  // Stopped early: far from all 17576 names were asked.
  EXPECT_LT(service.Server().GetStats().queries, 17576u);
}

// SIGTERM and SIGHUP stop a search as the first Ctrl-C does: the running
// checks' rows, the figure to resume from on stderr and in the state file,
// and 128 + the signal's number.
TEST_F(CliProcessTest, TermAndHangUpStopTheSearchAsCtrlCDoes) {
  CheckServerOptions slow;
  slow.latencyMs = 100;
  test::DemoService service(slow);
  test::TempDir tmp("kestrune-cli-signal");
  const std::vector<std::string> search = {"-l", "2", "-j", "4", "-t", "com,net"};
  for (const auto& [signal, exit, name] :
       {std::tuple{SIGTERM, 143, "SIGTERM"}, std::tuple{SIGHUP, 129, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    const std::string state = tmp.File(std::string(name) + ".state");
    auto args = search;
    args.insert(args.end(), {"--host", service.HostPort(), "--state", state});
    Spawn(args);
    std::string out = ReadLines(4);
    ASSERT_FALSE(out.empty());
    kill(m_pid, signal);
    out += ReadLines(SIZE_MAX, 20000);
    EXPECT_EQ(WaitExit(), exit);
    const std::string err = ReadErr();
    close(m_out);
    close(m_err);
    m_out = m_err = -1;
    const long long resume = ResumeFigure(err);
    EXPECT_EQ(resume, static_cast<long long>(Count(out, "\n"))) << err;
    EXPECT_THAT(err, HasSubstr(std::string("received ") + name + "; to go on"));
    std::ifstream in(state);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(kept, HasSubstr("resume " + std::to_string(resume) + "\n"));
    ExpectEachRowOnce({out, RunRest(search, resume)}, 1352);
  }

  // Before the search starts there is nothing to stop gently: a word list
  // that never comes (a FIFO nobody opens) does not hold the program. The
  // signal is sent once the program blocks it, so that its own exit status
  // tells, not the signal's default action.
  const std::string fifo = tmp.File("words");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Spawn({"-m", "words", "--words", fifo, "--host", service.HostPort()});
  const auto blocked = [&] {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) {
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) == 1;
      }
    }
    return false;
  };
  ASSERT_TRUE(test::WaitUntil(blocked));
  kill(m_pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(test::WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }));
  m_pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
}

// A settings value the search would use and cannot is a usage error naming
// the file, the key and the value; an option that replaces it lets the
// search run.
TEST_F(CliProcessTest, AnInvalidSettingsValueIsAUsageError) {
  test::DemoService service;
  test::TempDir config("kestrune-cli-config");
  std::filesystem::create_directories(config.Path() / "kestrune");
  const std::string file = (config.Path() / "kestrune" / "kestrune.conf").string();
  const std::string ms = ": not a whole number of milliseconds from 1 to 86400000";
  const struct {
    std::string setting;
    std::vector<std::string> args;
    std::string message;  // empty: the search runs
  } cases[] = {
      {"checkServiceHost=127.0.0.1:99999",
       {},
       "checkServiceHost: 127.0.0.1:99999: port 99999 is outside 1-65535"},
      {"connectTimeoutMs=abc", {}, "connectTimeoutMs: abc" + ms},
      {"connectTimeoutMs=-5", {}, "connectTimeoutMs: -5" + ms},
      {"connectTimeoutMs=0", {}, "connectTimeoutMs: 0" + ms},
      {"exchangeTimeoutMs=86400001", {}, "exchangeTimeoutMs: 86400001" + ms},
      {"exchangeTimeoutMs=1e3", {}, "exchangeTimeoutMs: 1e3" + ms},
      {"connectTimeoutMs=abc", {"--connect-timeout", "5"}, ""},
      {"exchangeTimeoutMs=0", {"--timeout", "5"}, ""},
      // The command line has no web panel.
      {"webPanelHost=web.test:0", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    std::ofstream(file) << "[General]\n" << c.setting << "\n";
    auto args = c.args;
    args.insert(args.end(), {"-m", "single", "--name", "abc", "-t", "cn"});
    if (c.setting.starts_with("checkServiceHost")) {
      Spawn(args, {"XDG_CONFIG_HOME=" + config.Path().string(), "KESTRUNE_CHECK_HOST="});
    } else {
      Spawn(args, {"XDG_CONFIG_HOME=" + config.Path().string(),
                   "KESTRUNE_CHECK_HOST=" + service.HostPort()});
    }
    EXPECT_EQ(WaitExit(), c.message.empty() ? 0 : 2);
    const std::string out = ReadLines(1, 1000);
    const std::string err = ReadErr();
    close(m_out);
    close(m_err);
    m_out = m_err = -1;
    if (c.message.empty()) {
      EXPECT_EQ(out, "free\tabc\tcn\t3\t1\tdemo\n") << err;
    } else {
      EXPECT_THAT(err, HasSubstr("kestrune-cli: " + file + ": " + c.message));
      EXPECT_EQ(out, "");
    }
  }
  EXPECT_EQ(service.Server().GetStats().queries, 3u);
}

}  // namespace
}  // namespace kestrune
