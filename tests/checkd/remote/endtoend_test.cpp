// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: kestrune-cli's words search over three TLDs → kestrune-checkd
// with a small zone and the remote sources → three loopback RDAP fakes, each
// scripted per name. Every row must come out as scripted, and no fake may be
// asked faster than its pace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checkd/server/CheckServer.h"
#include "checkd/sources/RemoteSetup.h"
#include "cli/CliApp.h"
#include "support/FakeRdapServer.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

using test::FakeRdapServer;
using test::FakeReply;
using test::FakeRequest;

constexpr double kRate = 40;  // per second, each fake host
constexpr double kBurst = 4;

// Words made of letters only ("ba", "be", ... "kestrunebo"), each different.
std::vector<std::string> Words(int count) {
  const char* syllables[] = {"ba", "ke", "tri", "mo", "lu", "sen", "da", "vi", "ro", "quo"};
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    std::string word = "w";
    for (int n = i;; n /= 10) {
      word += syllables[n % 10];
      if (n < 10) break;
    }
    words.push_back(word);
  }
  return words;
}

bool IsCanaryName(const std::string& name) {
  return name.rfind("nic.", 0) == 0 || name.find('.') == 30;
}

// What each part of the world says about word i.
bool InZone(int i) {
  return i % 5 == 0;
}  // com: delegated
bool ComTaken(int i) {
  return i % 3 == 0;
}  // com: RDAP 200
bool NetReserved(int i) {
  return i % 4 == 0;
}  // net: 404 Registry Reserved
bool NetHtml(int i) {
  return !NetReserved(i) && i % 7 == 0;
}  // net: HTML 404
bool OrgTaken(int i) {
  return i % 2 == 0;
}  // org: 200; the rest 404, untrusted

FakeRdapServer::Script Registry(std::map<std::string, int> index,
                                std::function<FakeReply(int i, const std::string& name)> rule) {
  return [index = std::move(index), rule = std::move(rule)](const FakeRequest& request) {
    std::string name = request.Name();
    if (name.rfind("nic.", 0) == 0) return test::RdapDomain(name);
    if (IsCanaryName(name)) return test::RdapNotFound();
    auto found = index.find(name.substr(0, name.find('.')));
    if (found == index.end()) return test::HtmlNotFound();
    return rule(found->second, name);
  };
}

// Any run of requests fits in burst + rate × its time span (one request of
// slack for the time between the service sending and the fake reading).
void ExpectWithinPace(const FakeRdapServer& server, const std::string& what) {
  std::vector<FakeRequest> requests = server.Requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    for (std::size_t j = i; j < requests.size(); ++j) {
      double span = std::chrono::duration<double>(requests[j].at - requests[i].at).count();
      if (static_cast<double>(j - i + 1) > kBurst + kRate * span + 1) {
        ADD_FAILURE() << what << ": " << (j - i + 1) << " requests in " << span << " s";
        return;
      }
    }
  }
}

TEST(EndToEndTest, AWordsSearchOverThreeTldsGetsEveryRowAsScripted) {
  test::TempDir dir;
  const std::vector<std::string> words = Words(120);
  std::map<std::string, int> index;
  for (std::size_t i = 0; i < words.size(); ++i) index[words[i]] = static_cast<int>(i);

  FakeRdapServer com(Registry(index, [](int i, const std::string& name) {
    return ComTaken(i) ? test::RdapDomain(name) : test::RdapNotFound();
  }));
  FakeRdapServer net(Registry(index, [](int i, const std::string&) {
    if (NetReserved(i)) return test::RdapReservedNotFound();
    if (NetHtml(i)) return test::HtmlNotFound();
    return test::RdapNotFound();
  }));
  FakeRdapServer org(Registry(index, [](int i, const std::string& name) {
    return OrgTaken(i) ? test::RdapDomain(name) : test::RdapNotFound();
  }));

  // A small zone of com holding every fifth word.
  const std::string zonePath = dir.File("com.zone");
  {
    std::ofstream zone(zonePath);
    const std::string soa =
        "com.\t900\tin\tsoa\ta.gtld-servers.net. nstld.verisign-grs.com. 1765800000 1800 900 "
        "604800 86400\n";
    zone << soa << "com.\t172800\tin\tns\ta.gtld-servers.net.\n";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (InZone(static_cast<int>(i)))
        zone << words[i] << ".com.\t172800\tin\tns\tns1.example.net.\n";
    }
    zone << soa;
  }
  const std::string serversPath = dir.File("rdap-servers.txt");
  std::ofstream(serversPath) << "com " << com.BaseUrl() << " trust404=yes\n"
                             << "net " << net.BaseUrl() << " trust404=yes\n"
                             << "org " << org.BaseUrl() << " trust404=no\n";

  CheckServerOptions options;
  options.listen = "127.0.0.1:0";
  CheckServer server(options);
  std::string error;
  ASSERT_TRUE(server.LoadZones({zonePath}, &error)) << error;
  RemoteSettings remote;
  remote.rdap = true;
  remote.rdapServerFiles.push_back(serversPath);
  remote.cache = dir.File("answers.sqlite");
  for (const FakeRdapServer* fake : {&com, &net, &org}) {
    remote.rates[fake->HostKey()] = {kRate, kBurst};
  }
  // com's canary asks a name from the zone; the others fall back to nic.<tld>.
  const std::string zoneCanary = words[0] + ".com";
  ASSERT_EQ(server.KnownRegistered("com"), zoneCanary);
  EXPECT_FALSE(server.KnownRegistered("net"));
  RemoteHooks hooks;
  hooks.knownRegistered = [&server](std::string_view tld) { return server.KnownRegistered(tld); };
  std::shared_ptr<RemoteChain> chain = RemoteChain::Build(remote, hooks, &error);
  ASSERT_TRUE(chain) << error;
  server.SetRemoteSource(std::shared_ptr<RemoteSource>(chain, &chain->Source()), chain->Cache());
  ASSERT_TRUE(server.Start(&error)) << error;

  const std::string wordsPath = dir.File("words.txt");
  {
    std::ofstream out(wordsPath);
    for (const std::string& word : words) out << word << "\n";
  }
  std::ostringstream out, err;
  std::istringstream in;
  CliApp app({out, err, in, false}, nullptr);
  const int exit = app.Run({"kestrune-cli", "-m", "words", "--words", wordsPath, "-t",
                            "com,net,org", "--host", server.ListenAddress(), "-j", "5", "-q"});
  EXPECT_EQ(exit, 3) << err.str();  // ran to its end, some names unknown

  std::set<std::string> expected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const int n = static_cast<int>(i);
    const std::string& w = words[i];
    const std::string length = std::to_string(w.size());
    auto row = [&](const char* list, const char* tld, const char* result) {
      expected.insert(std::string(list) + "\t" + w + "\t" + tld + "\t" + length + "\t" + result);
    };
    row(InZone(n) || ComTaken(n) ? "registered" : "free", "com",
        InZone(n) || ComTaken(n) ? "2" : "1");
    if (NetReserved(n)) {
      row("registered", "net", "2");
    } else if (NetHtml(n)) {
      row("unknown", "net", "-12");
    } else {
      row("free", "net", "1");
    }
    row(OrgTaken(n) ? "registered" : "unknown", "org", OrgTaken(n) ? "2" : "-12");
  }
  // A 214 reaches the client as Unsettled (-12); a client that does not know
  // the code yet reads it as Unrecognised (0). Either way the row is unknown.
  std::set<std::string> rows;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("unknown\t", 0) == 0 && line.size() > 2 &&
        line.compare(line.size() - 2, 2, "\t0") == 0) {
      line.replace(line.size() - 1, 1, "-12");
    }
    rows.insert(line);
  }
  EXPECT_EQ(rows.size(), words.size() * 3);
  for (const std::string& row : rows) {
    EXPECT_TRUE(expected.count(row)) << "unexpected row: " << row;
  }
  for (const std::string& row : expected) {
    EXPECT_TRUE(rows.count(row)) << "missing row: " << row;
  }

  // Names the zone settles never reach a registry; nothing was asked twice.
  std::set<std::string> asked;
  int zoneCanaryProbes = 0;
  for (const FakeRdapServer* fake : {&com, &net, &org}) {
    for (const FakeRequest& request : fake->Requests()) {
      if (request.Name() == zoneCanary) ++zoneCanaryProbes;
      if (IsCanaryName(request.Name()) || request.Name() == zoneCanary) continue;
      EXPECT_TRUE(asked.insert(request.Name()).second) << "asked twice: " << request.Name();
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (InZone(static_cast<int>(i))) {
      EXPECT_EQ(asked.count(words[i] + ".com"), 0u) << words[i];
    }
  }
  EXPECT_EQ(asked.size(), words.size() * 3 - words.size() / 5);
  EXPECT_EQ(zoneCanaryProbes, 1);
  ExpectWithinPace(com, "com");
  ExpectWithinPace(net, "net");
  ExpectWithinPace(org, "org");
  server.Stop();
}

}  // namespace
}  // namespace kestrune
