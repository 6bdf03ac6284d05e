#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/CliApp.h"
#include "support/DemoService.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

struct CliResult {
  int exit = -1;
  std::string out;
  std::string err;
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

class CliTest : public ::testing::Test {
 protected:
  CliResult RunCli(std::vector<std::string> args, const std::string& input = "",
                   const std::atomic<int>* interrupts = nullptr, bool terminal = false) {
    args.insert(args.begin(), "kestrune-cli");
    std::ostringstream out, err;
    std::istringstream in(input);
    CliApp app({out, err, in, terminal}, interrupts);
    CliResult r;
    r.exit = app.Run(args);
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
};

TEST_F(CliTest, SingleNamePrintsOneRowPerType) {
  const auto r = RunCli(With({"-m", "single", "--name", "abc", "-t", "com,cn"}));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.Lines(), UnorderedElementsAre("registered\tabc\tcom\t3\t2", "free\tabc\tcn\t3\t1"));
}

TEST_F(CliTest, JsonAndFreeOnlyShapeTheRows) {
  auto r = RunCli(With({"-m", "single", "--name", "abc", "--json"}));
  EXPECT_THAT(r.Lines(),
              UnorderedElementsAre(
                  R"({"list":"registered","name":"abc","type":"com","length":3,"result":2})",
                  R"({"list":"free","name":"abc","type":"cn","length":3,"result":1})"));
  r = RunCli(With({"-m", "single", "--name", "abc", "--free-only", "--prefix", "我"}));
  EXPECT_THAT(r.Lines(), UnorderedElementsAre("free\t我abc\tcom\t5\t1", "free\t我abc\tcn\t5\t1"));
}

TEST_F(CliTest, EveryModeRunsFromTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::size_t rows;
  } cases[] = {
      {{"-l", "2", "-t", "com"}, "", 676},
      {{"-c", "digits", "-l", "2", "--resume", "180"}, "", 20},
      {{"-c", "alnum", "-l", "1", "-q"}, "", 72},
      {{"-c", "custom", "--chars", "AB", "-l", "2", "-r", "1"}, "", 8},
      {{"-m", "words", "--words", "-"}, "Foo\nbar\r\n\nqux\n", 8},
      {{"-m", "pinyin", "-k", "1", "-t", "com"}, "", 410},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(With(c.args), c.input);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.Lines().size(), c.rows) << c.args[0] << " " << c.args[1];
  }
  const auto words = RunCli(With({"-m", "words", "--words", "-", "-t", "cn"}), "Foo\nbar\n");
  EXPECT_THAT(words.Lines(), UnorderedElementsAre("free\tfoo\tcn\t3\t1", "free\tbar\tcn\t3\t1"));
}

TEST_F(CliTest, SyllableFileLinesJoinAsInTheEditor) {
  const std::string path = dir + "/syllables.txt";
  std::ofstream(path) << "Ba,b\nc\n";
  const auto r = RunCli(With({"-m", "pinyin", "--syllables", path, "-t", "cn"}));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.Lines(), UnorderedElementsAre("free\tba\tcn\t2\t1", "free\tbc\tcn\t2\t1"));
}

TEST_F(CliTest, RefusalsPrintTheMessageAndExitOne) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-j", "0"}, "线程数小于等于0,无法运行啊！"},
      {{"-c", "custom"}, "没有自定义字符!"},
      {{"-r", "8"}, "重复次数大于等于8,无法运行啊！"},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(With(c.args));
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-m", "nope"},  {"-c", "greek"},
      {"-k", "6"}, {"-l", "abc"},   {"-j"},
      {"extra"},   {"-m", "words"}, {"-m", "words", "--words", "/nonexistent/x"}};
  for (const auto& args : cases) {
    const auto r = RunCli(args);
    EXPECT_EQ(r.exit, 2) << args[0];
    EXPECT_FALSE(r.err.empty());
  }
  const auto help = RunCli({"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_THAT(help.out, HasSubstr("--save-free"));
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

  // The same file again: left as it is, the rows still printed.
  const auto again = RunCli(With({"-m", "single", "--name", "abc", "--save-free", freePath}));
  EXPECT_EQ(again.exit, 1);
  EXPECT_THAT(again.err, HasSubstr("保存失败因为:文件存在了 o(∩_∩)o !"));
  EXPECT_EQ(again.Lines().size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(freePath), 39u);
}

TEST_F(CliTest, ProgressGoesToATerminalUnlessQuiet) {
  CheckServerOptions slow;
  slow.latencyMs = 400;
  test::DemoService slowService(slow);
  const std::vector<std::string> args = {"-m", "single",     "--name", "abc",
                                         "-t", "com,cn,net", "--host", slowService.HostPort()};
  const auto shown = RunCli(args, "", nullptr, true);
  EXPECT_EQ(shown.exit, 0);
  EXPECT_THAT(shown.err, HasSubstr("总共: 3"));
  EXPECT_EQ(shown.Lines().size(), 3u);  // rows alone on stdout

  auto quiet = args;
  quiet.push_back("-q");
  EXPECT_EQ(RunCli(quiet, "", nullptr, true).err, "");
  EXPECT_EQ(RunCli(args).err, "");  // not a terminal
}

TEST_F(CliTest, AnInterruptStopsTheSearchAndExits130) {
  std::atomic<int> interrupts{1};  // pressed before the first sweep
  const auto r = RunCli(With({"-l", "3", "-j", "2"}), "", &interrupts);
  EXPECT_EQ(r.exit, 130);
  EXPECT_LT(r.Lines().size(), 17576u * 2);
}

// The real program: Ctrl-C once stops and prints the running workers' rows;
// a second Ctrl-C ends it at once.
class CliProcessTest : public ::testing::Test {
 protected:
  void Spawn(const std::vector<std::string>& args) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    m_pid = fork();
    ASSERT_GE(m_pid, 0);
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      std::vector<std::string> copy = args;
      copy.insert(copy.begin(), KESTRUNE_CLI_PATH);
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    m_out = out[0];
  }
  // Reads stdout until the given number of lines arrived or the pipe closed.
  std::string ReadLines(std::size_t lines, int timeoutMs = 20000) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(m_out, buf, sizeof buf);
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
  }

  pid_t m_pid = -1;
  int m_out = -1;
};

TEST_F(CliProcessTest, FirstCtrlCStopsAndPrintsTheRunningWorkersRows) {
  CheckServerOptions slow;
  slow.latencyMs = 300;
  test::DemoService service(slow);
  Spawn({"-l", "3", "-j", "4", "-t", "com", "--host", service.HostPort()});
  ASSERT_FALSE(ReadLines(1).empty());
  kill(m_pid, SIGINT);
  EXPECT_EQ(WaitExit(), 130);
  const std::string rest = ReadLines(100000, 2000);
  // Only the workers alive at the stop finish; far from all 17576 names.
  EXPECT_LT(std::count(rest.begin(), rest.end(), '\n'), 100);
}

TEST_F(CliProcessTest, SecondCtrlCExitsAtOnce) {
  CheckServerOptions slow;
  slow.latencyMs = 5000;
  test::DemoService service(slow);
  Spawn({"-l", "3", "-j", "4", "-t", "com", "--host", service.HostPort()});
  ASSERT_TRUE(service.Server().GetStats().queries == 0);
  // Wait until the workers are waiting on the slow service.
  for (int i = 0; i < 2000 && service.Server().GetStats().waiting < 4; ++i) usleep(10000);
  kill(m_pid, SIGINT);
  usleep(100000);
  kill(m_pid, SIGINT);
  EXPECT_EQ(WaitExit(3000), 130);
}

}  // namespace
}  // namespace kestrune
