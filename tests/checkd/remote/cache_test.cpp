// The answer cache: what it keeps, for how long, across restarts, and how
// it steps aside when its file is damaged or held by someone else.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "checkd/cache/AnswerCache.h"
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

SourceAnswer Answer(int code, std::string reason) {
  SourceAnswer answer;
  answer.code = code;
  answer.reason = std::move(reason);
  answer.source = "rdap";
  return answer;
}

TEST(AnswerCacheTest, KeepsAnswersAcrossARestartForAsLongAsEachMayLive) {
  test::TempDir dir;
  const std::string file = dir.File("sub/answers.sqlite");  // the folder is made
  ManualWallClock clock;
  {
    AnswerCache cache(file, clock.Function());
    ASSERT_TRUE(cache.Enabled()) << cache.Problem();
    cache.Put("taken.com", Answer(kAnswerTaken, "registered (RDAP rdap.example)"));
    cache.Put("free.com", Answer(kAnswerFree, "not found (RDAP rdap.example)"));
    cache.Put("busy.com", Answer(kAnswerBusy, "rate-limited"));
    cache.Put("unsettled.com", Answer(kAnswerUnsettled, "no server"));
  }
  AnswerCache cache(file, clock.Function());
  ASSERT_TRUE(cache.Enabled()) << cache.Problem();
  auto taken = cache.Get("taken.com");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->code, kAnswerTaken);
  EXPECT_EQ(taken->reason, "registered (RDAP rdap.example)");
  EXPECT_EQ(taken->source, "cache");
  ASSERT_TRUE(cache.Get("free.com"));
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

// The inner source of the caching tests: answers at once, counts questions.
class CountingSource : public RemoteSource {
 public:
  void Ask(const std::string& name, AnswerCallback done) override {
    ++asked;
    done(Answer(name.rfind("free", 0) == 0 ? kAnswerFree : kAnswerTaken, "from the source"));
  }
  std::string StatusJson() const override { return R"({"hosts":[]})"; }
  int asked = 0;
};

TEST(CachingSourceTest, AsksTheSourceOnlyWhenNothingIsKept) {
  test::TempDir dir;
  ManualWallClock clock;
  AnswerCache cache(dir.File("answers.sqlite"), clock.Function());
  CountingSource inner;
  CachingSource source(inner, cache);
  std::vector<SourceAnswer> answers;
  auto collect = [&](SourceAnswer answer) { answers.push_back(std::move(answer)); };
  source.Ask("taken.com", collect);
  source.Ask("taken.com", collect);
  source.Ask("free.com", collect);
  clock.now += 601s;
  source.Ask("free.com", collect);
  source.Ask("taken.com", collect);
  EXPECT_EQ(inner.asked, 3);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[1].source, "cache");
  EXPECT_EQ(answers[1].reason, "from the source (cached)");
  EXPECT_EQ(answers[3].source, "rdap");  // the free answer had expired
  EXPECT_EQ(answers[4].source, "cache");
  std::string status = source.StatusJson();
  EXPECT_NE(status.find("\"hosts\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"hits\":2"), std::string::npos) << status;
}

}  // namespace
}  // namespace kestrune
