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
  EXPECT_THAT(h.window.Dones(), ElementsAre(1, 2));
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

TEST(SingleDomainJobTest, StopDoesNotShortenIt) {
  CheckServerOptions slow;
  slow.latencyMs = 200;
  DemoService service(slow);
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::SearchMode, 2);
  h.window.SetField(Field::SingleName, "abc");
  h.window.SetField(Field::DomainTypes, "com,cn,net");
  h.session->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return !h.window.Dones().empty(); }));
  h.session->Stop();
  ASSERT_TRUE(h.session->WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(h.lists.Count(ListId::Registered) + h.lists.Count(ListId::Unregistered), 3u);
  EXPECT_THAT(h.window.Dones(), ElementsAre(1, 2, 3));
  EXPECT_TRUE(h.window.StartEnabled());
  EXPECT_FALSE(h.window.StopEnabled());
}

}  // namespace
}  // namespace kestrune
