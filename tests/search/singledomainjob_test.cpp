// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/DemoService.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using test::DemoService;
using test::SearchHarness;
using ::testing::ElementsAre;

TEST(SingleDomainJobTest, ChecksTheNameWithEveryTypeAndCountsAlong) {
  DemoService service;
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::SearchMode, 2);
  h.window.SetSelection(Choice::CharacterType, 3);  // not read in this mode
  h.window.SetField(Field::SingleName, "abc");
  h.RunToEnd();

  EXPECT_THAT(h.window.Totals(), ElementsAre(2));
  // The name is one candidate: its rows come together, in type order.
  EXPECT_THAT(h.window.Dones(), ElementsAre(0, 2));
  const auto registered = h.Rows(ListId::Registered);
  const auto free = h.Rows(ListId::Unregistered);
  ASSERT_EQ(registered.size(), 1u);
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(registered[0].name, "abc");
  EXPECT_EQ(registered[0].domainType, "com");
  EXPECT_EQ(registered[0].result, Registered);
  EXPECT_EQ(free[0].domainType, "cn");
  EXPECT_EQ(free[0].Length(), 3);
  EXPECT_TRUE(h.window.StartEnabled());
  EXPECT_FALSE(h.window.StopEnabled());
}

TEST(SingleDomainJobTest, PrefixAndSuffixJoinTheTypedName) {
  DemoService service;
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::SearchMode, 2);
  h.window.SetField(Field::SingleName, "abc");
  h.window.SetField(Field::Prefix, "my");
  h.window.SetField(Field::DomainTypes, "com");
  h.RunToEnd();
  const auto free = h.Rows(ListId::Unregistered);
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0].name, "myabc");
  EXPECT_EQ(free[0].Length(), 5);
}

// The types are asked side by side, as many at once as the thread count
// allows, and the resume field (left from another search) does not apply.
TEST(SingleDomainJobTest, TheTypesAreAskedSideBySide) {
  CheckServerOptions slow;
  slow.latencyMs = 300;
  DemoService service(slow);
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::SearchMode, 2);
  h.window.SetField(Field::SingleName, "abc");
  h.window.SetField(Field::DomainTypes, "com,cn,net,org");
  h.window.SetField(Field::ThreadCount, "4");
  h.window.SetField(Field::ResumeCount, "676");
  h.RunToEnd();
  EXPECT_EQ(service.Server().GetStats().peakWaiting, 4u);
  std::vector<std::string> types;
  for (ListId id : {ListId::Registered, ListId::Unregistered}) {
    for (const ResultRow& row : h.Rows(id)) types.push_back(row.domainType);
  }
  EXPECT_THAT(types, ElementsAre("com", "cn", "net", "org"));
}

// Stop lets the exchange on the wire end and asks nothing more: with one
// worker, the name's other types are never asked, and the name gets no row.
TEST(SingleDomainJobTest, StopAsksNothingMore) {
  CheckServerOptions slow;
  slow.latencyMs = 300;
  DemoService service(slow);
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::SearchMode, 2);
  h.window.SetField(Field::SingleName, "abc");
  h.window.SetField(Field::DomainTypes, "com,cn,net");
  h.window.SetField(Field::ThreadCount, "1");
  h.session->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return service.Server().GetStats().queries == 1; }));
  h.session->Stop();
  ASSERT_TRUE(h.session->WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(service.Server().GetStats().queries, 1u);
  EXPECT_EQ(h.lists.Count(ListId::Registered) + h.lists.Count(ListId::Unregistered), 0u);
  EXPECT_THAT(h.window.Dones(), ElementsAre(0));
  EXPECT_TRUE(h.window.StartEnabled());
  EXPECT_FALSE(h.window.StopEnabled());
}

}  // namespace
}  // namespace kestrune
