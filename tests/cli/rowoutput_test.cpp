// SPDX-License-Identifier: GPL-3.0-or-later
// The rows' forms and filters: the service's evidence in --json and --csv,
// --dropping, --group and --free-in-all, and colours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/CliApp.h"
#include "cli/RowFormat.h"
#include "platform/Language.h"
#include "support/DemoService.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how results leave the command line: first the formatting functions on hand-built rows,
// then whole runs of CliApp against local services. RunCli feeds arguments to an app over string
// streams and hands back its exit code and both outputs, which LinesOf cuts into lines for
// comparison. EvidenceService answers with fixed wording, so tests can follow a phrase from the
// reply into a row, while DemoService supplies registry answers that carry the demo mark. The
// expected texts are exact in columns, order and line ends, so a change to a row's form has to be
// made here too.
std::vector<std::string> LinesOf(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, end);) lines.push_back(line);
  return lines;
}

// The result number decides the list word in these tests: 1 is free, 2 is registered, and 0 or a
// negative number is unknown.
ResultRow Row(std::string name, std::string type, int result, std::string evidence = "") {
  return ResultRow{std::move(name), std::move(type), result, std::move(evidence)};
}

struct Output {
  int exit = -1;
  std::string out;
  std::string err;
};

// The arguments come by value because the program name is put in front of them, as a real argv has
// it. Standard input is empty here, so a test that reads words from "-" has to build its own
// CliApp. The interrupts counter, when given, is shared with the caller, which can raise it from
// another thread while Run is working.
Output RunCli(std::vector<std::string> args, bool colour = false,
              const std::atomic<int>* interrupts = nullptr) {
  args.insert(args.begin(), "kestrune-cli");
  std::ostringstream out, err;
  std::istringstream in;
  CliStreams streams{out, err, in};
  streams.colourRows = colour;
  CliApp app(streams, interrupts);
  Output r;
  // Run has to return before the two strings are taken, since str() copies only what was written
  // up to then.
  r.exit = app.Run(args);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// A check service that answers each name from a table, in the evidence form
// (or any other text), and 210 without a group for names not in it.
class EvidenceService {
 public:
  // The handler captures this and looks names up in m_answers for as long as the server runs, so
  // the object must stay where it was built.
  explicit EvidenceService(std::map<std::string, std::string> answers)
      : m_answers(std::move(answers)), m_server([this](test::ScriptedConnection& connection) {
          const std::string request = connection.ReadRequest();
          // 12 is the length of "area_domain=", so start is the first character of the name. The
          // name ends at the next space, the one before "HTTP/1.1" in the request line, so the
          // parameter has to be the last one in the address.
          const std::size_t start = request.find("area_domain=") + 12;
          const std::string name = request.substr(start, request.find(' ', start) - start);
          const auto it = m_answers.find(name);
          // The table's text goes out as it stands, code included: "211 : ..." becomes a
          // registered row, "214 : ..." an unknown one. A name missing from the table gets a free
          // answer without parentheses, so its row has evidence but no parsed fields.
          const std::string body =
              "<original>" +
              (it != m_answers.end() ? it->second : "210 : " + name + " is available") +
              "</original>";
          // The length is counted in bytes from the finished body, so the client knows where the
          // answer ends without the connection closing.
          connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
        }) {}
  std::string HostPort() const { return m_server.HostPort(); }

 private:
  // Declared before m_server on purpose of order: members are built top down and destroyed bottom
  // up, so the map exists before the first request and outlives the server. Being const, it can be
  // read by several handlers at once without a lock.
  const std::map<std::string, std::string> m_answers;
  test::ScriptedServer m_server;
};

// The expected messages are English, so the language is set before each test body. The setting
// outlives the fixture object, hence the change back to Chinese afterwards for tests that follow
// in the same process.
class RowOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageLanguage(Language::English); }
  void TearDown() override { SetMessageLanguage(Language::Chinese); }
};

TEST(RowFormatTest, CsvQuotesWhatRfc4180AsksAndEscapesControlBytes) {
  // Three rules meet in this table. A comma, quote or line break puts the field in quotes, with
  // inner quotes doubled. Control bytes such as ESC, DEL and NUL become \x and two hex digits,
  // while tabs and backslashes stay. A leading =, @, +, -, tab or line break gets an apostrophe,
  // which goes inside the quotes when both apply: "@SUM 1,2" gives "'@SUM 1,2" in quotes. The NUL
  // case passes its length, 3, because a plain literal would end at the NUL.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"我abc", "我abc"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\r\nb", "\"a\r\nb\""},
      {"a\nb", "\"a\nb\""},
      {"a\tb\\c", "a\tb\\c"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      // What a spreadsheet would run as a formula is made text.
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"@SUM 1,2", "\"'@SUM 1,2\""},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"\tx", "'\tx"},
      {"\r\nx", "\"'\r\nx\""},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeCsvField(c.in), c.out) << c.in;
}

TEST(RowFormatTest, JsonAndCsvCarryTheEvidenceFields) {
  // The registrar holds quotes, a backslash and a comma, to show that only the semicolon ends a
  // field of the evidence. The comma does divide the status, which holds two values.
  const ResultRow dropping =
      Row("old", "com", 2,
          "old.com is registered (rdap r.example; registrar \"Q\" \\ Ltd, Inc; created 2001-02-03; "
          "expires 2026-11-30; status redemptionPeriod, clientHold; dropping 2027-01-09)");
  // Status becomes an array in JSON, but stays one quoted cell in CSV. The length is that of the
  // name, "old", not of the domain. The raw strings need the delimiter j because the evidence ends
  // in a parenthesis followed by a quote, which would close a plain raw string.
  EXPECT_EQ(FormatRow(RowFormat::Json, dropping),
            R"j({"list":"registered","name":"old","type":"com","domain":"old.com","length":3,)j"
            R"j("result":2,"evidence":"old.com is registered (rdap r.example; registrar \"Q\" \\ )j"
            R"j(Ltd, Inc; created 2001-02-03; expires 2026-11-30; status redemptionPeriod, )j"
            R"j(clientHold; dropping 2027-01-09)","registrar":"\"Q\" \\ Ltd, Inc",)j"
            R"j("created":"2001-02-03","expires":"2026-11-30",)j"
            R"j("status":["redemptionPeriod","clientHold"],"dropping":"2027-01-09"})j"
            "\n");
  EXPECT_EQ(FormatRow(RowFormat::Csv, dropping),
            "registered,old,com,old.com,3,2,\"old.com is registered (rdap r.example; registrar "
            "\"\"Q\"\" \\ Ltd, Inc; created 2001-02-03; expires 2026-11-30; status "
            "redemptionPeriod, clientHold; dropping 2027-01-09)\",\"\"\"Q\"\" \\ Ltd, "
            "Inc\",2001-02-03,2026-11-30,\"redemptionPeriod, clientHold\",2027-01-09\r\n");
  // Without evidence: the fields are absent in JSON and empty in CSV.
  const ResultRow bare = Row("abc", "cn", 1);
  // The evidence key stays even when empty; only the fields parsed from it are left out.
  EXPECT_EQ(FormatRow(RowFormat::Json, bare),
            R"({"list":"free","name":"abc","type":"cn","domain":"abc.cn","length":3,"result":1,)"
            R"("evidence":""})"
            "\n");
  // Six filled cells and six empty ones make the header's 12 columns, so a record keeps its width
  // whatever the evidence holds.
  EXPECT_EQ(FormatRow(RowFormat::Csv, bare), "free,abc,cn,abc.cn,3,1,,,,,,\r\n");
  EXPECT_EQ(LinesOf(CsvHeader(), ',').size(), 12u);
  EXPECT_EQ(CsvHeader(),
            "list,name,type,domain,length,result,evidence,registrar,created,expires,status,"
            "dropping\r\n");
  EXPECT_TRUE(RowDropping(dropping));
  EXPECT_FALSE(RowDropping(bare));
  // Only a held name can be dropping, whatever an unknown row's text says.
  EXPECT_FALSE(RowDropping(Row("x", "com", 0, "x.com (r; dropping unknown)")));
}

TEST(RowFormatTest, GroupsAndColours) {
  // One row of each kind: 1 is free, 2 registered, -3 unknown. The type "n,et" has a comma so that
  // the CSV header has something to quote.
  const std::vector<ResultRow> rows = {Row("abc", "com", 1), Row("abc", "cn", 2),
                                       Row("abc", "n,et", -3)};
  EXPECT_EQ(FormatGroup(RowFormat::Tsv, rows), "abc\tcom:free\tcn:registered\tn,et:unknown\n");
  // Green marks free, red registered and yellow unknown. The colour wraps type and word together
  // and is reset before the tab, so the name and the separators stay plain.
  EXPECT_EQ(FormatGroup(RowFormat::Tsv, rows, true),
            "abc\t\x1b[32mcom:free\x1b[0m\t\x1b[31mcn:registered\x1b[0m\t"
            "\x1b[33mn,et:unknown\x1b[0m\n");
  EXPECT_EQ(FormatGroup(RowFormat::Json, rows),
            R"({"name":"abc","types":[{"type":"com","list":"free","result":1},)"
            R"({"type":"cn","list":"registered","result":2},)"
            R"({"type":"n,et","list":"unknown","result":-3}],"freeInAll":false})"
            "\n");
  // The CSV line carries only the list words, so its cells make sense only with the types in the
  // same order as in GroupCsvHeader.
  EXPECT_EQ(FormatGroup(RowFormat::Csv, rows), "abc,free,registered,unknown\r\n");
  EXPECT_EQ(GroupCsvHeader({"com", "cn", "n,et"}), "name,com,cn,\"n,et\"\r\n");
  EXPECT_FALSE(FreeInAll(rows));
  // An empty group is not free in all, although no row in it speaks against it.
  EXPECT_FALSE(FreeInAll({}));
  EXPECT_TRUE(FreeInAll({Row("abc", "com", 1), Row("abc", "net", 1)}));
  // In a single row only the list word is coloured; the other columns stay as they are without
  // colour.
  EXPECT_EQ(FormatRow(RowFormat::Tsv, rows[0], true), "\x1b[32mfree\x1b[0m\tabc\tcom\t3\t1\n");

  // Colours need a terminal and a noColor that is null or empty. Its content does not matter
  // otherwise: "0" turns colours off just as "1" does.
  const struct {
    bool terminal;
    const char* noColor;
    bool colours;
  } cases[] = {{true, nullptr, true}, {true, "", true},        {true, "1", false},
               {true, "0", false},    {false, nullptr, false}, {false, "", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RowColours(c.terminal, c.noColor), c.colours)
        << c.terminal << " " << (c.noColor ? c.noColor : "unset");
  }
}

// The service's words reach --json and --csv rows, parsed; --dropping keeps
// the rows of names being deleted.
TEST_F(RowOutputTest, TheServicesEvidenceReachesTheRows) {
  // Between them the entries cover a registered name with full details, two being deleted, with a
  // date and with "unknown", and one the service cannot settle whose text mentions dropping too.
  // new.com is left out on purpose of the table's default, so it comes back free.
  EvidenceService service({
      {"abc.com",
       "211 : abc.com is registered (rdap r.example; registrar Example Inc.; created 1996-05-12; "
       "expires 2027-05-11; status clientTransferProhibited)"},
      {"old.com",
       "211 : old.com is registered (rdap r.example; status redemptionPeriod; dropping "
       "2027-01-09)"},
      {"gone.com",
       "211 : gone.com is registered (whois w.example; status pendingDelete; dropping "
       "unknown)"},
      {"bad.com", "214 : bad.com cannot be settled (rdap r.example; dropping unknown)"},
  });
  // This list is the common base; the runs below copy it and add their flags. Three checks may run
  // at once, yet the rows are expected in the order the names are given here.
  const std::vector<std::string> names = {"abc.com",          "old.com", "gone.com",
                                          "new.com",          "bad.com", "--host",
                                          service.HostPort(), "-j",      "3"};
  auto args = names;
  args.push_back("--json");
  const Output json = RunCli(args);
  EXPECT_EQ(json.exit, 3) << json.err;  // bad.com is unknown
  // The evidence is the service's text after the code and colon. For bad.com the port changes from
  // run to run, so only the start and end are compared. The end also shows the object closing
  // right after the evidence: no dropping field is parsed for an unknown row.
  EXPECT_THAT(
      LinesOf(json.out),
      ElementsAre(
          R"j({"list":"registered","name":"abc","type":"com","domain":"abc.com","length":3,"result":2,"evidence":"abc.com is registered (rdap r.example; registrar Example Inc.; created 1996-05-12; expires 2027-05-11; status clientTransferProhibited)","registrar":"Example Inc.","created":"1996-05-12","expires":"2027-05-11","status":["clientTransferProhibited"]})j",
          R"j({"list":"registered","name":"old","type":"com","domain":"old.com","length":3,"result":2,"evidence":"old.com is registered (rdap r.example; status redemptionPeriod; dropping 2027-01-09)","status":["redemptionPeriod"],"dropping":"2027-01-09"})j",
          R"j({"list":"registered","name":"gone","type":"com","domain":"gone.com","length":4,"result":2,"evidence":"gone.com is registered (whois w.example; status pendingDelete; dropping unknown)","status":["pendingDelete"],"dropping":"unknown"})j",
          R"j({"list":"free","name":"new","type":"com","domain":"new.com","length":3,"result":1,"evidence":"new.com is available"})j",
          // An unknown row says why: the service's own words within the reason.
          ::testing::AllOf(
              ::testing::StartsWith(
                  R"j({"list":"unknown","name":"bad","type":"com","domain":"bad.com","length":3,"result":-12,"evidence":")j" +
                  service.HostPort() + " cannot settle bad.com (214: bad.com cannot be settled"),
              ::testing::EndsWith(R"j(dropping unknown))"})j"))));

  args = names;
  args.push_back("--dropping");
  const Output dropping = RunCli(args);
  // With --dropping the tab-separated row gains a sixth column, the date or "unknown". bad.com
  // stays out although its text says "dropping unknown", because it is not registered.
  EXPECT_THAT(LinesOf(dropping.out), ElementsAre("registered\told\tcom\t3\t2\t2027-01-09",
                                                 "registered\tgone\tcom\t4\t2\tunknown"));
  // --domains: the names alone, for another program; the free ones, or with
  // --dropping the ones being deleted.
  args = names;
  args.push_back("--domains");
  EXPECT_THAT(LinesOf(RunCli(args).out), ElementsAre("new.com"));
  // args still holds --domains, so this run has both flags, and the second changes which names are
  // listed from free to dropping.
  args.push_back("--dropping");
  EXPECT_THAT(LinesOf(RunCli(args).out), ElementsAre("old.com", "gone.com"));

  args = names;
  args.insert(args.end(), {"--csv", "--dropping"});
  const Output csv = RunCli(args);
  // The evidence has semicolons but no comma, so it is not quoted. The three empty cells after it
  // are registrar, created and expires, which these answers do not give.
  EXPECT_EQ(csv.out,
            CsvHeader() +
                "registered,old,com,old.com,3,2,old.com is registered (rdap r.example; status "
                "redemptionPeriod; dropping 2027-01-09),,,,redemptionPeriod,2027-01-09\r\n"
                "registered,gone,com,gone.com,4,2,gone.com is registered (whois w.example; status "
                "pendingDelete; dropping unknown),,,,pendingDelete,unknown\r\n");
}

// Names with commas, quotes and line breaks make one CSV record each.
TEST_F(RowOutputTest, CsvRecordsHoldOddNamesWhole) {
  test::DemoService service;
  // The name has eight characters, a , " b " CR LF c, and the length column below shows 8, so the
  // line break counts as two.
  const Output r = RunCli({"-m", "single", "--name", "a,\"b\"\r\nc", "-t", "com", "--csv", "--host",
                           service.HostPort()});
  // The demo service's answers are marked in a last column.
  const std::string header = MarkDemo(RowFormat::Csv, CsvHeader());
  // This has to stop the test on failure, since the substr below throws if the output is shorter
  // than the header.
  ASSERT_THAT(r.out, ::testing::StartsWith(header));
  // The reason names the service, which says why the name is not valid.
  EXPECT_THAT(
      r.out.substr(header.size()),
      ::testing::StartsWith("unknown,\"a,\"\"b\"\"\r\nc\",com,\"a,\"\"b\"\"\r\nc.com\",8,-11,\"" +
                            service.HostPort() + " says a,\"\"b\"\""));
  // Five empty cells, registrar to dropping, lie between the closed evidence and the demo mark.
  EXPECT_THAT(r.out, ::testing::EndsWith(" (rules))\",,,,,,demo\r\n"));
}

// A line per name once all its types are known, in candidate order; with
// --free-in-all only the names free in every type.
TEST_F(RowOutputTest, GroupLinesAndNamesFreeInEveryType) {
  test::DemoService service;
  // The pattern gives 2 x 2 = 4 names and three types make 12 checks, four at a time. Answers may
  // therefore arrive out of order, and the lines must still follow the candidates.
  const std::vector<std::string> search = {"-m",     "pattern",         "--pattern", "[ag][bo]",
                                           "-t",     "com,net,cn",      "-j",        "4",
                                           "--host", service.HostPort()};
  auto args = search;
  args.push_back("--group");
  const Output group = RunCli(args);
  EXPECT_EQ(group.exit, 0) << group.err;
  // ab.com and ao.com are two-letter .com names of the demo registry.
  EXPECT_THAT(LinesOf(group.out), ElementsAre("ab\tcom:registered\tnet:free\tcn:free\tdemo",
                                              "ao\tcom:registered\tnet:free\tcn:free\tdemo",
                                              "gb\tcom:registered\tnet:free\tcn:free\tdemo",
                                              "go\tcom:registered\tnet:free\tcn:free\tdemo"));

  args = {"-m", "words", "--words", "-", "-t", "com,cn", "--host", service.HostPort()};
  const std::string words = "google\nkestrune\nqq\nzzzq\n";
  auto freeInAll = args;
  freeInAll.push_back("--free-in-all");
  std::ostringstream out, err;
  std::istringstream in(words);
  // Built by hand rather than through RunCli, because the words come from standard input, which
  // RunCli leaves empty. The program name must then be added here as well.
  CliApp app({out, err, in}, nullptr);
  freeInAll.insert(freeInAll.begin(), "kestrune-cli");
  EXPECT_EQ(app.Run(freeInAll), 0) << err.str();
  // google and kestrune are dropped because one type that is not free is enough to leave a name
  // out.
  EXPECT_THAT(LinesOf(out.str()),
              ElementsAre("qq\tcom:free\tcn:free\tdemo", "zzzq\tcom:free\tcn:free\tdemo"));

  // --resume counts checks, not names: with two types per name, 2 skips both checks of ab, and the
  // output starts at ao.
  const Output free =
      RunCli({"-m", "pattern", "--pattern", "[ag][bo]", "-t", "net,cn", "--free-in-all", "--json",
              "--resume", "2", "--host", service.HostPort()});
  EXPECT_THAT(
      LinesOf(free.out),
      ElementsAre(
          R"({"name":"ao","types":[{"type":"net","list":"free","result":1},{"type":"cn","list":"free","result":1}],"freeInAll":true,"demo":true})",
          R"({"name":"gb","types":[{"type":"net","list":"free","result":1},{"type":"cn","list":"free","result":1}],"freeInAll":true,"demo":true})",
          R"({"name":"go","types":[{"type":"net","list":"free","result":1},{"type":"cn","list":"free","result":1}],"freeInAll":true,"demo":true})"));

  const Output single = RunCli({"-m", "single", "--name", "abc", "-t", "com,net,cn", "--group",
                                "--csv", "--host", service.HostPort()});
  // Grouped CSV has a column per type, in the order of -t, and the mark adds its own column to
  // both header and record.
  EXPECT_EQ(single.out, "name,com,net,cn,demo\r\nabc,registered,free,free,demo\r\n") << single.err;
}

// An interrupted --group search prints whole lines only, and its resume
// figure repeats no name's line and skips none.
TEST_F(RowOutputTest, AGroupSearchResumesWithoutAGapOrARepeat) {
  CheckServerOptions slow;
  // The delay keeps the search going long enough to be interrupted: 26 x 26 names in two types are
  // 1352 checks, and the interrupt comes after about 40.
  slow.latencyMs = 20;
  test::DemoService service(slow);
  const std::vector<std::string> args = {"-l", "2",       "-t", "com,net", "-j",
                                         "4",  "--group", "-q", "--host",  service.HostPort()};
  std::atomic<int> interrupts{0};
  // Plays the part of Ctrl-C: it waits on the service's own count of queries, not on time, so some
  // names have been answered when the counter is raised.
  std::thread presser([&] {
    test::WaitUntil([&] { return service.Server().GetStats().queries >= 40; });
    interrupts = 1;
  });
  const Output one = RunCli(args, false, &interrupts);
  // Joined before the first ASSERT, which could leave the function: destroying a thread that is
  // still joinable ends the program, and the thread uses local variables by reference.
  presser.join();
  // 130 is the usual shell code for a program stopped by Ctrl-C, 128 plus signal number 2.
  EXPECT_EQ(one.exit, 130);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(one.err, m, std::regex("--resume ([0-9]+)"))) << one.err;
  const long long resume = std::stoll(m[1]);
  const auto first = LinesOf(one.out);
  // The figure covers whole names only. After 18 printed lines it is 36, even if one type of the
  // next name was already answered; that check is then asked again.
  EXPECT_EQ(resume, static_cast<long long>(first.size()) * 2);
  EXPECT_LT(first.size(), 676u);

  // The same arguments must be used again, because the figure is a position in the list of checks
  // that they produce.
  auto rest = args;
  rest.insert(rest.end(), {"--resume", std::to_string(resume)});
  const Output two = RunCli(rest);
  EXPECT_EQ(two.exit, 0) << two.err;
  std::vector<std::string> all = first;
  for (const auto& line : LinesOf(two.out)) all.push_back(line);
  // Checked before the loop, so that a gap or a repeat shows up as a wrong count first.
  ASSERT_EQ(all.size(), 676u);
  // Every name once, in order: aa, ab, … zz.
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The index is read as two base-26 digits: 27 gives 27 / 26 = 1 and 27 % 26 = 1, so "bb".
    const std::string name = {static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)};
    EXPECT_THAT(all[i], ::testing::StartsWith(name + "\tcom:")) << i;
    EXPECT_THAT(all[i], ::testing::EndsWith("\tnet:free\tdemo"));
  }
}

TEST_F(RowOutputTest, ColoursOnlyWhereAsked) {
  test::DemoService service;
  const std::vector<std::string> args = {"-m",  "single", "--name",
                                         "abc", "--host", service.HostPort()};
  // No -t is given, so the rows show the types searched by default, com and then cn.
  EXPECT_EQ(RunCli(args, true).out,
            "\x1b[31mregistered\x1b[0m\tabc\tcom\t3\t2\tdemo\n\x1b[32mfree\x1b["
            "0m\tabc\tcn\t3\t1\tdemo\n");
  EXPECT_EQ(RunCli(args, false).out,
            "registered\tabc\tcom\t3\t2\tdemo\nfree\tabc\tcn\t3\t1\tdemo\n");
  auto json = args;
  json.push_back("--json");
  // Colour is asked for here too, but JSON is meant for programs and must hold no escape byte.
  EXPECT_EQ(RunCli(json, true).out.find('\x1b'), std::string::npos);
}

// Against a service whose status says it serves demo data, every form says
// so: a line before the rows, each row, and the summary's end; the fields
// before the mark stay where they were. A service that says nothing of it
// (the scripted one) gets unmarked rows.
TEST_F(RowOutputTest, DemoAnswersSaySoOnEveryLine) {
  test::DemoService service;
  // firstLine is compared after splitting at the line feed only, so the CSV case keeps its
  // carriage return.
  const struct {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{}, "registered\tabc\tcom\t3\t2\tdemo"},
      {{"--json"},
       R"j({"list":"registered","name":"abc","type":"com","domain":"abc.com","length":3,"result":2,"evidence":"abc.com is registered (demo data)","demo":true})j"},
      {{"--csv"},
       "list,name,type,domain,length,result,evidence,registrar,created,expires,status,"
       "dropping,demo\r"},
      {{"--group"}, "abc\tcom:registered\tcn:free\tdemo"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--name", "abc", "-t", "com,cn", "--host", service.HostPort()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output r = RunCli(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    ASSERT_FALSE(LinesOf(r.out).empty());
    EXPECT_EQ(LinesOf(r.out)[0], c.firstLine);
    // The three endings belong to the tab-separated forms, CSV records with their carriage return,
    // and JSON objects. The header line passes as well, since its last column is named demo.
    for (const std::string& line : LinesOf(r.out)) {
      EXPECT_THAT(line, ::testing::AnyOf(::testing::EndsWith("demo"), ::testing::EndsWith("demo\r"),
                                         ::testing::EndsWith("\"demo\":true}")))
          << line;
    }
    EXPECT_THAT(r.err, ::testing::StartsWith(
                           "kestrune-cli: Demo data: these answers are not real registrations\n"));
    // The dash before the text tells this second notice, at the end of the summary, from the one
    // that opens stderr.
    EXPECT_THAT(r.err, HasSubstr(" — Demo data: these answers are not real registrations\n"));
  }
  EvidenceService plain(
      std::map<std::string, std::string>{{"abc.com", "211 : abc.com is registered"}});
  const Output r = RunCli({"--name", "abc", "-t", "com", "--host", plain.HostPort()});
  // Five columns and no mark: the demo column appears only when the service declares its data to
  // be demo data.
  EXPECT_EQ(r.out, "registered\tabc\tcom\t3\t2\n");
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Demo data")));
}

TEST_F(RowOutputTest, FormsAndFiltersThatCannotGoTogether) {
  // The first four cases pair two options; in the last two, "them" in the message stands for
  // domain names given as plain arguments.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--json", "--csv"}, "--json cannot be used with --csv"},
      {{"--group", "--free-only"}, "--group cannot be used with --free-only"},
      {{"--free-in-all", "--dropping"}, "--free-in-all cannot be used with --dropping"},
      {{"--free-only", "--dropping"}, "--free-only cannot be used with --dropping"},
      {{"--group", "abc.com"}, "--group cannot be used with them"},
      {{"--free-in-all", "abc.com"}, "--free-in-all cannot be used with them"},
  };
  for (const auto& c : cases) {
    const Output r = RunCli(c.args);
    // Exit code 2 means the arguments were refused, unlike 3, which the evidence test above gets
    // for an unknown name.
    EXPECT_EQ(r.exit, 2) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace kestrune
