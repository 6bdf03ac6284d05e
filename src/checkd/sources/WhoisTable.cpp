// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/Whois.h"

namespace kestrune {

const std::vector<WhoisPatterns>& WhoisPatternTable() {
  // The registries' own servers for TLDs that the RDAP bootstrap does not
  // cover, and how each one says "no such name". A text we have wrong can
  // only make answers unknown, never free: free needs the not-found text.
  // So a not-found text may be short, but it must never turn up in a reply
  // about a registered name; a found text is a field only a held name has.
  //
  // Where a server pads its fields, the padding is part of the text: it is
  // what keeps "available" from matching inside a sentence or an address.
  static const std::vector<WhoisPatterns> table = [] {
    std::vector<WhoisPatterns> t;
    auto add = [&t](WhoisPatterns p) { t.push_back(std::move(p)); };

    // --- The first servers. Where a comment says so, the texts were
    // --- checked again against the registry's replies captured 2010-2026.

    // CNNIC. Free names and the two refusals for names that cannot be
    // registered: replies captured 2010-2026. The interval text is from
    // memory of its throttled replies (unsure of the exact wording).
    add({.host = "whois.cnnic.cn",
         .tlds = {"cn"},
         .queryPrefix = "",
         .notFound = {"no matching record"},
         .found = {"domain name:", "registration time:", "registrant:"},
         .limit = {"exceeded", "queried interval is too short"},
         .minReply = 16,
         .reserved = {"the domain you requested is prohibited",
                      "the domain you requested is in the reserved list"}});
    // DENIC: its public-whois documentation (status free / connect /
    // failed / invalid; the -T form for the short status reply).
    add({.host = "whois.denic.de",
         .tlds = {"de"},
         .queryPrefix = "-T dn,ace ",
         .notFound = {"status: free"},
         .found = {"status: connect", "nserver:", "status: failed"},
         .limit = {"55000000002"},
         .minReply = 16,
         .reserved = {}});
    // JPRS: "/e" after the name asks for the reply in English, whose
    // bracketed field names these are.
    add({.host = "whois.jprs.jp",
         .tlds = {"jp"},
         .queryPrefix = "",
         .querySuffix = "/e\r\n",
         .notFound = {"no match!!"},
         .found = {"[domain name]", "[status]", "[name server]"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // EURid: "Status: AVAILABLE" for a free name.
    add({.host = "whois.eu",
         .tlds = {"eu"},
         .queryPrefix = "",
         .notFound = {"status: available"},
         .found = {"registrar:", "name servers:", "technical:"},
         .limit = {"excessive querying"},
         .minReply = 16,
         .reserved = {}});
    // TCI, for .ru and its Cyrillic twin.
    add({.host = "whois.tcinet.ru",
         .tlds = {"ru", "xn--p1ai"},
         .queryPrefix = "",
         .notFound = {"no entries found for the selected source"},
         .found = {"nserver:", "state:", "registrar:"},
         .limit = {},
         .minReply = 24,
         .reserved = {}});
    // .io: "Domain not found." and a terms footer (2022); a bare
    // "NOT FOUND" before that. Replies captured 2010-2026. The footer
    // speaks of "too many queries", so it must not be a limit text here.
    add({.host = "whois.nic.io",
         .tlds = {"io"},
         .queryPrefix = "",
         .notFound = {"not found"},
         .found = {"domain name:", "registry domain id:", "registrar:"},
         .limit = {},
         .minReply = 9,
         .reserved = {}});
    // .me: "NOT FOUND" with a footer (2022), and a bare "NOT FOUND" of ten
    // bytes in older replies, which the minimum must let through. Replies
    // captured 2010-2026.
    add({.host = "whois.nic.me",
         .tlds = {"me"},
         .queryPrefix = "",
         .notFound = {"not found"},
         .found = {"domain name:", "registry domain id:", "registrar:"},
         .limit = {},
         .minReply = 9,
         .reserved = {}});
    // .co: "No Data Found" now; "Not found: <name>" in older replies.
    // Replies captured 2010-2026.
    add({.host = "whois.registry.co",
         .tlds = {"co"},
         .queryPrefix = "",
         .notFound = {"no data found", "not found:"},
         .found = {"domain name:", "registry domain id:", "registrar:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // .us: as .co, the same two generations of wording.
    add({.host = "whois.nic.us",
         .tlds = {"us"},
         .queryPrefix = "",
         .notFound = {"no data found", "not found:"},
         .found = {"domain name:", "registry domain id:", "registrar:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // .au: "NOT FOUND" now, "No Data Found" in older replies. Replies
    // captured 2010-2026.
    add({.host = "whois.auda.org.au",
         .tlds = {"au"},
         .queryPrefix = "",
         .notFound = {"not found", "no data found"},
         .found = {"domain name:", "registrar name:", "status:"},
         .limit = {},
         .minReply = 9,
         .reserved = {}});

    // --- The largest ccTLDs with no RDAP service in IANA's bootstrap,
    // --- roughly largest first. Unless a comment names the registry's own
    // --- documentation, the texts are from our knowledge of the server's
    // --- replies, not from a capture we hold.

    // .it (Registro .it): "Status: AVAILABLE" padded to column 21, as in
    // every field of its replies; "UNASSIGNABLE" for names the registry
    // will not assign (unsure of that status's spelling).
    add({.host = "whois.nic.it",
         .tlds = {"it"},
         .queryPrefix = "",
         .notFound = {"status:             available"},
         .found = {"created:", "expire date:", "nameservers"},
         .limit = {},
         .minReply = 16,
         .reserved = {"status:             unassignable"}});
    // SWITCH, for .ch and .li. Texts from its replies over the years; the
    // refusal for a client that asked too often from memory (unsure). Its
    // documented Domain Check on port 4343 is a separate service.
    add({.host = "whois.nic.ch",
         .tlds = {"ch", "li"},
         .queryPrefix = "",
         .notFound = {"we do not have an entry in our database matching your query"},
         .found = {"first registration date:", "name servers:", "holder of domain name:"},
         .limit = {"requests of this client are not permitted"},
         .minReply = 16,
         .reserved = {}});
    // DNS.PT: "<name> no match" (unsure of the exact line).
    add({.host = "whois.dns.pt",
         .tlds = {"pt"},
         .queryPrefix = "",
         .notFound = {"no match"},
         .found = {"creation date:", "expiration date:", "owner name:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // DNS Belgium. The status words (AVAILABLE / NOT AVAILABLE / NOT
    // ALLOWED) and "excessive querying" are in the registry's documentation
    // of its availability service; the tab after "Status:" is from memory
    // of the port 43 replies (unsure). Its header says a name may be "still
    // available", so a bare "available" would never do.
    add({.host = "whois.dns.be",
         .tlds = {"be"},
         .queryPrefix = "",
         .notFound = {"status:\tavailable"},
         .found = {"status:\tnot available", "registered:", "nameservers:"},
         .limit = {"excessive querying"},
         .minReply = 16,
         .reserved = {}});
    // Internetstiftelsen, for .se: 'domain "<name>" not found.'; held names
    // have "holder:", "nserver:", "expires:" lines (unsure of the footer
    // of a not-found reply, so the found texts avoid header words).
    add({.host = "whois.iis.se",
         .tlds = {"se"},
         .queryPrefix = "",
         .notFound = {"not found"},
         .found = {"holder:", "nserver:", "expires:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // Internetstiftelsen's server for .nu, answering as the .se one.
    add({.host = "whois.iis.nu",
         .tlds = {"nu"},
         .queryPrefix = "",
         .notFound = {"not found"},
         .found = {"holder:", "nserver:", "expires:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // Punktum dk (DK Hostmaster until 2023). The fields of a held name are
    // from the registry's WHOIS service documentation (which names the
    // older host whois.dk-hostmaster.dk); the not-found line from memory
    // of its replies (unsure).
    add({.host = "whois.punktum.dk",
         .tlds = {"dk"},
         .queryPrefix = "",
         .notFound = {"no entries found for the selected source"},
         .found = {"registered:", "expires:", "hostname:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // nic.at: "% nothing found"; its quota reply is among the common limit
    // texts.
    add({.host = "whois.nic.at",
         .tlds = {"at"},
         .queryPrefix = "",
         .notFound = {"nothing found"},
         .found = {"registrant:", "nserver:", "tech-c:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // IRNIC (.ir): "%ERROR:101: no entries found" (from memory, unsure of
    // the error number, which is not part of the text).
    add({.host = "whois.nic.ir",
         .tlds = {"ir"},
         .queryPrefix = "",
         .notFound = {"no entries found"},
         .found = {"holder-c:", "nserver:", "expire-date:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // KISA (.kr): the English half of its reply says "The requested domain
    // was not found ..." (unsure of the rest of the sentence). Held names
    // have padded "Registered Date :" style fields, hence no colons here.
    add({.host = "whois.kr",
         .tlds = {"kr"},
         .queryPrefix = "",
         .notFound = {"was not found"},
         .found = {"registered date", "authorized agency", "primary name server"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // NIC México: "Object_Not_Found".
    add({.host = "whois.mx",
         .tlds = {"mx"},
         .queryPrefix = "",
         .notFound = {"object_not_found"},
         .found = {"created on:", "expiration date:", "name servers:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // RoTLD: "% No entries found for the selected source(s)."
    add({.host = "whois.rotld.ro",
         .tlds = {"ro"},
         .queryPrefix = "",
         .notFound = {"no entries found for the selected source"},
         .found = {"registered on:", "expires on:", "nameserver:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // Hungary: "No match" (once "Nincs talalat / No match"); a held name's
    // reply is short: the name, "record created:" and a pointer to the web.
    add({.host = "whois.nic.hu",
         .tlds = {"hu"},
         .queryPrefix = "",
         .notFound = {"no match"},
         .found = {"record created:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // InternetNZ. Host from the registry's WHOIS documentation. Its older
    // server's documentation gives "query_status: 220 Available" for a free
    // name and "230 Prohibited" for one that cannot be registered at the
    // second level; the current server's wording for a free name is not
    // documented where we looked ("not found" is our guess, unsure).
    add({.host = "whois.irs.net.nz",
         .tlds = {"nz"},
         .queryPrefix = "",
         .notFound = {"220 available", "not found"},
         .found = {"domain_dateregistered:", "creation date:", "name server:"},
         .limit = {},
         .minReply = 16,
         .reserved = {"230 prohibited"}});
    // NIC Chile: "<name>: no entries found." (unsure whether newer replies
    // say it in Spanish instead; then answers stay unknown).
    add({.host = "whois.nic.cl",
         .tlds = {"cl"},
         .queryPrefix = "",
         .notFound = {"no entries found"},
         .found = {"registrant name:", "creation date:", "name server:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // SK-NIC: "Domain not found." (unsure since the 2017 move to its new
    // registry system).
    add({.host = "whois.sk-nic.sk",
         .tlds = {"sk"},
         .queryPrefix = "",
         .notFound = {"not found"},
         .found = {"valid until:", "nameserver:", "registrant:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // ISOC-IL: "No data was found to match the request criteria."
    add({.host = "whois.isoc.org.il",
         .tlds = {"il"},
         .queryPrefix = "",
         .notFound = {"no data was found to match the request criteria"},
         .found = {"nserver:", "validity:", "changed:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // HKIRC: "The domain has not been registered." (unsure of the trailing
    // punctuation, which is not part of the text).
    add({.host = "whois.hkirc.hk",
         .tlds = {"hk"},
         .queryPrefix = "",
         .notFound = {"the domain has not been registered"},
         .found = {"registrant contact information", "domain name commencement date",
                   "name servers information"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});
    // SGNIC: "Domain Not Found" (unsure of the field names of a held name
    // since its 2019 reply format).
    add({.host = "whois.sgnic.sg",
         .tlds = {"sg"},
         .queryPrefix = "",
         .notFound = {"not found"},
         .found = {"creation date:", "expiration date:", "name servers:"},
         .limit = {},
         .minReply = 16,
         .reserved = {}});

    // --- No TLD of its own (.com has RDAP): kept so a servers-file line
    // --- can name it with patterns=.
    add({.host = "whois.verisign-grs.com",
         .tlds = {},
         .queryPrefix = "domain ",
         .notFound = {"no match for \""},
         .found = {"domain name:", "registrar whois server:", "registry domain id:"},
         .limit = {},
         .minReply = 24,
         .reserved = {}});
    return t;
  }();
  return table;
}

}  // namespace kestrune
