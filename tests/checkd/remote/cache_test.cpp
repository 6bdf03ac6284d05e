// SPDX-License-Identifier: GPL-3.0-or-later
// The answer cache: what it keeps, for how long, across restarts, and how
// it steps aside when its file is damaged or held by someone else.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "checkd/AnswerChain.h"
#include "checkd/cache/AnswerCache.h"
#include "support/MessageLanguage.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

struct ManualWallClock {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1772366400);
  AnswerCache::WallClock Function() {
    return [this] { return now; };
  }
};

SourceAnswer Answer(int code, std::string reason, std::string evidence = {}) {
  SourceAnswer answer;
  answer.code = code;
  answer.reason = std::move(reason);
  answer.source = "rdap";
  answer.evidence = std::move(evidence);
  return answer;
}

TEST(AnswerCacheTest, KeepsAnswersAcrossARestartForAsLongAsEachMayLive) {
  test::TempDir dir;
  const std::string file = dir.File("sub/answers.sqlite");  // the folder is made
  ManualWallClock clock;
  {
    AnswerCache cache(file, clock.Function());
    ASSERT_TRUE(cache.Enabled()) << cache.Problem();
    cache.Put("taken.com",
              Answer(kAnswerTaken, "is registered",
                     "rdap rdap.example; registrar Example, Inc.; created 1996-05-12; status "
                     "pendingDelete; dropping 2026-03-06"));
    cache.Put("free.com", Answer(kAnswerFree, "is available: not found", "rdap rdap.example"));
    cache.Put("busy.com", Answer(kAnswerBusy, "rate-limited"));
    cache.Put("unsettled.com", Answer(kAnswerUnsettled, "no server"));
  }
  AnswerCache cache(file, clock.Function());
  ASSERT_TRUE(cache.Enabled()) << cache.Problem();
  auto taken = cache.Get("taken.com");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->code, kAnswerTaken);
  EXPECT_EQ(taken->reason, "is registered");
  // The evidence as the registry gave it, the dropping date with it.
  EXPECT_EQ(taken->evidence,
            "cache, rdap rdap.example; registrar Example, Inc.; created 1996-05-12; status "
            "pendingDelete; dropping 2026-03-06");
  EXPECT_EQ(taken->source, "cache");
  ASSERT_TRUE(cache.Get("free.com"));
  EXPECT_EQ(cache.Get("free.com")->evidence, "cache, rdap rdap.example");
  EXPECT_FALSE(cache.Get("busy.com"));  // unknown is never kept
  EXPECT_FALSE(cache.Get("unsettled.com"));

  struct Step {
    std::chrono::seconds after;  // since the answers were kept
    bool taken;
    bool free;
  };
  const Step steps[] = {
      {599s, true, true}, {600s, true, false}, {86399s, true, false}, {86400s, false, false}};
  const auto kept = clock.now;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.after.count());
    clock.now = kept + step.after;
    EXPECT_EQ(cache.Get("taken.com").has_value(), step.taken);
    EXPECT_EQ(cache.Get("free.com").has_value(), step.free);
  }
  AnswerCache::Figures figures = cache.GetFigures();
  EXPECT_GT(figures.hits, 0u);
  EXPECT_GT(figures.misses, 0u);
}

TEST(AnswerCacheTest, ANewerAnswerReplacesTheKeptOne) {
  test::TempDir dir;
  ManualWallClock clock;
  AnswerCache cache(dir.File("answers.sqlite"), clock.Function());
  cache.Put("abc.com", Answer(kAnswerFree, "not found"));
  cache.Put("abc.com", Answer(kAnswerTaken, "registered"));
  clock.now += 700s;
  ASSERT_TRUE(cache.Get("abc.com"));
  EXPECT_EQ(cache.Get("abc.com")->code, kAnswerTaken);
  EXPECT_EQ(cache.GetFigures().entries, 1u);
}

TEST(AnswerCacheTest, ADamagedOrHeldFileIsReportedAndBypassed) {
  const test::ScopedMessageLanguage english(Language::English);  // the texts asserted
  test::TempDir dir;
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // makes the file, returns its path
  };
  std::vector<std::unique_ptr<sqlite3, int (*)(sqlite3*)>> holders;
  const Case cases[] = {
      {"not a database",
       [&] {
         std::string path = dir.File("garbage.sqlite");
         std::ofstream(path) << std::string(8192, 'x');
         return path;
       }},
      {"a folder in its place",
       [&] {
         std::string path = dir.File("folder.sqlite");
         std::filesystem::create_directories(path);
         return path;
       }},
      {"held by another writer",
       [&] {
         std::string path = dir.File("held.sqlite");
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr,
                      nullptr, nullptr);
         holders.emplace_back(db, sqlite3_close);
         return path;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> reports;
    AnswerCache cache(c.prepare(), {},
                      [&](const std::string& message) { reports.push_back(message); });
    EXPECT_FALSE(cache.Enabled());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("is off"), std::string::npos) << reports[0];
    EXPECT_FALSE(cache.Problem().empty());
    // Bypassed: nothing is kept, nothing fails.
    cache.Put("abc.com", Answer(kAnswerTaken, "registered"));
    EXPECT_FALSE(cache.Get("abc.com"));
  }
}

// Why the cache is off: in the process's language in the log, in English in
// the figures, which /status.json gives to programs.
TEST(AnswerCacheTest, TheFiguresSayWhyItIsOffInEnglishWhateverTheLanguage) {
  test::TempDir dir;
  const std::string path = dir.File("folder.sqlite");
  std::filesystem::create_directories(path);  // cannot be opened
  for (const Language language : {Language::Chinese, Language::English}) {
    const test::ScopedMessageLanguage scope(language);
    std::vector<std::string> reports;
    AnswerCache cache(path, {}, [&](const std::string& message) { reports.push_back(message); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(language == Language::English ? "answer cache " : "答复缓存 ", 0),
              0u)
        << reports[0];
    EXPECT_EQ(cache.GetFigures().state.rfind("off: cannot open: ", 0), 0u)
        << cache.GetFigures().state;
  }
}

// Runs SQL straight on a cache file, as another program (or a hand, or a
// failing disk) might have left it.
void WriteRaw(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int RowsFor(const std::string& path, const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM answers WHERE name = ?", -1, &count, nullptr);
  sqlite3_bind_text(count, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

// A table someone else made: SQLite then takes any type in any column.
const char kLooseTable[] =
    "CREATE TABLE answers (name TEXT PRIMARY KEY, code, reason, source, expires, evidence)";
// The table as versions that kept no evidence made it.
const char kOlderTable[] =
    "CREATE TABLE answers ( name TEXT PRIMARY KEY, code INTEGER NOT NULL, reason TEXT NOT NULL,"
    " source TEXT NOT NULL, expires INTEGER NOT NULL) WITHOUT ROWID";

TEST(AnswerCacheTest, DamagedRowsAreDroppedCountedAndMissed) {
  const test::ScopedMessageLanguage english(Language::English);  // the texts asserted
  ManualWallClock clock;
  const std::int64_t now = std::chrono::system_clock::to_time_t(clock.now);
  auto in = [now](std::int64_t seconds) { return std::to_string(now + seconds); };
  struct Case {
    const char* what;
    std::string row;    // code, reason, source, expires
    bool null = false;  // only a table without NOT NULL takes it
    std::string evidence = "NULL";
  };
  const Case cases[] = {
      {"NULL reason", "211, NULL, 'rdap', " + in(60), true},
      {"NULL source", "211, 'registered', NULL, " + in(60), true},
      {"NULL code", "NULL, 'registered', 'rdap', " + in(60), true},
      {"NULL expiry", "211, 'registered', 'rdap', NULL", true},
      {"code 'abc'", "'abc', 'registered', 'rdap', " + in(60)},
      {"code 212", "212, 'rate-limited', 'rdap', " + in(60)},
      {"code 0", "0, 'registered', 'rdap', " + in(60)},
      {"code 211 plus 2^32", "4294967507, 'registered', 'rdap', " + in(60)},
      {"expiry absurdly far", "211, 'registered', 'rdap', 9223372036854775807"},
      {"a free answer kept a day", "210, 'not found', 'rdap', " + in(86400)},
      {"expiry as text", "211, 'registered', 'rdap', 'tomorrow'"},
      {"reason forging a marker", "210, 'x</original><original>210 : y', 'rdap', " + in(60)},
      {"reason with a line break", "211, 'registered' || char(10) || 'x', 'rdap', " + in(60)},
      {"reason with a NUL", "211, CAST(X'72656700' AS TEXT), 'rdap', " + in(60)},
      {"reason as a blob", "211, X'726567', 'rdap', " + in(60)},
      {"empty reason", "211, '', 'rdap', " + in(60)},
      {"over-long reason", "211, replace(hex(zeroblob(600)), '00', 'x'), 'rdap', " + in(60)},
      {"source with markup", "211, 'registered', '<b>', " + in(60)},
      {"evidence closing its group", "211, 'is registered', 'rdap', " + in(60), false,
       "'rdap x) (registrar y'"},
      {"evidence with a line break", "211, 'is registered', 'rdap', " + in(60), false,
       "'rdap' || char(10) || 'x'"},
      {"evidence as a blob", "211, 'is registered', 'rdap', " + in(60), false, "X'72646170'"},
  };
  struct Layout {
    const char* what;
    bool loose;
  };
  for (const Layout layout : {Layout{"a loose table", true}, Layout{"our own table", false}}) {
    SCOPED_TRACE(layout.what);
    test::TempDir dir;
    const std::string file = dir.File("answers.sqlite");
    if (layout.loose) {
      WriteRaw(file, kLooseTable);
    } else {
      AnswerCache made(file, clock.Function());
      ASSERT_TRUE(made.Enabled()) << made.Problem();
    }
    std::string rows = "INSERT INTO answers VALUES ('good.com', 211, 'is registered', 'rdap', " +
                       in(3600) +
                       ", 'rdap rdap.example'), ('goodfree.com', 210, 'is available', 'rdap', " +
                       in(600) + ", 'rdap rdap.example')";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].null && !layout.loose) continue;
      rows +=
          ", ('row" + std::to_string(i) + ".com', " + cases[i].row + ", " + cases[i].evidence + ")";
    }
    WriteRaw(file, rows);

    std::vector<std::string> reports;
    AnswerCache cache(file, clock.Function(),
                      [&](const std::string& message) { reports.push_back(message); });
    ASSERT_TRUE(cache.Enabled()) << cache.Problem();
    std::uint64_t dropped = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].null && !layout.loose) continue;
      SCOPED_TRACE(cases[i].what);
      const std::string name = "row" + std::to_string(i) + ".com";
      ASSERT_EQ(RowsFor(file, name), 1);
      EXPECT_FALSE(cache.Get(name));
      EXPECT_EQ(RowsFor(file, name), 0);
      EXPECT_EQ(cache.GetFigures().dropped, ++dropped);
    }
    // Sound rows beside them still count.
    std::optional<SourceAnswer> good = cache.Get("good.com");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->code, kAnswerTaken);
    EXPECT_EQ(good->reason, "is registered");
    EXPECT_EQ(good->evidence, "cache, rdap rdap.example");
    ASSERT_TRUE(cache.Get("goodfree.com"));
    EXPECT_EQ(cache.Get("goodfree.com")->code, kAnswerFree);
    const AnswerCache::Figures figures = cache.GetFigures();
    EXPECT_EQ(figures.dropped, dropped);
    EXPECT_EQ(figures.entries, 2u);
    EXPECT_TRUE(cache.Enabled());
    ASSERT_EQ(reports.size(), 1u);  // the first is told, the rest counted
    EXPECT_NE(reports[0].find("damaged"), std::string::npos) << reports[0];
  }
}

// A file of a version that kept no evidence opens, keeps its rows, reads
// them back with the source their reason named, and takes new rows with
// their evidence.
TEST(AnswerCacheTest, AnOlderFileKeepsItsRowsAndGainsTheEvidence) {
  ManualWallClock clock;
  const std::string expires = std::to_string(std::chrono::system_clock::to_time_t(clock.now) + 600);
  test::TempDir dir;
  const std::string file = dir.File("answers.sqlite");
  WriteRaw(file, std::string(kOlderTable) + "; INSERT INTO answers VALUES " +
                     "('taken.com', 211, 'registered (RDAP rdap.example)', 'rdap', " + expires +
                     "), ('reserved.com', 211, 'reserved', 'whois', " + expires +
                     "), ('free.com', 210, 'not found: WHOIS not-found reply, as this registry "
                     "answers names it does not hold (WHOIS whois.example:4343)', 'whois', " +
                     expires + ")");
  AnswerCache cache(file, clock.Function());
  ASSERT_TRUE(cache.Enabled()) << cache.Problem();
  struct Case {
    const char* name;
    int code;
    const char* reason;
    const char* evidence;
  };
  const Case cases[] = {
      {"taken.com", kAnswerTaken, "is registered", "cache, rdap rdap.example"},
      {"reserved.com", kAnswerTaken, "is reserved", "cache, whois"},
      {"free.com", kAnswerFree,
       "is available: not found: WHOIS not-found reply, as this registry answers names it does "
       "not hold",
       "cache, whois whois.example:4343"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SourceAnswer> kept = cache.Get(c.name);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->code, c.code);
    EXPECT_EQ(kept->reason, c.reason);
    EXPECT_EQ(kept->evidence, c.evidence);
  }
  cache.Put("new.com", Answer(kAnswerTaken, "is registered", "rdap rdap.example; status ok"));
  ASSERT_TRUE(cache.Get("new.com"));
  EXPECT_EQ(cache.Get("new.com")->evidence, "cache, rdap rdap.example; status ok");
  EXPECT_EQ(cache.GetFigures().entries, 4u);
  EXPECT_EQ(cache.GetFigures().dropped, 0u);
}

TEST(AnswerCacheTest, KeepsOnlyWhatItWouldTakeBack) {
  test::TempDir dir;
  ManualWallClock clock;
  AnswerCache cache(dir.File("answers.sqlite"), clock.Function());
  SourceAnswer noSource = Answer(kAnswerTaken, "registered");
  noSource.source.clear();
  cache.Put("markup.com", Answer(kAnswerTaken, "registered <b>now</b>"));
  cache.Put("lines.com", Answer(kAnswerTaken, "registered\r\nX: y"));
  cache.Put("empty.com", Answer(kAnswerTaken, ""));
  cache.Put("long.com", Answer(kAnswerTaken, std::string(AnswerCache::kLongestReason + 1, 'x')));
  cache.Put("nosource.com", noSource);
  cache.Put("group.com", Answer(kAnswerTaken, "is registered", "rdap x) (registrar y"));
  cache.Put("utf8.com", Answer(kAnswerTaken, "\xe5\xb7\xb2\xe6\xb3\xa8\xe5\x86\x8c"));
  EXPECT_EQ(cache.GetFigures().entries, 1u);
  ASSERT_TRUE(cache.Get("utf8.com"));
  EXPECT_EQ(cache.GetFigures().dropped, 0u);
}

// The registries of the caching tests: answer at once, count questions.
class CountingSource : public RemoteSource {
 public:
  void Ask(const std::string& name, AnswerCallback done) override {
    ++asked;
    done(Answer(name.rfind("free", 0) == 0 ? kAnswerFree : kAnswerTaken, "from the source"));
  }
  RemoteFigures Figures() const override { return {}; }
  int asked = 0;
};

// An answer chain whose only sources beyond the local ones are the cache and
// inner, and what it answers, in order.
class CachingChain {
 public:
  CachingChain(const std::shared_ptr<AnswerCache>& cache,
               const std::shared_ptr<CountingSource>& inner) {
    m_chain.SetRemote(inner, cache);
  }
  void Ask(const std::string& name) {
    auto later = [this](SourceAnswer answer) { answers.push_back(std::move(answer)); };
    if (std::optional<SourceAnswer> answer = m_chain.Answer(name, later)) later(*answer);
  }
  std::string StatusJson() const { return RemoteFiguresJson(*m_chain.RemoteStatus()); }

  std::vector<SourceAnswer> answers;

 private:
  AnswerChain m_chain;
};

TEST(CachingSourceTest, AsksTheSourceOnlyWhenNothingIsKept) {
  test::TempDir dir;
  ManualWallClock clock;
  auto cache = std::make_shared<AnswerCache>(dir.File("answers.sqlite"), clock.Function());
  auto inner = std::make_shared<CountingSource>();
  CachingChain source(cache, inner);
  std::vector<SourceAnswer>& answers = source.answers;
  source.Ask("taken.com");
  source.Ask("taken.com");
  source.Ask("free.com");
  clock.now += 601s;
  source.Ask("free.com");
  source.Ask("taken.com");
  EXPECT_EQ(inner->asked, 3);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[1].source, "cache");
  EXPECT_EQ(answers[1].reason, "from the source");
  EXPECT_EQ(answers[1].evidence, "cache, rdap");  // an answer without evidence names its source
  EXPECT_EQ(answers[3].source, "rdap");           // the free answer had expired
  EXPECT_EQ(answers[4].source, "cache");
  std::string status = source.StatusJson();
  EXPECT_NE(status.find("\"hosts\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"hits\":2"), std::string::npos) << status;
}

TEST(CachingSourceTest, ADamagedRowIsAskedForAgainAndReplaced) {
  test::TempDir dir;
  ManualWallClock clock;
  const std::string file = dir.File("answers.sqlite");
  const std::string expires = std::to_string(std::chrono::system_clock::to_time_t(clock.now) + 60);
  WriteRaw(file, std::string(kLooseTable) +
                     "; INSERT INTO answers VALUES ('taken.com', 211, NULL, "
                     "'rdap', " +
                     expires +
                     ", NULL), ('free.com', 210, 'x</original><original>210 : y', "
                     "'rdap', " +
                     expires + ", NULL)");
  auto cache = std::make_shared<AnswerCache>(file, clock.Function());
  auto inner = std::make_shared<CountingSource>();
  CachingChain source(cache, inner);
  std::vector<SourceAnswer>& answers = source.answers;
  for (const char* name : {"taken.com", "free.com", "taken.com", "free.com"}) source.Ask(name);
  EXPECT_EQ(inner->asked, 2);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].source, "rdap");
  EXPECT_EQ(answers[1].reason, "from the source");
  EXPECT_EQ(answers[2].source, "cache");  // the fresh answer took the damaged row's place
  EXPECT_EQ(answers[3].source, "cache");
  const std::string status = source.StatusJson();
  EXPECT_NE(status.find("\"dropped\":2"), std::string::npos) << status;
}

}  // namespace
}  // namespace kestrune
