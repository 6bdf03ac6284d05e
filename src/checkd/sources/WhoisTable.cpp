#include "checkd/sources/Whois.h"

namespace kestrune {

const std::vector<WhoisPatterns>& WhoisPatternTable() {
  // The registries' own servers for TLDs that the RDAP bootstrap does not
  // cover, and how each one says "no such name". A text we have wrong can
  // only make answers unknown, never free: free needs the not-found text.
  static const std::vector<WhoisPatterns> table = [] {
    std::vector<WhoisPatterns> t;
    auto add = [&t](WhoisPatterns p) { t.push_back(std::move(p)); };
    add({"whois.cnnic.cn",
         {"cn"},
         "",
         "\r\n",
         {"no matching record"},
         {"domain name:", "registration time:", "registrant:"},
         {"exceeded"},
         16});
    add({"whois.denic.de",
         {"de"},
         "-T dn,ace ",
         "\r\n",
         {"status: free"},
         {"status: connect", "nserver:", "status: failed"},
         {"55000000002"},
         16});
    add({"whois.jprs.jp",
         {"jp"},
         "",
         "/e\r\n",
         {"no match!!"},
         {"[domain name]", "[status]", "[name server]"},
         {},
         16});
    add({"whois.eu",
         {"eu"},
         "",
         "\r\n",
         {"status: available"},
         {"registrar:", "name servers:", "technical:"},
         {"excessive querying"},
         16});
    add({"whois.tcinet.ru",
         {"ru", "xn--p1ai"},
         "",
         "\r\n",
         {"no entries found for the selected source"},
         {"nserver:", "state:", "registrar:"},
         {},
         24});
    add({"whois.nic.io",
         {"io"},
         "",
         "\r\n",
         {"domain not found"},
         {"domain name:", "registry domain id:", "registrar:"},
         {},
         16});
    add({"whois.nic.me",
         {"me"},
         "",
         "\r\n",
         {"domain not found"},
         {"domain name:", "registry domain id:", "registrar:"},
         {},
         16});
    add({"whois.registry.co",
         {"co"},
         "",
         "\r\n",
         {"no data found"},
         {"domain name:", "registry domain id:", "registrar:"},
         {},
         16});
    add({"whois.nic.us",
         {"us"},
         "",
         "\r\n",
         {"no data found"},
         {"domain name:", "registry domain id:", "registrar:"},
         {},
         16});
    add({"whois.auda.org.au",
         {"au"},
         "",
         "\r\n",
         {"not found"},
         {"domain name:", "registrar name:", "status:"},
         {},
         9});
    add({"whois.verisign-grs.com",
         {},
         "domain ",
         "\r\n",
         {"no match for \""},
         {"domain name:", "registrar whois server:", "registry domain id:"},
         {},
         24});
    return t;
  }();
  return table;
}

}  // namespace kestrune
