// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/dns/ServerFinder.h"

namespace kestrune::dns {
namespace {

// Answers zone lookups from a fixed table, with no network traffic. Find settles the search at
// once and queues the outcome, found or not, and Collect hands over the queue, so the inherited Fd
// of -1 is enough.
class TableFinder : public ServerFinder {
 public:
  TableFinder(std::map<std::string, std::vector<DnsAddress>> table, std::chrono::seconds ttl)
      : m_table(std::move(table)), m_ttl(ttl) {}

  void Find(const std::string& zone) override {
    FoundServers found;
    found.zone = zone;
    found.ttl = m_ttl;
    // With only "cn" in the table, "com.cn" misses, then "cn" matches. The result still carries
    // the zone asked for. An entry with an empty list also stops the climb and ends as an error.
    for (std::string at = zone; !at.empty(); at = ParentZone(at)) {
      auto entry = m_table.find(at);
      if (entry != m_table.end()) {
        found.addresses = entry->second;
        break;
      }
    }
    if (found.addresses.empty()) found.error = "no name servers known for " + zone;
    m_done.push_back(std::move(found));
  }

  std::vector<FoundServers> Collect() override {
    std::vector<FoundServers> done;
    // The swap leaves m_done empty, so each result is handed over once.
    done.swap(m_done);
    return done;
  }

 private:
  std::map<std::string, std::vector<DnsAddress>> m_table;
  std::chrono::seconds m_ttl;
  std::vector<FoundServers> m_done;
};

}  // namespace

std::string ParentZone(const std::string& zone) {
  const std::size_t dot = zone.find('.');
  return dot == std::string::npos ? std::string() : zone.substr(dot + 1);
}

std::unique_ptr<ServerFinder> MakeTableFinder(std::map<std::string, std::vector<DnsAddress>> table,
                                              std::chrono::seconds ttl) {
  return std::make_unique<TableFinder>(std::move(table), ttl);
}

}  // namespace kestrune::dns
