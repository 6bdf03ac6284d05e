// SPDX-License-Identifier: GPL-3.0-or-later
// Searches whose text cannot be converted, or whose workers meet an
// exception: no name is ever made from failed text, and nothing ends the
// program or leaves a search hanging.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "check/CheckDomain.h"
#include "generators/Jobs.h"
#include "platform/CodePage.h"
#include "platform/CoreMessages.h"
#include "support/DemoService.h"

namespace kestrune {
namespace {

using test::DemoService;
using test::SearchHarness;

// Every conversion through the converter fails while alive.
class ConversionFailure {
 public:
  ConversionFailure() { SimulateCodePageFailure(true); }
  ~ConversionFailure() { SimulateCodePageFailure(false); }
};

TEST(CodePageFailure, NameTextThrowsAndShownTextIsReplaced) {
  ConversionFailure failing;
  EXPECT_THROW(Utf8ToAnsi("中文"), CodePageError);
  EXPECT_THROW(Utf16ToAnsi(u"中文"), CodePageError);
  EXPECT_THROW(LowerUtf8("中文"), CodePageError);
  EXPECT_EQ(Utf8ToAnsi("abc"), "abc");  // ASCII needs no converter
  EXPECT_EQ(AnsiToUtf8("a\xD6\xD0"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(AnsiToUtf16("a\xD6\xD0"), u"a\uFFFD\uFFFD");
}

// Each mode's text, in turn, cannot be converted: the search ends with a
// message before any name is checked, and Start is handed back.
TEST(CodePageFailure, NoNameIsCheckedFromTextThatCouldNotBeConverted) {
  const struct {
    const char* name;
    int mode;
    int charset;
    Field field;
    const char* text;
  } cases[] = {
      {"word list", 1, 0, Field::WordList, "中文\r\nabc"},
      {"single name", 2, 0, Field::SingleName, "中文"},
      {"custom characters", 0, 3, Field::CustomCharset, "ab中"},
      {"syllables", 3, 0, Field::SyllableText, "zhong,wen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DemoService service;
    SearchHarness h(service.HostPort());
    h.window.SetSelection(Choice::SearchMode, c.mode);
    h.window.SetSelection(Choice::CharacterType, c.charset);
    h.window.SetField(Field::NameLength, "1");
    h.window.SetField(c.field, c.text);
    {
      ConversionFailure failing;
      h.RunToEnd();
    }
    ASSERT_EQ(h.window.Messages().size(), 1u);
    EXPECT_EQ(h.window.Messages()[0].text, Text(CoreMessage::TextConversion));
    EXPECT_EQ(h.lists.Count(ListId::Unregistered) + h.lists.Count(ListId::Registered), 0u);
    EXPECT_EQ(service.Server().GetStats().queries, 0u);
    EXPECT_TRUE(h.window.StartEnabled());
    EXPECT_FALSE(h.window.StopEnabled());
  }
}

TEST(CodePageFailure, APrefixThatCannotBeConvertedRefusesTheStart) {
  DemoService service;
  SearchHarness h(service.HostPort());
  h.window.SetField(Field::NameLength, "1");
  h.window.SetField(Field::Prefix, "前");
  {
    ConversionFailure failing;
    h.RunToEnd();
  }
  ASSERT_EQ(h.window.Messages().size(), 1u);
  EXPECT_EQ(h.window.Messages()[0].text, Text(CoreMessage::TextConversion));
  EXPECT_TRUE(h.window.Totals().empty());
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

// Throws while recording the rows of names that begin with "c".
class ThrowingObserver : public ResultObserver {
 public:
  void RowRecorded(ListId, const ResultRow& row) override {
    ++rows;
    if (row.name[0] == 'c') throw std::runtime_error("observer failed");
  }
  std::atomic<int> rows{0};
};

TEST(WorkerFailure, AnExceptionInAWorkerIsReportedAndTheSearchEnds) {
  DemoService service;
  SearchHarness h(service.HostPort());
  ThrowingObserver observer;
  h.lists.SetObserver(&observer);
  std::mutex lock;
  std::vector<std::pair<int, std::string>> failures;
  h.session->SetCheckFailureHandler([&](int result, const std::string& reason) {
    std::lock_guard guard(lock);
    failures.emplace_back(result, reason);
  });
  h.window.SetField(Field::NameLength, "1");
  h.window.SetField(Field::DomainTypes, "com");
  h.RunToEnd();
  EXPECT_TRUE(h.window.StartEnabled());
  EXPECT_EQ(observer.rows.load(), 26);
  std::lock_guard guard(lock);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, CheckAborted);
  EXPECT_EQ(failures[0].second, "candidate 2 failed: observer failed");
}

}  // namespace
}  // namespace kestrune
