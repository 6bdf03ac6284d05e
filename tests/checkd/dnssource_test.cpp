// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd with the live DNS between the zones and the registries, set
// up from its command line as the program does it. NSD on loopback serves
// .com (asked through --dns-resolver) and a fake RDAP server on loopback
// stands in for .com's registry: nothing leaves the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check/CheckDomain.h"
#include "check/HttpExchange.h"
#include "checkd/CheckdOptions.h"
#include "checkd/server/CheckServer.h"
#include "support/AuthoritativeDns.h"
#include "support/FakeRdapServer.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// delegated.com is in .com's zone and on nobody's RDAP server: only the DNS
// can find it. rdap-only.com is the other way round (a name on hold has no
// delegation).
const char* const kComZone =
    "$ORIGIN com.\n$TTL 300\n"
    "@ SOA ns1.com. admin.com. 1 3600 600 86400 300\n"
    "@ NS ns1\nns1 A 127.0.0.1\n"
    "delegated NS ns.elsewhere.example.\n"
    "detailed NS ns.elsewhere.example.\n";

struct Reply {
  std::string headers;
  std::string body;
};

Reply Get(std::uint16_t port, const std::string& request) {
  Reply reply;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string failure;
  const int result =
      HttpExchange(host, request, "http", reply.headers, reply.body, {}, &failure, nullptr);
  EXPECT_EQ(result, ExchangeOk) << failure;
  return reply;
}

std::string Answer(std::uint16_t port, const std::string& name) {
  return Get(port, BuildCheckRequest(name, "127.0.0.1")).body;
}

class DnsSourceTest : public ::testing::Test {
 protected:
  // The service as its command line sets it up, with extra options added
  // to the fake .com registry's.
  CheckServer& Start(std::vector<std::string> extra) {
    std::ofstream(m_dir / "servers.txt") << "com " << m_rdap.BaseUrl() << " trust404=yes\n";
    std::vector<std::string> args = {"--listen",       "127.0.0.1:0",
                                     "--rdap-servers", (m_dir / "servers.txt").string(),
                                     "--cache",        (m_dir / "answers.sqlite").string(),
                                     "--rate",         m_rdap.HostKey() + "=50/5"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CheckdCommand command = ParseCheckdCommand(args);
    EXPECT_EQ(command.action, CheckdCommand::Action::kServe) << command.error;
    m_server = std::make_unique<CheckServer>(command.options.server);
    std::string error;
    EXPECT_TRUE(SetUpCheckServer(command.options, *m_server, m_log, &error)) << error;
    EXPECT_TRUE(m_server->Start(&error)) << error;
    return *m_server;
  }

  std::vector<std::string> AskedOfRdap() const {
    std::vector<std::string> names;
    for (const test::FakeRequest& request : m_rdap.Requests()) names.push_back(request.Name());
    return names;
  }
  bool AskedOfRdap(const std::string& name) const {
    const std::vector<std::string> names = AskedOfRdap();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  test::TempDir m_tmp{"dns-source-test"};
  const fs::path m_dir = m_tmp.Path();
  test::AuthoritativeDns m_dns{{{"com", kComZone}}};
  test::FakeRdapServer m_rdap{[](const test::FakeRequest& request) {
    const std::string name = request.Name();
    if (name == "nic.com" || name == "rdap-only.com" || name == "detailed.com") {
      return test::RdapDomain(name);
    }
    return test::RdapNotFound();
  }};
  std::ostringstream m_log;
  std::unique_ptr<CheckServer> m_server;
};

// A delegated name is settled by the DNS alone, every time (the answer cache
// does not keep it); any other name goes on to the registry, which alone can
// say free.
TEST_F(DnsSourceTest, ADelegationAnswersWithoutTheRegistry) {
  ASSERT_TRUE(m_dns.Running()) << m_dns.Log();
  CheckServer& server = Start({"--dns-resolver", m_dns.Address()});
  EXPECT_NE(m_log.str().find(m_dns.Address()), std::string::npos) << m_log.str();

  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Answer(server.Port(), "delegated.com"),
              "<original>211 : delegated.com is registered (dns)</original>");
  }
  const std::string onHold = Answer(server.Port(), "rdap-only.com");
  EXPECT_EQ(onHold.rfind("<original>211 : rdap-only.com", 0), 0u) << onHold;
  EXPECT_EQ(onHold.find("DNS"), std::string::npos) << onHold;
  const std::string free = Answer(server.Port(), "kestrune-free.com");
  EXPECT_EQ(free.rfind("<original>210 : kestrune-free.com", 0), 0u) << free;

  EXPECT_FALSE(AskedOfRdap("delegated.com"));
  EXPECT_TRUE(AskedOfRdap("rdap-only.com"));
  EXPECT_TRUE(AskedOfRdap("kestrune-free.com"));

  const std::string status = server.StatusJsonText();
  for (const char* part :
       {"\"dns\":{", "\"asked\":4", "\"delegated\":2", "\"notDelegated\":2", "\"failed\":0",
        "{\"zone\":\"com\",\"canary\":\"passed\"", "{\"address\":",
        "\"sources\":{\"names\":0,\"reserved\":0,"
        "\"registry\":0,\"zone\":0,\"dns\":2,"}) {
    EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
  }
  const std::string page =
      Get(server.Port(), "GET /ad/reg.php HTTP/1.1\r\nHost: x\r\nAccept-Language: en\r\n\r\n").body;
  const std::size_t line = page.find("<span id=\"dns\">");
  ASSERT_NE(line, std::string::npos) << page;
  // The query count takes in the canary's and any retries.
  const std::string dnsLine = page.substr(line, page.find("</span>", line) - line);
  EXPECT_EQ(dnsLine.rfind("<span id=\"dns\"> · DNS: ", 0), 0u) << dnsLine;
  EXPECT_TRUE(dnsLine.ends_with(" queries, delegated 2 / not delegated 2 / failed 0")) << dnsLine;
}

// --details: a delegated name is asked of the registry too, once (the cache
// keeps its answer), and carries its details; one the registry does not
// hold stays registered on the DNS's word.
TEST_F(DnsSourceTest, WithDetailsADelegationCarriesTheRegistrysWords) {
  ASSERT_TRUE(m_dns.Running()) << m_dns.Log();
  CheckServer& server = Start({"--dns-resolver", m_dns.Address(), "--details"});
  const std::string details =
      "rdap " + m_rdap.HostKey() +
      "; registrar Example Registrar; created 1995-08-14; expires "
      "2030-08-13; status clientDeleteProhibited, clientTransferProhibited, "
      "clientUpdateProhibited)</original>";
  EXPECT_EQ(Answer(server.Port(), "detailed.com"),
            "<original>211 : detailed.com is registered (dns, " + details);
  EXPECT_EQ(Answer(server.Port(), "detailed.com"),
            "<original>211 : detailed.com is registered (dns, cache, " + details);
  EXPECT_EQ(Answer(server.Port(), "delegated.com"),
            "<original>211 : delegated.com is registered (dns)</original>");
  const std::vector<std::string> asked = AskedOfRdap();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "detailed.com"), 1);
  EXPECT_TRUE(AskedOfRdap("delegated.com"));
}

// --no-dns: the registry is asked about every name, and the figures have no
// DNS part.
TEST_F(DnsSourceTest, WithoutDnsTheRegistryIsAsked) {
  CheckServer& server = Start({"--no-dns"});
  const std::string delegated = Answer(server.Port(), "delegated.com");
  EXPECT_EQ(delegated.rfind("<original>210 : delegated.com", 0), 0u) << delegated;
  EXPECT_TRUE(AskedOfRdap("delegated.com"));
  EXPECT_EQ(server.StatusJsonText().find("\"dns\":{"), std::string::npos);
  EXPECT_NE(m_log.str().find("--no-dns"), std::string::npos) << m_log.str();
}

// A DNS that never answers holds no name back for good: after its time-outs
// the name goes on to the registry, which settles it as usual.
TEST_F(DnsSourceTest, ASilentDnsLetsNamesGoOn) {
  test::SilentDnsServer silent;
  CheckServer& server = Start({"--dns-resolver", silent.Address()});
  const std::string free = Answer(server.Port(), "kestrune-free.com");
  EXPECT_EQ(free.rfind("<original>210 : kestrune-free.com", 0), 0u) << free;
  EXPECT_TRUE(AskedOfRdap("kestrune-free.com"));
  EXPECT_GT(silent.Received(), 0);
  const std::string status = server.StatusJsonText();
  EXPECT_NE(status.find("\"failed\":1"), std::string::npos) << status;
}

// What the command line makes of the DNS options: on by default in real
// mode, never in demo mode or offline, and the combinations that make no
// sense refused.
TEST(DnsOptionsTest, TheCommandLineChoosesTheDns) {
  struct Case {
    std::vector<std::string> args;
    bool usageError;
    bool dns;
    const char* resolver;
  };
  const Case cases[] = {
      {{}, false, true, ""},
      {{"--rdap"}, false, true, ""},
      {{"--dns-resolver", "192.0.2.53"}, false, true, "192.0.2.53"},
      {{"--dns-resolver=[2001:db8::53]:5353"}, false, true, "[2001:db8::53]:5353"},
      {{"--no-dns"}, false, false, ""},
      {{"--zone", "com.zone", "--offline"}, false, false, ""},
      {{"--demo", "demo.txt"}, false, false, ""},
      {{"--registry", "names.txt"}, false, false, ""},
      {{"--dns-resolver", "resolver.example.net"}, true, false, ""},
      {{"--dns-resolver", "192.0.2.53:99999"}, true, false, ""},
      {{"--dns-resolver"}, true, false, ""},
      {{"--no-dns=yes"}, true, false, ""},
      {{"--no-dns", "--dns-resolver", "192.0.2.53"}, true, false, ""},
      {{"--dns-resolver", "192.0.2.53", "--no-dns"}, true, false, ""},
      {{"--demo", "--no-dns"}, true, false, ""},
      {{"--dns-resolver", "192.0.2.53", "--demo"}, true, false, ""},
      {{"--zone", "com.zone", "--offline", "--no-dns"}, true, false, ""},
      {{"--dns-resolver", "192.0.2.53", "--offline", "--zone", "com.zone"}, true, false, ""},
      {{"--registry", "names.txt", "--no-dns"}, true, false, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const CheckdCommand command = ParseCheckdCommand(c.args);
    if (c.usageError) {
      EXPECT_EQ(command.action, CheckdCommand::Action::kUsageError);
      continue;
    }
    ASSERT_EQ(command.action, CheckdCommand::Action::kServe) << command.error;
    EXPECT_EQ(command.options.dns, c.dns);
    EXPECT_EQ(command.options.dnsResolver, c.resolver);
  }
}

// --rate keys that are IPv4 addresses pace DNS servers too, keyed as the DNS
// source keys its addresses; host names and IPv6 keys stay the registries'.
TEST(DnsOptionsTest, RatesOfIpv4AddressesPaceTheDns) {
  RemoteSettings settings;
  for (const char* rate : {"192.0.2.1=5", "192.0.2.2:53=6", "127.0.0.1:5353=7/2",
                           "rdap.example.net=0.5", "[2001:db8::1]:53=3"}) {
    std::string error;
    ASSERT_TRUE(ApplyRemoteOption("--rate", rate, settings, &error)) << rate << ": " << error;
  }
  const auto rates = DnsRates(settings.rates);
  std::vector<std::string> keys;
  for (const auto& [key, rate] : rates) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"127.0.0.1:5353", "192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(rates.at("192.0.2.2").perSecond, 6.0);
}

}  // namespace
}  // namespace kestrune
