// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd as a gateway: zones, reserved names, the order of sources,
// answers that come later from a remote source on another thread, reloads
// while serving, and the figures of /status.json.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checkd/server/CheckServer.h"
#include "checkd/sources/Source.h"
#include "platform/CodePage.h"
#include "support/MessageLanguage.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A default Reply, with status 0 and empty texts, stands for a failed exchange: no connection, or
// no complete header block received. Tests that compare the status, code or body fail on it, so
// Get needs no error channel of its own.
struct Reply {
  int status = 0;
  std::string headers;
  std::string body;
};

// One request on a fresh connection; every socket wait gives up after 20 s.
Reply Get(std::uint16_t port, const std::string& target) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[4096];
  // The answer is taken as complete when the server closes the connection, since Content-Length is
  // not parsed. A server that kept the connection open would hold each call here until the receive
  // timeout, after which the bytes already read are still parsed.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, got);
  ::close(fd);
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return reply;
  // "HTTP/1.1 " is nine characters, so the status digits start at offset 9 and the shortest usable
  // status line, "HTTP/1.1 200", has the twelve characters required above.
  reply.status = std::atoi(raw.c_str() + 9);
  // The cut falls before the blank line, so the last header loses its closing CRLF. A search for a
  // header with CRLF on both sides therefore misses one that comes last, and the status line has
  // no CRLF before it.
  reply.headers = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  return reply;
}

// The name goes into the query as it stands, so a caller must percent-encode bytes that do not
// belong in a request line: "a b.com" is passed as "a%20b.com".
Reply Check(std::uint16_t port, const std::string& name) {
  return Get(port, "/cgi-bin/check.cgi?area_domain=" + name);
}

// "<original>" is ten characters and the code is the next three: "<original>211 : qq.com ..."
// gives "211". Any other body, an empty one included, gives "none", which matches no expected
// code, so a failed request shows up as a mismatch.
std::string Code(const Reply& reply) {
  return reply.body.substr(0, 10) == "<original>" ? reply.body.substr(10, 3) : "none";
}

// A remote source whose answers the test gives, each from a thread of its own.
class FakeRemote : public RemoteSource {
 public:
  ~FakeRemote() override {
    // Destroying a joinable std::thread ends the process, so the threads started by Ask in at-once
    // mode are joined here. AnswerOldest joins its own thread and leaves nothing for this loop.
    for (std::thread& thread : m_answering) thread.join();
  }

  // The name is recorded and its callback queued under one lock, so a test that has returned from
  // WaitPending also finds the name in Asked. In at-once mode nothing is queued, and WaitPending
  // and AnswerOldest do not see those names.
  void Ask(const std::string& name, AnswerCallback done) override {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(name);
    if (m_atOnce) {
      // The callback runs on a new thread because a direct call would run it on the asking thread
      // with m_mutex held. The answer is copied into the lambda, so a later AnswerEveryNameWith
      // cannot change it halfway.
      m_answering.emplace_back([done = std::move(done), answer = *m_atOnce] { done(answer); });
      return;
    }
    m_pending.push_back(std::move(done));
    m_changed.notify_all();
  }
  RemoteFigures Figures() const override {
    RemoteFigures figures;
    // A marker value: the status test looks for it in the JSON to prove that the server passes on
    // the figures of its remote source.
    figures.rdapBootstrap = "fake";
    return figures;
  }

  // Counts the callbacks still unanswered, not the names asked so far, so after AnswerOldest has
  // taken one, WaitPending(1) waits for a new question. It returns false after 20 s instead of
  // hanging the test run.
  bool WaitPending(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 20s, [&] { return m_pending.size() >= count; });
  }
  // Answers in the order of asking. The caller must first have seen WaitPending succeed: with an
  // empty queue the assertion records a failure and leaves this function only, while the test that
  // called it runs on.
  void AnswerOldest(int code, std::string reason, int retryAfter = 0, std::string evidence = {}) {
    AnswerCallback done;
    {
      std::lock_guard lock(m_mutex);
      ASSERT_FALSE(m_pending.empty());
      // The callback is moved out under the lock but called after its release, so whatever it sets
      // off may call Ask again without a deadlock on m_mutex.
      done = std::move(m_pending.front());
      m_pending.pop_front();
    }
    SourceAnswer answer;
    answer.code = code;
    answer.reason = std::move(reason);
    answer.retryAfterSeconds = retryAfter;
    answer.source = "rdap";
    answer.evidence = std::move(evidence);
    // The join makes the step synchronous: when AnswerOldest returns, the callback has returned
    // too. It is also what lets the lambda hold the local callback by reference.
    std::thread([&done, answer] { done(answer); }).join();
  }
  // Returns a copy, because a reference would be read without the lock while a server thread may
  // be adding to the list.
  std::vector<std::string> Asked() {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }
  // From now on every name asked is answered at once, from a thread of its own.
  void AnswerEveryNameWith(int code, std::string reason) {
    std::lock_guard lock(m_mutex);
    m_atOnce.emplace();
    m_atOnce->code = code;
    m_atOnce->reason = std::move(reason);
    m_atOnce->source = "rdap";
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_asked;
  std::deque<AnswerCallback> m_pending;
  // Empty means that answers wait for AnswerOldest; once set, it is the answer given to each later
  // question. Callbacks queued before that stay in the queue.
  std::optional<SourceAnswer> m_atOnce;
  std::vector<std::thread> m_answering;
};

// The third field from the left after "soa" and the two names is the serial, 1765800000, which the
// status test expects to find in the JSON.
const std::string kSoa =
    "com.\t900\tin\tsoa\ta.gtld-servers.net. nstld.verisign-grs.com. 1765800000 1800 900 "
    "604800 86400\n";

// The same SOA record opens and closes the text, as in a zone transfer, and the closing one shows
// that the file is whole. ZonesReloadWhileServing leaves it out to get a zone that is refused as
// cut short.
std::string ZoneText(const std::vector<std::string>& names) {
  std::string text = kSoa;
  for (const std::string& name : names) text += name + ".\t172800\tin\tns\tns1.example.net.\n";
  return text + kSoa;
}

class GatewayTest : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of its statement, so the file is complete on disk
  // before the path is returned and LoadZones opens it. Writing the same name again replaces the
  // old content.
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Sources are put in place before the server starts, so the first request already meets the full
  // set. The reference returned is valid until m_server is reset or Start is called again. A
  // failed load or start is recorded as a test failure but does not stop the test.
  CheckServer& Start(bool withZone, std::shared_ptr<RemoteSource> remote = nullptr,
                     const std::vector<std::string>& alsoRegistered = {}, bool details = false) {
    CheckServerOptions options;
    // Port 0 lets the kernel pick a free port, so tests can run side by side; requests must take
    // the real number from Port().
    options.listen = "127.0.0.1:0";
    options.zoneOptions.cacheDir = (m_dir / "cache").string();
    m_server = std::make_unique<CheckServer>(options);
    // These two names are in every fixture's registry and account for the "names":2 of the status
    // test. Changing them changes that figure.
    m_server->AddRegisteredName("listed.com");
    m_server->AddRegisteredName("中文.cn");
    for (const std::string& name : alsoRegistered) m_server->AddRegisteredName(name);
    std::string error;
    if (withZone) {
      EXPECT_TRUE(
          m_server->LoadZones({Write("com.zone", ZoneText({"google.com", "qq.com"}))}, &error))
          << error;
    }
    if (remote) m_server->SetRemoteSource(std::move(remote));
    m_server->SetDetails(details);
    EXPECT_TRUE(m_server->Start(&error)) << error;
    return *m_server;
  }

  test::ScopedMessageLanguage m_english{Language::English};  // the texts asserted
  test::TempDir m_tmp{"gateway-test"};
  // Initialised from m_tmp, so it must stay declared after it.
  const fs::path m_dir = m_tmp.Path();
  // Declared last and so destroyed first: the server goes away while its directory and the message
  // language are still in place.
  std::unique_ptr<CheckServer> m_server;
};

TEST_F(GatewayTest, ZoneWithoutRemoteNeverSaysFree) {
  CheckServer& server = Start(true);
  struct Case {
    std::string query;
    const char* code;
    const char* says;
  };
  // Each row checks one piece of text, which is why abc.nosuchtld appears twice: once for the
  // reason and once for the source named at the end.
  const std::vector<Case> cases = {
      {"google.com", "211", "<original>211 : google.com is registered (zone com)</original>"},
      {"QQ.COM", "211", "QQ.COM is registered"},
      {"listed.com", "211", "listed.com is registered"},
      {"%D6%D0%CE%C4.cn", "211", "is registered"},  // 中文.cn in code page 936, listed in UTF-8
      {"free.com", "214",
       "free.com cannot be settled: absent from the zone com, which cannot prove a name free "
       "(zone com)</original>"},
      {"free.net", "214", "no source covers .net (service)</original>"},
      {"www.google.com", "213", "www.google.com is not a registrable name: it is under google.com"},
      {"nic.com", "211", "is reserved: \"nic\" is held back (reserved)</original>"},
      {"whois.net", "211", "is reserved"},
      {"anything.test", "211", "special-use"},
      {"a%20b.com", "213", "is not a valid domain name: a space"},
      {"abc.nosuchtld", "213", "unknown TLD"},
      {"abc.nosuchtld", "213", " (rules)</original>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = Check(server.Port(), c.query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Code(reply), c.code) << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("demo data"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.headers.find("Retry-After"), std::string::npos);
  }
  // The two unsettled names are free.com, absent from the loaded zone, and free.net, whose zone is
  // not loaded. Both are 214, as absence alone is not allowed to become 210.
  const CheckServer::Stats stats = server.GetStats();
  EXPECT_EQ(stats.free, 0u);
  EXPECT_EQ(stats.unsettled, 2u);
}

TEST_F(GatewayTest, DemoModeLeavesHeldBackLabelsToTheRegistry) {
  CheckServer& server = Start(false);
  // The same name is 211 in the zone test above. With registry files alone the held-back label is
  // not applied and absence decides, while the special-use name below is refused in this mode too.
  EXPECT_EQ(Code(Check(server.Port(), "nic.com")), "210");
  EXPECT_EQ(Code(Check(server.Port(), "free.com")), "210");
  EXPECT_EQ(Code(Check(server.Port(), "abc.localhost")), "211");
  EXPECT_EQ(Code(Check(server.Port(), "%D6%D0%CE%C4.cn")), "211");
}

// In demo mode absence from the registry means free, so a name no registry
// hands out must be refused before the registry is asked.
TEST_F(GatewayTest, DemoModeAnswersOnlyRegistrableNames) {
  CheckServer& server = Start(false, nullptr, {"google.com", "www.listed.com"});
  struct Case {
    std::string query;
    const char* code;
    const char* says;
  };
  // The comma after the parent name pins the end of that name, and "under" pins its start, so
  // a.b.c.google.com must be traced to google.com itself and not to c.google.com.
  const std::vector<Case> cases = {
      {"google.com", "211", "google.com is registered"},
      {"www.google.com", "213",
       "<original>213 : www.google.com is not a registrable name: it is under google.com, which "
       "is the name that can be registered (rules)</original>"},
      {"a.b.c.google.com", "213", "it is under google.com,"},
      {"www.free.com", "213", "it is under free.com,"},
      {"www.listed.com", "213", "it is under listed.com,"},  // listed, yet no registry's name
      // www.中文.cn in code page 936
      {"www.%D6%D0%CE%C4.cn", "213", "it is under xn--fiq228c.cn,"},
      {"com.cn", "213", "com.cn is not a registrable name: it is a public suffix"},
      {"abc.com.cn", "210", "abc.com.cn is available"},
      {"abc.arpa", "213", "abc.arpa is not a registrable name: nothing under .arpa"},
      {"1.0.0.127.in-addr.arpa", "213", "nothing under .arpa"},
      {"www.abc.test", "213", "it is under abc.test,"},
      {"abc.test", "211", "special-use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = Check(server.Port(), c.query);
    EXPECT_EQ(Code(reply), c.code) << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
  }
  // abc.com.cn is the one row with code 210. A higher count would mean that a refused name had
  // also been counted as free.
  EXPECT_EQ(server.GetStats().free, 1u);
}

// The mode follows the sources: registry files alone are the demo, and its
// answers say so; a zone or a remote source beside them makes the service
// real, where a listed name is simply registered and the page has no notice.
TEST_F(GatewayTest, AZoneOrARemoteSourceMakesTheModeReal) {
  const struct {
    bool zone;
    bool remote;
    const char* mode;
    const char* listed;
  } cases[] = {
      {false, false, "demo", "<original>211 : listed.com is registered (demo data)</original>"},
      {true, false, "real", "<original>211 : listed.com is registered (registry)</original>"},
      {false, true, "real", "<original>211 : listed.com is registered (registry)</original>"},
      {true, true, "real", "<original>211 : listed.com is registered (registry)</original>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("zone ") + (c.zone ? "yes" : "no") + ", remote " +
                 (c.remote ? "yes" : "no"));
    // This FakeRemote is given no answers, so a listed name that was passed on to it would leave
    // the client waiting until its timeout. The exact body below thus also shows that the registry
    // settled the name.
    CheckServer& server = Start(c.zone, c.remote ? std::make_shared<FakeRemote>() : nullptr);
    EXPECT_EQ(Check(server.Port(), "listed.com").body, c.listed);
    const Reply status = Get(server.Port(), "/status.json");
    EXPECT_NE(status.body.find(std::string("\"mode\":\"") + c.mode + "\""), std::string::npos)
        << status.body;
    const bool notice =
        Get(server.Port(), "/ad/reg.php").body.find("id=\"demo\"") != std::string::npos;
    EXPECT_EQ(notice, std::string(c.mode) == "demo");
    // The old server is taken down before the next row starts one; assigning over it in Start
    // would build the new server while the old one still ran.
    m_server.reset();
  }
}

// A registry's RDAP server holds no domain object for a name below a
// registered one and answers 404, which would read as free: such names must
// never reach the remote source.
TEST_F(GatewayTest, RemoteIsAskedOnlyAboutRegistrableNames) {
  auto remote = std::make_shared<FakeRemote>();
  // The fake calls every name free, so a name that slipped past the rules would come back as 210
  // and also show in Asked.
  remote->AnswerEveryNameWith(210, "free: the registry's RDAP server has no such name");
  CheckServer& server = Start(false, remote);
  for (const char* name : {"www.google.com", "mail.google.com", "a.b.c.google.com", "www.nic.com",
                           "co.uk", "abc.arpa"}) {
    SCOPED_TRACE(name);
    const Reply reply = Check(server.Port(), name);
    EXPECT_EQ(Code(reply), "213") << reply.body;
    EXPECT_NE(reply.body.find("is not a registrable name"), std::string::npos) << reply.body;
  }
  // A control: co.uk is a public suffix and refused, but abc.co.uk is one label below it and must
  // reach the remote source, as the single entry in Asked confirms.
  EXPECT_EQ(Code(Check(server.Port(), "abc.co.uk")), "210");
  EXPECT_EQ(remote->Asked(), std::vector<std::string>{"abc.co.uk"});
}

TEST_F(GatewayTest, RemoteAnswersArriveFromAnotherThread) {
  auto remote = std::make_shared<FakeRemote>();
  CheckServer& server = Start(true, remote);

  // Names the local sources settle never reach the remote source.
  EXPECT_EQ(Code(Check(server.Port(), "google.com")), "211");
  EXPECT_EQ(Code(Check(server.Port(), "listed.com")), "211");
  EXPECT_EQ(Code(Check(server.Port(), "nic.com")), "211");
  EXPECT_EQ(Code(Check(server.Port(), "-bad.com")), "213");
  EXPECT_TRUE(remote->Asked().empty());

  // Each answer given from another thread reaches its own waiting client.
  struct Case {
    int code;
    const char* reason;
    int retryAfter;
    const char* body;
    const char* header;
  };
  // Retry-After belongs to 212 alone: 7 seconds is passed on as 7, while a 212 with 0 seconds
  // still gets a header, with the value 1. The body keeps the name as typed, Free.COM, though the
  // source is asked for free.com.
  const std::vector<Case> cases = {
      {210, "free: the registry's RDAP server has no such name", 0,
       "<original>210 : Free.COM: free: the registry's RDAP server has no such name "
       "(rdap)</original>",
       nullptr},
      {212, "rate-limited by rdap.example", 7,
       "<original>212 : Free.COM: rate-limited by rdap.example (rdap)</original>",
       "Retry-After: 7"},
      {212, "time-out", 0, "<original>212 : Free.COM: time-out (rdap)</original>",
       "Retry-After: 1"},
      {214, "cannot be settled: no RDAP server for .com", 0,
       "<original>214 : Free.COM cannot be settled: no RDAP server for .com (rdap)</original>",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply;
    // Check blocks until the answer comes, so it needs its own thread while this one plays the
    // registry. The reply may be read only after the join.
    std::thread client([&] { reply = Check(server.Port(), "Free.COM"); });
    ASSERT_TRUE(remote->WaitPending(1));
    EXPECT_EQ(remote->Asked().back(), "free.com");
    // The fake can see the question before the server's own count shows it, so the count is polled
    // for up to 2000 times 10 ms, or 20 s.
    for (int i = 0; i < 2000 && server.GetStats().asking == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.GetStats().asking, 1u);
    remote->AnswerOldest(c.code, c.reason, c.retryAfter);
    client.join();
    EXPECT_EQ(reply.body, c.body);
    if (c.header) {
      EXPECT_NE(reply.headers.find(std::string("\r\n") + c.header + "\r\n"), std::string::npos)
          << reply.headers;
    } else {
      EXPECT_EQ(reply.headers.find("Retry-After"), std::string::npos);
    }
  }

  // Several at once, answered out of order.
  std::vector<std::thread> clients;
  // Sized before the threads start, so each client writes to its own element and nothing is
  // reallocated under them.
  std::vector<Reply> replies(6);
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back(
        [&, i] { replies[i] = Check(server.Port(), "n" + std::to_string(i) + ".com"); });
  }
  ASSERT_TRUE(remote->WaitPending(6));
  // The answers alternate 212, 210, 212 and so on. The order in which the six questions arrive is
  // not fixed, so no client can be matched to a certain code, and the loop below accepts either.
  for (int i = 0; i < 6; ++i) remote->AnswerOldest(i % 2 ? 210 : 212, "from the fake", 3);
  for (auto& client : clients) client.join();
  for (const Reply& reply : replies) {
    const std::string code = Code(reply);
    EXPECT_TRUE(code == "210" || code == "212") << reply.body;
    EXPECT_NE(reply.body.find("from the fake"), std::string::npos);
  }
  EXPECT_EQ(server.GetStats().asking, 0u);
}

// --details: a name the zone settles is asked of the registries too, and
// their details join the zone's evidence; whatever else they answer, the
// zone's 211 stands as it was. Names the zone does not hold are asked as
// ever.
TEST_F(GatewayTest, WithDetailsAZoneDelegationCarriesTheRegistrysWords) {
  auto remote = std::make_shared<FakeRemote>();
  CheckServer& server = Start(true, remote, {}, true);
  struct Case {
    int code;
    const char* evidence;
    const char* body;
  };
  // Only a 211 from the remote source adds its evidence to the zone's. With 212, 210 or 214 the
  // body stays exactly what the zone alone would give, even where evidence came along.
  const Case cases[] = {
      {211, "rdap rdap.example; registrar Example Inc.; status redemptionPeriod; dropping unknown",
       "<original>211 : google.com is registered (zone com, rdap rdap.example; registrar Example "
       "Inc.; status redemptionPeriod; dropping unknown)</original>"},
      {212, "rdap rdap.example", "<original>211 : google.com is registered (zone com)</original>"},
      {210, "rdap rdap.example", "<original>211 : google.com is registered (zone com)</original>"},
      {214, "service", "<original>211 : google.com is registered (zone com)</original>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Reply reply;
    std::thread client([&] { reply = Check(server.Port(), "google.com"); });
    ASSERT_TRUE(remote->WaitPending(1));
    // The 30 seconds are passed in each row so that the 212 row can prove that its wait is not
    // handed to the client, whose question the zone has already settled.
    remote->AnswerOldest(c.code, c.code == 211 ? "is registered" : "no", 30, c.evidence);
    client.join();
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.headers.find("Retry-After"), std::string::npos) << reply.headers;
  }
  // The registry files' names are not asked about.
  EXPECT_EQ(Check(server.Port(), "listed.com").body,
            "<original>211 : listed.com is registered (registry)</original>");
  std::thread client([&] { EXPECT_EQ(Code(Check(server.Port(), "free.com")), "210"); });
  ASSERT_TRUE(remote->WaitPending(1));
  remote->AnswerOldest(210, "is available", 0, "rdap rdap.example");
  client.join();
  // One question for each of the four rows, then free.com; listed.com is missing because the
  // registry settled it without asking. The four repeats also show that an earlier answer for
  // google.com was not reused.
  EXPECT_EQ(remote->Asked(), (std::vector<std::string>{"google.com", "google.com", "google.com",
                                                       "google.com", "free.com"}));
}

TEST_F(GatewayTest, AnswersForClientsThatLeftAreDropped) {
  auto remote = std::make_shared<FakeRemote>();
  CheckServer& server = Start(false, remote);
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /cgi-bin/check.cgi?area_domain=gone.com HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(remote->WaitPending(1));
    linger reset{1, 0};  // close with a reset: the server sees the connection end at once
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  // The reset is seen, then the late answer finds no connection.
  for (int i = 0; i < 2000 && server.GetStats().asking != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.GetStats().asking, 0u);
  // The fake still holds the callback for gone.com, because a lost connection does not take it out
  // of the queue. It must be used up here, or WaitPending below would return at once and
  // next.com's answer would go to the wrong question.
  remote->AnswerOldest(210, "late");
  // The server goes on answering.
  std::thread client([&] { EXPECT_EQ(Code(Check(server.Port(), "next.com")), "211"); });
  ASSERT_TRUE(remote->WaitPending(1));
  remote->AnswerOldest(211, "registered (fake)");
  client.join();

  // An answer that arrives after the server stopped is dropped too.
  std::thread waiting([&] { Check(server.Port(), "pending.com"); });
  ASSERT_TRUE(remote->WaitPending(1));
  // Stop must release the client still waiting for pending.com, or the join would last until the
  // socket timeout. The callback then runs against a stopped server whose object still exists,
  // since m_server is destroyed only after the test body.
  server.Stop();
  waiting.join();
  remote->AnswerOldest(210, "after the end");
}

TEST_F(GatewayTest, ZonesReloadWhileServing) {
  CheckServer& server = Start(true);
  const std::string first = (m_dir / "com.zone").string();
  // google.com is in both files, so it must be 211 whichever set is in place. qq.com is only in
  // the first and added.com only in the second, which tells the sets apart at the end.
  const std::string second = Write("com2.zone", ZoneText({"google.com", "added.com"}));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> answered{0};
  std::thread hammer([&] {
    for (int i = 0; i < 100000 && !done; ++i) {
      const std::string code = Code(Check(server.Port(), "google.com"));
      if (code != "211") ++bad;
      ++answered;
    }
  });
  std::string error;
  // Even rounds load the second file and odd ones the first, so the loop ends on the first. The
  // load after it puts the second in place for the final checks.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(server.LoadZones({i % 2 ? first : second}, &error)) << error;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(server.LoadZones({second}, &error)) << error;
  // A zone that fails to load leaves the old set in place.
  const std::string cut = Write("cut.zone", kSoa + "x.com.\tin\tns\ta.\n");
  EXPECT_FALSE(server.LoadZones({cut}, &error));
  EXPECT_NE(error.find("cut short"), std::string::npos);
  // The reloads may be over before the client thread has done much, so this waits until 20 answers
  // are in; with fewer, a bad count of zero would prove little.
  for (int i = 0; i < 2000 && answered < 20; ++i) std::this_thread::sleep_for(10ms);
  done = true;
  hammer.join();
  EXPECT_GE(answered.load(), 20);
  EXPECT_EQ(bad.load(), 0);
  // These two answers fit the second file alone, so they also show that the failed load of
  // cut.zone did not replace it.
  EXPECT_EQ(Code(Check(server.Port(), "added.com")), "211");
  EXPECT_EQ(Code(Check(server.Port(), "qq.com")), "214");
}

TEST_F(GatewayTest, StatusJsonCountsAKnownSequence) {
  auto remote = std::make_shared<FakeRemote>();
  CheckServer& server = Start(true, remote);
  // google.com, listed.com and nic.com are 211 from the zone, the registry and the reserved names;
  // bad_name.com is a 213. Together with the three remote names below, that makes a total of 7.
  for (const char* name : {"google.com", "listed.com", "nic.com", "bad_name.com", ""}) {
    Check(server.Port(), name);  // the empty one is a 400, not a query
  }
  // One question at a time, each answered before the next is sent, so the oldest pending callback
  // is sure to belong to the name whose code is being given.
  for (int code : {210, 212, 214}) {
    std::thread client([&] { Check(server.Port(), "remote" + std::to_string(code) + ".com"); });
    ASSERT_TRUE(remote->WaitPending(1));
    remote->AnswerOldest(code, "fake", 2);
    client.join();
  }
  const Reply reply = Get(server.Port(), "/status.json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(reply.headers.find("Cache-Control: no-store"), std::string::npos);
  // The counts by source add up to the total as well: 1 names, 1 reserved, 1 registry, 1 zone and
  // 3 rdap make 7. The comma after a count keeps 1 from matching 10 or more.
  for (const char* piece :
       {"\"mode\":\"real\"",
        "\"queries\":{\"total\":7,\"210\":1,\"211\":3,\"212\":1,\"213\":1,\"214\":1}",
        "\"asking\":0", "\"names\":1,", "\"reserved\":1,", "\"registry\":1,", "\"zone\":1,",
        "\"rdap\":3,", "\"registry\":{\"names\":2}", "\"origin\":\"com\"", "\"serial\":1765800000",
        "\"names\":2,\"indexBytes\":", "\"fromSavedIndex\":false",
        "\"remote\":{\"hosts\":[],\"mergedQueries\":0,\"rdap\":false,\"rdapBootstrap\":\"fake\""}) {
    EXPECT_NE(reply.body.find(piece), std::string::npos) << piece << "\n" << reply.body;
  }
  EXPECT_EQ(server.StatusJsonText().substr(0, 40), reply.body.substr(0, 40));

  // The page shows the same figures and fetches new ones every second.
  const Reply page = Get(server.Port(), "/ad/reg.php");
  EXPECT_NE(page.body.find("id=\"queries\">7<"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"unsettled\">1<"), std::string::npos);
  EXPECT_NE(page.body.find("fetch('/status.json'"), std::string::npos);
  EXPECT_NE(page.body.find("setInterval(tick, 1000)"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
