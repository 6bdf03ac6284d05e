// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd, the real program, speaks the locale's language on its
// command line: --help and a usage error are Chinese for a Chinese locale and
// for none at all, English for an English one.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checkd/CheckdCommandMessages.h"
#include "checkd/CheckdOptionTable.h"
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
// files of dir. A program still running after a minute is killed.
Finished RunCheckd(const test::TempDir& dir, std::vector<std::string> args,
                   std::vector<std::string> env) {
  const std::string outPath = dir.File("stdout");
  const std::string errPath = dir.File("stderr");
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
  for (int waited = 0; (ended = ::waitpid(pid, &status, WNOHANG)) == 0 && waited < 6000; ++waited) {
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
                  "\n" + usage);
  }
}

}  // namespace
}  // namespace kestrune
