// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "search/ResultLists.h"
#include "search/SearchSettings.h"

namespace kestrune {
namespace {

// Exercises the store that sorts recorded rows into a registered and an unregistered list, and the
// parser that turns a domain type field into entries. The store tests push rows in through Record
// and check them through Read, ReadRow, the counters or an attached ResultObserver. Clear empties
// the lists and moves the generation on, and ReadRow is given that generation along with an index.
// With row keeping switched off, Record still feeds the observer and the failure count while both
// lists stay empty.
TEST(ResultListsTest, EachResultGoesToItsListAndClearStartsANewGeneration) {
  ResultLists lists;
  const struct {
    int result;
    ListId list;
  } cases[] = {{1, ListId::Unregistered}, {2, ListId::Registered},  {0, ListId::Registered},
               {-3, ListId::Registered},  {-6, ListId::Registered}, {-9, ListId::Registered}};
  for (const auto& c : cases) lists.Record("abc", "com", c.result);
  EXPECT_EQ(lists.Count(ListId::Unregistered), 1u);
  // Of the six codes only 1 goes to the other list, so the failed rows (0 and below) are counted
  // here together with the plain registered 2.
  EXPECT_EQ(lists.Count(ListId::Registered), 5u);
  EXPECT_EQ(lists.FailedCount(), 4);  // 0, -3, -6, -9

  std::vector<ResultRow> rows;
  // The arguments are a first index and a row limit: from 2, 0, -3, -6, -9, starting at 1 and
  // taking two gives 0 and -3.
  lists.Read(ListId::Registered, 1, 2, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].result, 0);
  EXPECT_EQ(rows[1].result, -3);

  const auto before = lists.Generation();
  lists.Clear();
  EXPECT_EQ(lists.Generation(), before + 1);
  EXPECT_EQ(lists.Count(ListId::Registered), 0u);
  EXPECT_EQ(lists.FailedCount(), 0);
  // The vector still holds two rows from the earlier Read, so this also checks that Read empties
  // its output when the list has nothing to give.
  EXPECT_EQ(lists.Read(ListId::Registered, 0, 10, rows), before + 1);
  EXPECT_TRUE(rows.empty());
}

// The service's words are kept for free and registered rows, shared between
// rows that differ only in their own domain, and never for unknown rows.
// Every row keeps its evidence (an unknown row: why), the row's own domain
// shared wherever it stands in the text.
TEST(ResultListsTest, KeepsEveryRowsEvidence) {
  ResultLists lists;
  const struct {
    const char* name;
    const char* type;
    int result;
    const char* evidence;
    const char* kept;
  } cases[] = {
      {"abc", "com", 2, "abc.com is registered (demo data)", "abc.com is registered (demo data)"},
      {"xyz", "com", 2, "xyz.com is registered (demo data)", "xyz.com is registered (demo data)"},
      {"abc", "cn", 1, "abc.cn is available (demo data)", "abc.cn is available (demo data)"},
      // Another name in the text, or the domain without a text after it.
      {"abc", "net", 2, "other.net is registered (zone net)", "other.net is registered (zone net)"},
      {"ab", "com", 2, "ab.com", "ab.com"},
      {"ab", "c", 2, "ab.com is registered", "ab.com is registered"},
      {"q", "com", 2, "", ""},
      {"bad", "com", -11, "127.0.0.1:8210 says bad.com is not a valid domain name (213)",
       "127.0.0.1:8210 says bad.com is not a valid domain name (213)"},
      {"busy", "com", -10, "busy.com is busy (rdap x)", "busy.com is busy (rdap x)"},
      // A text holding the mark byte itself is kept as it is.
      {"odd", "com", -12, "odd.com \x01", "odd.com \x01"},
  };
  for (const auto& c : cases) lists.Record(c.name, c.type, c.result, c.evidence);
  std::vector<ResultRow> rows;
  lists.Read(ListId::Registered, 0, 100, rows);
  std::vector<ResultRow> free;
  lists.Read(ListId::Unregistered, 0, 100, free);
  // Read separately, the lists lose the order of the table. Its only row with result 1 stands
  // third, after two registered ones, so putting it back at index 2 lines the rows up with the
  // cases again. Moving that case or adding another free one means changing this step.
  rows.insert(rows.begin() + 2, free.begin(), free.end());
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, cases[i].name);
    EXPECT_EQ(rows[i].evidence, cases[i].kept) << cases[i].name;
  }
  ResultRow one;
  ASSERT_TRUE(lists.ReadRow(ListId::Registered, 1, lists.Generation(), one));
  EXPECT_EQ(one.evidence, "xyz.com is registered (demo data)");

  // A row read into a reused ResultRow holds only its own evidence.
  lists.Clear();
  lists.Record("abc", "com", 2, "abc.com is registered (dns)");
  lists.Record("abc", "com", 0, "");
  lists.Read(ListId::Registered, 0, 100, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].evidence, "abc.com is registered (dns)");
  // Fills the target with the first row's text, so that evidence left over from it would show when
  // the second row, which has none, is read.
  one = rows[0];
  ASSERT_TRUE(lists.ReadRow(ListId::Registered, 1, lists.Generation(), one));
  EXPECT_EQ(one.evidence, "");
}

TEST(ResultListsTest, TheObserverGetsTheEvidence) {
  struct Last : ResultObserver {
    void RowRecorded(ListId, const ResultRow& row) override { evidence.push_back(row.evidence); }
    std::vector<std::string> evidence;
  } last;
  ResultLists lists;
  lists.SetObserver(&last);
  // With no rows kept, the evidence checked below can only have come through the observer call.
  lists.SetKeepRows(false);
  lists.Record("abc", "cn", 1, "abc.cn is available (demo data)");
  lists.Record("abc", "com", -12, "abc.com cannot be settled (no source)");
  EXPECT_EQ(last.evidence, (std::vector<std::string>{"abc.cn is available (demo data)",
                                                     "abc.com cannot be settled (no source)"}));
}

TEST(ResultListsTest, LengthCountsCodePageBytes) {
  ResultLists lists;
  // The literal is split because a, b and c are hex digits and would otherwise be read as part of
  // the \xC4 escape. Four bytes for the two characters plus three letters make 7; the type is not
  // counted.
  lists.Record(
      "\xCE\xD2\xB5\xC4"
      "abc",
      "com", 1);  // 我的 + abc
  std::vector<ResultRow> rows;
  lists.Read(ListId::Unregistered, 0, 1, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Length(), 7);
}

// Counts calls under a lock, because the test with many writers shares one observer among all the
// threads that call Record.
class CountingObserver : public ResultObserver {
 public:
  void RowRecorded(ListId, const ResultRow&) override {
    std::lock_guard lock(m_lock);
    ++m_count;
  }
  int Count() {
    std::lock_guard lock(m_lock);
    return m_count;
  }

 private:
  std::mutex m_lock;
  int m_count = 0;
};

TEST(ResultListsTest, ManyWritersLoseNothingAndNeverMixCells) {
  ResultLists lists;
  CountingObserver observer;
  lists.SetObserver(&observer);
  constexpr int kThreads = 16;
  constexpr int kRows = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads
    // run; the list is captured by reference and outlives them through the join below.
    threads.emplace_back([&lists, t] {
      for (int i = 0; i < kRows; ++i) {
        // Name and type carry the same tag, so a row mixed from two writers shows.
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        // Odd i gives result 1 and even i gives 2, so every thread writes 250 rows to each list
        // and both are filled concurrently.
        lists.Record("name" + tag, "type" + tag, i % 2 ? 1 : 2);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> seen;
  for (ListId id : {ListId::Unregistered, ListId::Registered}) {
    std::vector<ResultRow> rows;
    lists.Read(id, 0, SIZE_MAX, rows);
    for (const auto& row : rows) {
      // Both prefixes are four letters long, so "name3-17" and "type3-17" each leave "3-17".
      ASSERT_EQ(row.name.substr(4), row.domainType.substr(4));
      EXPECT_EQ(ListFor(row.result), id);
      seen.insert(row.name);
    }
  }
  // The tags are unique, so 16 threads with 500 rows each must leave 8000 different names across
  // both lists.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRows));
  EXPECT_EQ(observer.Count(), kThreads * kRows);
}

TEST(ResultListsTest, RowsNotKeptStillReachTheObserver) {
  ResultLists lists;
  CountingObserver observer;
  lists.SetObserver(&observer);
  lists.SetKeepRows(false);
  lists.Record("abc", "com", 1);
  lists.Record("abc", "cn", 2);
  lists.Record("abc", "net", -10);
  EXPECT_EQ(observer.Count(), 3);
  // Only -10 counts as failed; the count does not depend on the row being stored.
  EXPECT_EQ(lists.FailedCount(), 1);
  EXPECT_EQ(lists.Count(ListId::Unregistered) + lists.Count(ListId::Registered), 0u);
}

TEST(DomainTypesTest, ParsesSeparatorsAndKeepsEntriesAsTyped) {
  const struct {
    const char* field;
    DomainTypeList expected;
  } cases[] = {
      {"com,cn", {"com", "cn"}},
      {"com，cn|net", {"com", "cn", "net"}},
      {"com,,cn", {"com", "", "cn"}},
      {"com, cn", {"com", " cn"}},
      {"com,", {"com", ""}},
      {"", {""}},
      {"COM", {"COM"}},
      // 亅 is 81 7C in code page 936: its second byte is "|" and must not split.
      {"a亅b",
       {"a\x81\x7C"
        "b"}},
  };
  // Each separator adds one entry, even an empty one: "com,,cn" gives three, "com," gives two and
  // an empty field gives one. Spaces and capitals stay as they are.
  for (const auto& c : cases) EXPECT_EQ(ParseDomainTypes(c.field), c.expected) << c.field;
}

}  // namespace
}  // namespace kestrune
