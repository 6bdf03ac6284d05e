// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli with several prefixes and suffixes and named sets of domain
// types, against the demo service on loopback: --count, --list, the rows in
// their order, and a search stopped and resumed through its state file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/CliApp.h"
#include "platform/Language.h"
#include "support/DemoService.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the command line in-process and checks its exit status, stdout and stderr. The fixture's
// SetUp must come before a run, because it writes the settings, suffix and word files into a
// temporary folder and points XDG_CONFIG_HOME there; TearDown puts the environment back. Each test
// builds an argument list, passes it to Run and turns the captured text into vectors with Lines or
// Domains, so that comparing them checks order as well as content. Message language and
// environment belong to the whole process, so these tests cannot share it with others running at
// the same time.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "name.type" of each TSV row.
std::vector<std::string> Domains(const std::string& rows) {
  std::vector<std::string> domains;
  for (const std::string& row : Lines(rows)) {
    // For "free\tabc\tcn\t3\t1\tdemo" name is 5 and type is 9: the name is the 3 bytes before the
    // second tab, the type the 2 bytes up to the third, giving "abc.cn".
    const std::size_t name = row.find('\t') + 1;
    const std::size_t type = row.find('\t', name) + 1;
    domains.push_back(row.substr(name, type - 1 - name) + "." +
                      row.substr(type, row.find('\t', type) - type));
  }
  return domains;
}

struct Result {
  int exit = -1;
  std::string out;
  std::string err;
};

class AffixesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageLanguage(Language::English);
    // The settings file of these runs, with a set of the user's own.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied, since the setenv below may invalidate the pointer from getenv. An unset variable
    // leaves the optional empty, which TearDown tells apart from one set to an empty string.
    if (old) m_oldConfig = old;
    // An ofstream creates no folders, so this one has to exist before the settings file is opened.
    std::filesystem::create_directories(dir + "/kestrune");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // run reads it. The set mine mixes a leading dot, capitals and a reference to a built-in set;
    // loop names itself, which must not disturb searches that don't use it.
    std::ofstream(dir + "/kestrune/kestrune.conf") << "[General]\n"
                                                   << "[types]\n"
                                                   << "mine = .NET, @cn\n"
                                                   << "loop = com,@loop\n";
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // Blank lines and comments are no suffixes; --suffix "" is no suffix.
    std::ofstream(suffixes) << "\n# the numbered ones\n1\n";
    std::ofstream(words) << "ab\ncd\n";
  }
  void TearDown() override {
    if (m_oldConfig) {
      setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    SetMessageLanguage(Language::Chinese);
  }

  // Runs one command line with empty standard input. The streams are declared before the app, so
  // they outlive it. A test that stops the search passes interrupts and raises it from another
  // thread while this call blocks; null means no Ctrl-C can come.
  Result Run(std::vector<std::string> args, const std::atomic<int>* interrupts = nullptr) {
    args.insert(args.begin(), "kestrune-cli");
    std::ostringstream out, err;
    std::istringstream in;
    CliApp app({out, err, in}, interrupts);
    Result r;
    r.exit = app.Run(args);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  test::TempDir m_tmp{"kestrune-affixes"};
  const std::string dir = m_tmp.Path().string();
  const std::string suffixes = dir + "/suffixes.txt";
  const std::string words = dir + "/words.txt";
  std::optional<std::string> m_oldConfig;
};

TEST_F(AffixesCliTest, EveryCombinationIsCountedListedAndCheckedInItsOrder) {
  test::DemoService service;
  // A prefix given twice is checked once.
  const std::vector<std::string> search = {"-m",         "words",
                                           "--words",    words,
                                           "--prefix",   "x",
                                           "--prefix",   "y",
                                           "--prefix",   "x",
                                           "--suffix",   "",
                                           "--suffixes", suffixes,
                                           "-t",         " COM,@mine,com.cn",
                                           "--host",     service.HostPort()};
  // For each word, each prefix, each suffix, each type; a type that comes
  // again (com.cn from @cn) keeps its first place.
  std::vector<std::string> expected;
  // The types come from " COM,@mine,com.cn": com is trimmed and lower-cased, @mine adds net and
  // the four of @cn, and the last com.cn is dropped as a repeat. That makes 2 words x 2 prefixes x
  // 2 suffixes x 6 types = 48.
  for (const char* word : {"ab", "cd"}) {
    for (const char* prefix : {"x", "y"}) {
      for (const char* suffix : {"", "1"}) {
        for (const char* type : {"com", "net", "cn", "com.cn", "net.cn", "org.cn"}) {
          expected.push_back(std::string(prefix) + word + suffix + "." + type);
        }
      }
    }
  }
  auto count = search;
  count.push_back("--count");
  EXPECT_EQ(Run(count).out, "48\n");
  auto list = search;
  list.push_back("--list");
  EXPECT_EQ(Lines(Run(list).out), expected);

  const Result rows = Run(search);
  EXPECT_EQ(rows.exit, 0) << rows.err;
  EXPECT_EQ(Domains(rows.out), expected);
  // The service counts over all three runs, so 48 also proves that --count and --list asked it
  // nothing.
  EXPECT_EQ(service.Server().GetStats().queries, 48u);
}

TEST_F(AffixesCliTest, AStoppedSearchResumesWithoutALostOrRepeatedRow) {
  CheckServerOptions slow;
  // With 3 threads and 20 ms an answer, the 416 checks take nearly 3 seconds, which leaves time to
  // interrupt them midway.
  slow.latencyMs = 20;
  test::DemoService service(slow);
  const std::string state = dir + "/run.state";
  const std::vector<std::string> search = {"-l",
                                           "1",
                                           "--prefix",
                                           "pa",
                                           "--prefix",
                                           "pb",
                                           "--suffix",
                                           "",
                                           "--suffixes",
                                           suffixes,
                                           "-t",
                                           "@cn",
                                           "-j",
                                           "3",
                                           "--state",
                                           state,
                                           "-q",
                                           "--host",
                                           service.HostPort()};
  auto list = search;
  list.push_back("--list");
  const std::vector<std::string> expected = Lines(Run(list).out);
  // 26 letters x 2 prefixes x 2 suffixes (none and 1) x 4 types of @cn = 416.
  ASSERT_EQ(expected.size(), 26u * 2 * 2 * 4);

  std::atomic<int> interrupts{0};
  // Run blocks this thread, so the press comes from another one, and only after 30 queries, when
  // the search is well under way. It must be joined before the service and the counter it refers
  // to go away.
  std::thread presser([&] {
    test::WaitUntil([&] { return service.Server().GetStats().queries >= 30; });
    interrupts = 1;
  });
  const Result one = Run(search, &interrupts);
  presser.join();
  EXPECT_EQ(one.exit, 130) << one.err;
  const std::vector<std::string> first = Domains(one.out);
  // A search that had already finished would leave nothing to resume, and the rest of the test
  // would prove nothing.
  ASSERT_LT(first.size(), expected.size());
  EXPECT_THAT(one.err, HasSubstr("--resume " + std::to_string(first.size())));

  // Other affixes are another search: its state file is refused.
  auto other = search;
  // A third suffix changes the set of names, so a position saved for the first search would point
  // at different ones. The refusal must also leave the file intact, because the next run resumes
  // from it.
  other.insert(other.begin(), {"--suffix", "z"});
  const Result refused = Run(other);
  EXPECT_EQ(refused.exit, 2);
  EXPECT_THAT(refused.err, HasSubstr("another search"));

  const Result two = Run(search);
  EXPECT_EQ(two.exit, 0) << two.err;
  EXPECT_FALSE(std::filesystem::exists(state));
  std::vector<std::string> all = first;
  for (std::string& domain : Domains(two.out)) all.push_back(std::move(domain));
  // The two outputs joined must equal the uninterrupted list, so a lost, repeated or misplaced row
  // fails here.
  EXPECT_EQ(all, expected);
}

TEST_F(AffixesCliTest, OneOfEachKeepsTheStateFilesOfEarlierVersions) {
  // Written by the program before it took several prefixes and suffixes,
  // for "-l 3 -t com,cn --prefix x --suffix y".
  const std::string state = dir + "/old.state";
  // The search line is a fingerprint of the options. If the program computed it differently for
  // one prefix and one suffix, this file would be refused as another search's.
  std::ofstream(state) << "kestrune-cli state\nsearch ad938521785be2a2\nresume 44\n";
  const Result r = Run(
      {"-l", "3", "-t", "com,cn", "--prefix", "x", "--suffix", "y", "--state", state, "--count"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // The figure counts checks, not names: 44 checks are 22 names with 2 types each, so 17576 - 22 =
  // 17554 names remain, or 35108 checks.
  EXPECT_EQ(r.out, std::to_string((17576 - 22) * 2) + "\n");
}

TEST_F(AffixesCliTest, BadTypesSetsAndInputsAreUsageErrorsNamingThem) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-t", "com,c_m"}, "c_m is not a valid domain type"},
      {{"-t", "@nope"}, "no set of domain types named @nope"},
      {{"-t", "@loop"}, "[types] @loop: the set of domain types @loop includes itself"},
      {{"--prefixes", dir + "/missing"}, "cannot read " + dir + "/missing"},
      {{"-m", "words", "--words", "-", "--suffixes", "-"},
       "--words - and --suffixes - cannot both read standard input"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // Types alone choose no search, which is a usage error of its own with the same exit status,
    // so a mode is added where the case has none.
    if (std::find(args.begin(), args.end(), "-m") == args.end()) {
      args.insert(args.end(), {"-m", "sequential"});
    }
    args.push_back("--count");
    const Result r = Run(args);
    EXPECT_EQ(r.exit, 2) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // A file of nothing but blank lines and comments holds no entry either.
  std::ofstream(dir + "/empty.txt") << "\n# none yet\n";
  EXPECT_THAT(Run({"--prefixes", dir + "/empty.txt", "-l", "1", "--count"}).err,
              HasSubstr("is empty: it holds no prefix or suffix"));
}

TEST_F(AffixesCliTest, TheTypesListShowsTheBuiltInSetsThenTheUsersOwn) {
  const Result r = Run({"--types-list"});
  EXPECT_EQ(r.exit, 2);  // the broken @loop is reported
  // The broken set is left out while the others still print. @mine appears expanded: ".NET, @cn"
  // becomes net followed by the four types of @cn.
  EXPECT_THAT(Lines(r.out),
              ElementsAre("@popular\tcom,net,org,io,co,ai", "@cn\tcn,com.cn,net.cn,org.cn",
                          "@tech\tio,ai,dev,app,tech", "@cheap\txyz,top,site,online,fun",
                          "@mine\tnet,cn,com.cn,net.cn,org.cn"));
  EXPECT_THAT(r.err, HasSubstr("@loop"));
}

}  // namespace
}  // namespace kestrune
