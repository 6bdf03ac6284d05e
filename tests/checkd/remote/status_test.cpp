// SPDX-License-Identifier: GPL-3.0-or-later
// The status page's line of remote hosts and cache hits, in each language,
// and outside text that is not UTF-8 wherever the remote figures show it.

#include <gtest/gtest.h>

#include <string>

#include "checkd/server/StatusPage.h"
#include "checkd/sources/RemoteFigures.h"
#include "checkd/sources/RemoteSetup.h"
#include "platform/Language.h"

namespace kestrune {
namespace {

TEST(RemoteStatusTest, ThePageShowsEachHostAndTheCacheCompactly) {
  RemoteFigures remote;
  remote.rdap = true;
  RemoteHostFigures first;
  first.host = "rdap.example";
  first.rate = "1/s";
  first.queue = 3;
  first.ok2xx = 10;
  first.notFound404 = 5;
  first.limited429 = 1;
  first.backOffSeconds = 12;
  first.waitSeconds = 15;
  first.canary = "passed";
  first.notFoundReplies = {{"com", "404 \n"}, {"net", std::nullopt}};
  RemoteHostFigures second;
  second.host = "<b>x</b>";
  second.rate = "0.25/s";
  second.failed5xx = 2;
  second.canary = "failed";
  remote.hosts = {first, second};
  remote.cache.emplace().hits = 42;
  RemoteSummary summary = SummariseRemoteStatus(remote, Language::Chinese);
  EXPECT_EQ(summary.hosts,
            "rdap.example 1/s 队列3（约15秒） 2xx:10 404:5 429:1 5xx:0 暂停12秒 检查通过"
            " 不存在时答复 .com «404» .net 失败；"
            "<b>x</b> 0.25/s 队列0 2xx:0 404:0 429:0 5xx:2 检查失败");
  EXPECT_EQ(summary.cacheHits, 42u);
  EXPECT_EQ(SummariseRemoteStatus(RemoteFigures{}, Language::Chinese).hosts, "无");
  EXPECT_FALSE(SummariseRemoteStatus(RemoteFigures{}, Language::Chinese).cacheHits);

  StatusNumbers numbers;
  numbers.remote = remote;
  std::string page = StatusPage(numbers);
  EXPECT_NE(page.find("rdap.example 1/s 队列3（约15秒）"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);  // escaped
  EXPECT_EQ(page.find("<b>x</b>"), std::string::npos);
  EXPECT_NE(page.find("缓存命中"), std::string::npos);
  // Without a remote source the page is as it was.
  EXPECT_EQ(StatusPage(StatusNumbers{}).find("远程"), std::string::npos);

  // The English page's line is English from the first byte, as the script
  // writes it every second after.
  const std::string english =
      "rdap.example 1/s queue 3 (~15 s) 2xx:10 404:5 429:1 5xx:0 paused 12 s canary passed"
      " not-found reply .com «404» .net failed; "
      "<b>x</b> 0.25/s queue 0 2xx:0 404:0 429:0 5xx:2 canary failed";
  EXPECT_EQ(SummariseRemoteStatus(remote, Language::English).hosts, english);
  EXPECT_EQ(SummariseRemoteStatus(RemoteFigures{}, Language::English).hosts, "none");
  page = StatusPage(numbers, true);
  EXPECT_NE(page.find("rdap.example 1/s queue 3 (~15 s)"), std::string::npos);
  EXPECT_EQ(page.find("队列"), std::string::npos);
}

// Host names, the cache's path and the registries' replies are outside text:
// bytes that are not UTF-8 become U+FFFD, in /status.json and on the page
// alike, and never stop the figures from being written.
TEST(RemoteStatusTest, TextThatIsNotUtf8IsReplacedWhereverItIsShown) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    const char* text;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + bad + "b"},
      {"cut \xE2\x82", "cut " + bad},               // a sequence cut short: one mark
      {"\xE2\x82x", bad + "x"},                     // broken off by a plain byte, kept
      {"\xC0\xAF", bad + bad},                      // an overlong form
      {"\xED\xA0\x80", bad + bad + bad},            // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidUtf8(c.text), c.shown);
  }

  RemoteFigures figures;
  RemoteHostFigures host;
  host.host = "rdap.\xFF";
  host.notFoundReplies["com"] = std::string("No match for \"{name}\" \xE9t\xE9");
  figures.hosts.push_back(host);
  figures.cache.emplace().file = "/var/cache/\xFF/answers.sqlite";
  std::string json;
  ASSERT_NO_THROW(json = RemoteFiguresJson(figures));
  EXPECT_NE(json.find("\"file\":\"/var/cache/" + bad + "/answers.sqlite\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"host\":\"rdap." + bad + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("No match for \\\"{name}\\\" " + bad + "t" + bad), std::string::npos) << json;
  const std::string line = SummariseRemoteStatus(figures, Language::Chinese).hosts;
  EXPECT_EQ(line.rfind("rdap." + bad + " ", 0), 0u) << line;
  EXPECT_NE(line.find("«No match for \"{name}\" " + bad + "t" + bad + "»"), std::string::npos)
      << line;
}

}  // namespace
}  // namespace kestrune
