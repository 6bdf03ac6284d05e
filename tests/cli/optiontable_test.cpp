// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "checkd/CheckdOptionTable.h"
#include "checkd/CheckdOptions.h"
#include "checkd/sources/RemoteSetup.h"
#include "cli/CliOptions.h"
#include "options/OptionTable.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using enum OptionValue;

// Single quotes for bash, around any text.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot stand inside a single-quoted word, so each one closes the quotes, adds
  // an escaped quote and opens them again: it's becomes 'it'\''s'. Everything else, spaces and $
  // included, goes through as it is.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What the program's bash completion offers for the words typed so far (the
// last one is being completed), split as bash splits them: "--mode=wo" is
// "--mode", "=", "wo". Runs the generated script in a bash of its own.
std::vector<std::string> Offered(const ProgramOptions& program, const test::TempDir& dir,
                                 const std::vector<std::string>& typed) {
  const std::string script = dir.File("completion.bash");
  std::ofstream(script) << BashCompletion(program);
  // The program's name is word 0, as in a real command line, so typed.size() is the index of the
  // last typed word. For {"-t", "c"} the array has three words and COMP_CWORD is 2.
  std::string words = Quoted(std::string(program.program));
  for (const std::string& word : typed) words += " " + Quoted(word);
  // The driver calls the completion function directly, so this must match the name the generated
  // script gives it: "_" and the program's name with each "-" turned into "_", as in
  // _kestrune_cli.
  std::string function = "_";
  for (char c : program.program) function += c == '-' ? '_' : c;
  const std::string driver = dir.File("driver.bash");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before bash reads it. The script above is written the same way.
  std::ofstream(driver) << "source " << Quoted(script) << "\nCOMP_WORDS=(" << words
                        << ")\nCOMP_CWORD=" << typed.size() << "\n"
                        << function << "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // The two options keep the startup files of whoever runs the test from changing the result.
  // popen hands the command to a shell, so the driver's path needs quoting here as well.
  FILE* bash = ::popen(("bash --norc --noprofile " + Quoted(driver)).c_str(), "r");
  if (bash == nullptr) throw std::runtime_error("cannot run bash");
  std::string output;
  char buf[4096];
  // Reads to the end of the output before pclose, so that bash never writes to a pipe that is
  // already closed.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, bash)) > 0;) output.append(buf, n);
  EXPECT_EQ(::pclose(bash), 0);
  std::vector<std::string> offered;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // With an empty COMPREPLY, printf still writes one blank line. Skipping it makes "nothing
    // offered" an empty vector.
    if (!line.empty()) offered.push_back(line);
  }
  return offered;
}

TEST(OptionTableTest, BashOffersEachOptionsValues) {
  test::TempDir dir("kestrune-completion");
  std::ofstream(dir.File("names.txt")) << "abc\n";
  // Only the start of a path: the completion has to find names.txt from it. The scripts that
  // Offered writes into the same directory start with other letters, so they do not match.
  const std::string names = dir.File("na");
  const ProgramOptions& cli = CliProgramOptions();
  EXPECT_THAT(Offered(cli, dir, {"-t", "c"}),
              UnorderedElementsAre("com", "cn", "com.cn", "co", "cc"));
  // A list of types: the last one is completed, those before it stay.
  EXPECT_THAT(Offered(cli, dir, {"--types", "com,ne"}),
              UnorderedElementsAre("com,net", "com,net.cn"));
  EXPECT_THAT(Offered(cli, dir, {"-l", "3", "-m", ""}),
              UnorderedElementsAre("sequential", "words", "single", "pinyin", "pattern"));
  // Bash splits at "=", so the option is two words back from the one being completed. In the next
  // case the "=" is itself the last word, and all the values are offered.
  EXPECT_THAT(Offered(cli, dir, {"--mode", "=", "pi"}), UnorderedElementsAre("pinyin"));
  EXPECT_THAT(Offered(cli, dir, {"-c", "="}),
              UnorderedElementsAre("letters", "digits", "alnum", "custom"));
  EXPECT_THAT(Offered(cli, dir, {"-k", ""}), UnorderedElementsAre("1", "2", "3", "4", "5"));
  EXPECT_THAT(Offered(cli, dir, {"--words", names}), UnorderedElementsAre(names + "mes.txt"));
  EXPECT_THAT(Offered(cli, dir, {"--save-"}),
              UnorderedElementsAre("--save-free", "--save-registered", "--save-unknown"));
  // Free text: nothing to offer, not even an option.
  EXPECT_THAT(Offered(cli, dir, {"--name", "-"}), UnorderedElementsAre());
  EXPECT_THAT(Offered(cli, dir, {"abc.com", ""}), UnorderedElementsAre());

  // --demo's file may be left out: a word that starts with "-" is an option.
  const ProgramOptions& checkd = CheckdProgramOptions();
  EXPECT_THAT(Offered(checkd, dir, {"--demo", names}), UnorderedElementsAre(names + "mes.txt"));
  // The same option as above, now followed by a word that starts with a dash: --listen is offered
  // instead of file names.
  EXPECT_THAT(Offered(checkd, dir, {"--demo", "--li"}), UnorderedElementsAre("--listen"));
  EXPECT_THAT(Offered(checkd, dir, {"--zone", names}), UnorderedElementsAre(names + "mes.txt"));
}

TEST(OptionTableTest, ZshOffersTheSameValues) {
  const std::string zsh = ZshCompletion(CliProgramOptions());
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // tag is the first line.
  EXPECT_EQ(zsh.rfind("#compdef kestrune-cli\n", 0), 0u);
  EXPECT_THAT(zsh, HasSubstr("{-t,--types}'[domain types, separated by commas]:domain types, "
                             "separated by commas:_sequence compadd - com cn net "));
  EXPECT_THAT(zsh, HasSubstr("{-m,--mode}'[search mode]:search mode:(sequential words single "
                             "pinyin pattern)'"));
  EXPECT_THAT(zsh, HasSubstr("'--words[word list, one name per line]:file:_files'"));
  // Square brackets enclose the description in a zsh option spec, so those within the text have to
  // be escaped.
  EXPECT_THAT(zsh, HasSubstr("'--pattern[names of a pattern search (L D C V \\[abc\\])]"));
  EXPECT_THAT(ZshCompletion(CheckdProgramOptions()),
              HasSubstr("'*--zone[a TLD zone file]:file:_files'"));
}

// A small table with each way an option is laid out.
constexpr OptionDecl kSample[] = {
    {.id = 0,
     .name = "mode",
     .shortName = 'm',
     .value = Required,
     .argument = "MODE",
     .help = {"one of the modes,\nin two lines", "方式\n两行"},
     .man = "The mode.",
     .values = "plain fancy",
     .manShowsValues = true},
    {.id = 1,
     .name = "prefix",
     .value = Required,
     .argument = "TEXT",
     .help = {"put before / after every name",
              // 15 characters, 45 bytes: 30 columns fit after the label.
              "加在每个域名的前面和后面的文字"},
     .man = "Put before and after."},
    {.id = 2, .name = "suffix", .value = Required, .argument = "TEXT", .helpJoinsPrevious = true},
    {.id = 3,
     .name = "host",
     .value = Optional,
     .argument = "HOST[:PORT]",
     // 26 characters, 52 columns: too wide to follow the label.
     .help = {"the service", "检查服务的地址和端口，默认取自设置文件，否则为本机上"},
     .man = "The service.",
     .repeatable = true},
    {.id = 4, .name = "help", .shortName = 'h', .man = "Show the options.", .alone = true},
    {.id = 5,
     .name = "version",
     .helpJoinsPrevious = true,
     .man = "Show the version.",
     .alone = true},
};
const ProgramOptions kSampleProgram{.program = "sample", .options = kSample};

TEST(OptionTableTest, HelpLinesLineUpInBothLanguages) {
  // Help text starts at column 28 when the label is short enough, and otherwise three spaces after
  // the label. The label of --host is 26 columns wide, so its Chinese text would end at 26 + 3 +
  // 52 = 81; on a line of its own it ends at 28 + 52 = 80.
  EXPECT_EQ(OptionHelp(kSampleProgram, 0, Language::English),
            "  -m, --mode MODE           one of the modes,\n"
            "                            in two lines\n"
            "      --prefix TEXT, --suffix TEXT   put before / after every name\n"
            "      --host [HOST[:PORT]]   the service\n"
            "  -h, --help, --version\n");
  // A Chinese character takes two columns, and three bytes.
  EXPECT_EQ(OptionHelp(kSampleProgram, 0, Language::Chinese),
            "  -m, --mode MODE           方式\n"
            "                            两行\n"
            "      --prefix TEXT, --suffix TEXT   加在每个域名的前面和后面的文字\n"
            "      --host [HOST[:PORT]]\n"
            "                            检查服务的地址和端口，默认取自设置文件，否则为本机上\n"
            "  -h, --help, --version\n");
  // The 8 is the indent of the continuation line. The first line holds 71 characters, 79 with that
  // indent, and " [--help]" would add 9 more. An option that shares its help line still gets its
  // own brackets here, and a repeatable one is followed by dots.
  EXPECT_EQ(SynopsisText(kSampleProgram, 8),
            "[--mode MODE] [--prefix TEXT] [--suffix TEXT] [--host [HOST[:PORT]]]...\n"
            "        [--help] [--version]");
}

TEST(OptionTableTest, ManualEntriesComeFromTheTable) {
  const std::string page =
      FillManTemplate(kSampleProgram,
                      ".TH SAMPLE 1\n.SH SYNOPSIS\n.\\\" kestrune:synopsis\n.SH OPTIONS\n"
                      ".\\\" kestrune:options\n.SH SEE ALSO\n");
  // Literal text is bold and placeholders are italic, with every dash escaped. The values of
  // --mode replace MODE because manShowsValues is set. --suffix has no manual text and shares the
  // entry of --prefix, while --version has its own text and so its own entry, although both join
  // the previous line in the help.
  EXPECT_EQ(page,
            ".TH SAMPLE 1\n.SH SYNOPSIS\n"
            "[\\fB\\-\\-mode\\fR \\fBplain\\fR|\\fBfancy\\fR]\n"
            "[\\fB\\-\\-prefix\\fR \\fITEXT\\fR]\n"
            "[\\fB\\-\\-suffix\\fR \\fITEXT\\fR]\n"
            "[\\fB\\-\\-host\\fR [\\fIHOST\\fR[\\fB:\\fR\\fIPORT\\fR]]]...\n"
            ".SH OPTIONS\n"
            ".TP\n\\fB\\-m\\fR, \\fB\\-\\-mode\\fR \\fBplain\\fR|\\fBfancy\\fR\nThe mode.\n"
            ".TP\n\\fB\\-\\-prefix\\fR \\fITEXT\\fR, \\fB\\-\\-suffix\\fR \\fITEXT\\fR\n"
            "Put before and after.\n"
            ".TP\n\\fB\\-\\-host\\fR [\\fIHOST\\fR[\\fB:\\fR\\fIPORT\\fR]]\nThe service.\n"
            ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow the options.\n"
            ".TP\n\\fB\\-\\-version\\fR\nShow the version.\n"
            ".SH SEE ALSO\n");
  // A page that does not say where the options go is not written half.
  EXPECT_THROW(FillManTemplate(kSampleProgram, ".TH SAMPLE 1\n.SH OPTIONS\n"), std::runtime_error);
}

// The service's table names the remote sources' options as RemoteSetup
// reads them, and the parser takes each of them with its value.
TEST(OptionTableTest, TheServicesTableAgreesWithTheRemoteSources) {
  for (const OptionDecl& option : CheckdProgramOptions().options) {
    const std::string name = "--" + std::string(option.name);
    bool takesValue = false;
    EXPECT_EQ(IsRemoteOption(name, &takesValue), option.group == kRemoteOptions) << name;
    // Whether a value is taken is compared for remote options only; for the others it is enough
    // that IsRemoteOption turns them down.
    if (option.group != kRemoteOptions) continue;
    EXPECT_EQ(takesValue, option.value == Required) << name;
  }
  // Mixes "--name=value" with "--name value", since both forms must be accepted. The repeated
  // --rdap-servers must keep both files, in the order given.
  const CheckdCommand command = ParseCheckdCommand(
      {"--rdap", "--rdap-bootstrap=dns.json", "--rdap-servers", "a.txt", "--rdap-servers", "b.txt",
       "--rate", "rdap.example.net=2/4", "--max-wait=5", "--cache", "none"});
  // Stops the test here on a parse error, since the settings checked below would then say nothing
  // about the arguments.
  ASSERT_EQ(command.action, CheckdCommand::Action::kServe) << command.error;
  const RemoteSettings& remote = command.options.remote;
  EXPECT_TRUE(remote.rdap);
  EXPECT_FALSE(remote.whois);
  EXPECT_EQ(remote.rdapBootstrap, "dns.json");
  EXPECT_EQ(remote.rdapServerFiles, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(remote.rates.size(), 1u);
  EXPECT_EQ(remote.maxWaitSeconds, 5);
  EXPECT_EQ(remote.cache, "none");

  // In turn: a value for an option that takes none, a missing value, an empty value, a wait of 0,
  // and a missing value for an option outside the remote group.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--rdap=yes"}, {"--rate"}, {"--rdap-servers="}, {"--max-wait", "0"}, {"--listen"}}) {
    EXPECT_EQ(ParseCheckdCommand(args).action, CheckdCommand::Action::kUsageError) << args[0];
  }
}

}  // namespace
}  // namespace kestrune
