// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd, the real program, speaks the locale's language on its
// command line and in its log: --help, a usage error and every line on
// stderr are Chinese for a Chinese locale and for none at all, English for
// an English one, and every line on stderr names the program.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "checkd/CheckdCommandMessages.h"
#include "checkd/CheckdOptionTable.h"
#include "options/OptionTable.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

struct Finished {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with args and an environment of env alone, its output in
// files of dir. With serveUntil, the program serves: once it names its
// address on stdout and serveUntil(its stderr) holds, it is sent SIGTERM. A
// program still running after a minute is killed.
Finished RunCheckd(const test::TempDir& dir, std::vector<std::string> args,
                   std::vector<std::string> env,
                   const std::function<bool(const std::string&)>& serveUntil = {}) {
  const std::string outPath = dir.File("stdout");
  const std::string errPath = dir.File("stderr");
  // Emptied before the program starts: the last run's output must not pass
  // for this one's.
  std::ofstream(outPath, std::ios::trunc).close();
  std::ofstream(errPath, std::ios::trunc).close();
  args.insert(args.begin(), KESTRUNE_CHECKD_PATH);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : env) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Finished finished;
  if (pid < 0) return finished;
  int status = 0;
  pid_t ended = 0;
  bool stopped = !serveUntil;
  for (int waited = 0; (ended = ::waitpid(pid, &status, WNOHANG)) == 0 && waited < 6000; ++waited) {
    if (!stopped && Contents(outPath).find(" listening on ") != std::string::npos &&
        serveUntil(Contents(errPath))) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
    ::usleep(10000);
  }
  if (ended != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "kestrune-checkd did not end";
    return finished;
  }
  finished.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  finished.out = Contents(outPath);
  finished.err = Contents(errPath);
  return finished;
}

TEST(CheckdLanguageTest, HelpAndUsageErrorsFollowTheLocale) {
  ASSERT_NE(CheckdUsage(Language::Chinese), CheckdUsage(Language::English));
  struct Case {
    std::vector<std::string> env;
    Language language;
  };
  const Case cases[] = {
      {{"LANG=zh_CN.UTF-8"}, Language::Chinese},
      {{}, Language::Chinese},  // no locale at all
      {{"LANG=en_US.UTF-8"}, Language::English},
  };
  test::TempDir dir("checkd-language");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "no locale" : c.env[0]);
    const std::string usage = CheckdUsage(c.language);

    const Finished help = RunCheckd(dir, {"--help"}, c.env);
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out, usage);
    EXPECT_EQ(help.err, "");

    const Finished refused = RunCheckd(dir, {"--latency-ms", "soon"}, c.env);
    EXPECT_EQ(refused.exit, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "kestrune-checkd: " + Text(c.language, CheckdCommandMessage::LatencyNotMilliseconds) +
                  "\nkestrune-checkd: " + Text(c.language, CheckdCommandMessage::TryHelp) + "\n");

    for (const char* version : {"-V", "--version"}) {
      const Finished shown = RunCheckd(dir, {version}, c.env);
      EXPECT_EQ(shown.exit, 0);
      EXPECT_EQ(shown.out.rfind("kestrune-checkd 1.0.0\n", 0), 0u) << shown.out;
      EXPECT_EQ(shown.err, "");
    }
  }
}

// Every line of --help fits a terminal of 80 columns, a Chinese character
// taking two.
TEST(CheckdLanguageTest, HelpFitsEightyColumns) {
  for (const Language language : {Language::Chinese, Language::English}) {
    const std::string usage = CheckdUsage(language);
    std::size_t start = 0;
    for (std::size_t end = usage.find('\n'); end != std::string::npos;
         start = end + 1, end = usage.find('\n', start)) {
      const std::string line = usage.substr(start, end - start);
      EXPECT_LE(DisplayWidth(line), 80u) << line;
    }
    EXPECT_EQ(start, usage.size()) << "the help ends in a line break";
  }
}

bool HasChinese(const std::string& line) {
  // Every Chinese character and full-width sign is three bytes or more in
  // UTF-8, with a lead byte of 0xE3 or above.
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0xE3) return true;
  }
  return false;
}

// What the service tells on stderr as it starts, serves and refuses: every
// line starts with the program's name and is in the locale's language. A
// service that registries are asked through and that listens beyond
// loopback warns that whoever reaches it spends the user's quota.
TEST(CheckdLanguageTest, EveryLineOnStderrIsInTheLocalesLanguage) {
  test::TempDir dir("checkd-stderr");
  // Real mode with nothing to ask on any network: no DNS, no cache, an RDAP
  // bootstrap without servers; no name is asked anyway.
  std::ofstream(dir.File("bootstrap.json"))
      << R"({"version":"1.0","publication":"2024-01-01T00:00:00Z","services":[]})";
  const std::string soa =
      "com.\t900\tin\tsoa\ta.gtld-servers.net. nstld.verisign-grs.com. 1765800000 1800 900 "
      "604800 86400\n";
  std::ofstream(dir.File("com.zone")) << soa << "google.com.\t172800\tin\tns\tns1.google.com.\n"
                                      << soa;
  std::ofstream(dir.File("cut.zone")) << soa << "google.com.\t172800\tin\tns\tns1.google.com.\n";
  const std::vector<std::string> real = {"--no-dns", "--cache", "none", "--rdap-bootstrap",
                                         dir.File("bootstrap.json")};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit;
    std::size_t lines;  // on stderr
    bool warns;
  };
  std::vector<Case> cases = {
      {"demo", {"--demo", "--listen", "127.0.0.1:0"}, 0, 2, false},
      {"real on loopback", {"--listen", "127.0.0.1:0"}, 0, 2, false},
      {"real beyond loopback", {"--listen", "0.0.0.0:0"}, 0, 3, true},
      {"zones loaded while serving",
       {"--offline", "--zone", dir.File("com.zone"), "--listen", "127.0.0.1:0"},
       0,
       3,
       false},
      {"a zone found damaged while serving",
       {"--offline", "--zone", dir.File("cut.zone"), "--listen", "127.0.0.1:0"},
       1,
       3,
       false},
      // Told before it listens: nothing to load.
      {"a missing zone file",
       {"--offline", "--zone", dir.File("missing.zone"), "--listen", "127.0.0.1:0"},
       1,
       1,
       false},
      {"a usage error", {"--listen", "nowhere"}, 2, 2, false},
      {"a missing file", {"--registry", dir.File("missing.txt")}, 1, 1, false},
  };
  for (Case& c : cases) {
    if (c.args[0] == "--listen") c.args.insert(c.args.end(), real.begin(), real.end());
  }
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"LANG=zh_CN.UTF-8"}, std::vector<std::string>{},
        std::vector<std::string>{"LANG=en_US.UTF-8"}}) {
    const Language language =
        env.empty() || env[0] != "LANG=en_US.UTF-8" ? Language::Chinese : Language::English;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (env.empty() ? ", no locale" : ", " + env[0]));
      // A service that runs is stopped once it has said all it says on
      // starting; one that fails ends by itself.
      const Finished run = RunCheckd(dir, c.args, env, [&](const std::string& err) {
        return c.exit == 0 &&
               static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n')) >= c.lines;
      });
      EXPECT_EQ(run.exit, c.exit) << run.err;
      std::vector<std::string> lines;
      std::istringstream err(run.err);
      for (std::string line; std::getline(err, line);) lines.push_back(line);
      EXPECT_EQ(lines.size(), c.lines) << run.err;
      for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("kestrune-checkd: ", 0), 0u) << line;
        EXPECT_EQ(HasChinese(line), language == Language::Chinese) << line;
      }
      if (c.warns) {
        const std::size_t at = run.out.find(" listening on ");
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string address = run.out.substr(at + 14, run.out.find(' ', at + 14) - (at + 14));
        EXPECT_NE(run.err.find(Text(language, CheckdCommandMessage::ListenNotLoopback, address)),
                  std::string::npos)
            << run.err;
      } else {
        EXPECT_EQ(
            run.err.find(Text(language, CheckdCommandMessage::ListenNotLoopback, "").substr(0, 10)),
            std::string::npos)
            << run.err;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune
