// SPDX-License-Identifier: GPL-3.0-or-later
#include <unbound.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "checkd/dns/DnsMessage.h"
#include "checkd/dns/ServerFinder.h"

namespace kestrune::dns {
namespace {

// Name servers of one zone whose addresses are looked up: TLDs have up to 13;
// more would only slow the search down.
constexpr std::size_t kMostNameServers = 16;
// How long a zone's list of servers is kept, whatever the TTLs say: a TLD's
// servers change rarely, and a TTL of seconds must not make us ask again for
// every name.
constexpr std::chrono::seconds kShortestKeep{300};
constexpr std::chrono::seconds kLongestKeep{86400};

// A name in the wire form unbound hands NS data in (no compression).
std::string WireName(const char* data, int length) {
  std::string name;
  int at = 0;
  for (int labels = 0; labels < 128 && at < length; ++labels) {
    const int label = static_cast<unsigned char>(data[at]);
    if (label == 0) return name.empty() ? std::string() : name;
    if (label > 63 || at + 1 + label > length) return {};
    if (!name.empty()) name += '.';
    name.append(data + at + 1, static_cast<std::size_t>(label));
    at += 1 + label;
  }
  return {};
}

class UnboundFinder : public ServerFinder {
 public:
  explicit UnboundFinder(ub_ctx* context) : m_context(context) {}
  ~UnboundFinder() override {
    // Cancels what is still being resolved; no callback runs after this.
    ub_ctx_delete(m_context);
  }

  void Find(const std::string& zone) override {
    for (const auto& [id, search] : m_searches) {
      if (search.zone == zone) return;
    }
    const std::uint64_t id = ++m_lastSearch;
    Search& search = m_searches[id];
    search.zone = zone;
    search.asking = zone;
    Resolve(id, search.asking, kTypeNs);
    Settle(id);
  }

  int Fd() const override { return ub_fd(m_context); }

  std::vector<FoundServers> Collect() override {
    ub_process(m_context);
    std::vector<FoundServers> done;
    done.swap(m_done);
    return done;
  }

 private:
  struct Search {
    std::string zone;
    std::string asking;  // the zone whose NS records are asked: zone, or a parent
    int pending = 0;
    std::set<std::string> nameServers;
    std::vector<DnsAddress> addresses;
    int ttl = static_cast<int>(kLongestKeep.count());
  };
  struct Request {
    UnboundFinder* finder = nullptr;
    std::uint64_t serial = 0;
    std::uint64_t search = 0;
    int type = 0;
  };

  void Resolve(std::uint64_t id, const std::string& name, int type) {
    auto request = std::make_unique<Request>();
    request->finder = this;
    request->serial = ++m_lastRequest;
    request->search = id;
    request->type = type;
    const std::string fqdn = name + ".";
    if (ub_resolve_async(m_context, fqdn.c_str(), type, kClassIn, request.get(), OnResult,
                         nullptr) == 0) {
      ++m_searches[id].pending;
      m_requests[request->serial] = std::move(request);
    }
  }

  static void OnResult(void* argument, int error, ub_result* result) {
    auto* request = static_cast<Request*>(argument);
    UnboundFinder& finder = *request->finder;
    auto search = finder.m_searches.find(request->search);
    if (search != finder.m_searches.end()) {
      --search->second.pending;
      if (request->type == kTypeNs) {
        finder.TakeNameServers(request->search, search->second, error == 0 ? result : nullptr);
      } else {
        TakeAddresses(search->second, error == 0 ? result : nullptr);
      }
      finder.Settle(request->search);
    }
    if (result != nullptr) ub_resolve_free(result);
    const std::uint64_t serial = request->serial;
    finder.m_requests.erase(serial);  // request is gone from here on
  }

  void TakeNameServers(std::uint64_t id, Search& search, const ub_result* result) {
    if (result == nullptr || !result->havedata) {
      // No servers of its own: the zone is kept in its parent's.
      const std::string parent = ParentZone(search.asking);
      if (!parent.empty()) {
        search.asking = parent;
        Resolve(id, parent, kTypeNs);
      }
      return;
    }
    search.ttl = std::min(search.ttl, result->ttl);
    for (int i = 0; result->data[i] != nullptr; ++i) {
      if (search.nameServers.size() >= kMostNameServers) break;
      std::string name = WireName(result->data[i], result->len[i]);
      if (!name.empty() && search.nameServers.insert(name).second) Resolve(id, name, kTypeA);
    }
  }

  static void TakeAddresses(Search& search, const ub_result* result) {
    if (result == nullptr || !result->havedata) return;
    search.ttl = std::min(search.ttl, result->ttl);
    for (int i = 0; result->data[i] != nullptr && i < 64; ++i) {
      if (result->len[i] != 4) continue;
      DnsAddress address;
      auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(kDnsPort);
      std::copy_n(result->data[i], 4, reinterpret_cast<char*>(&v4.sin_addr));
      address.length = sizeof v4;
      const bool known = std::any_of(
          search.addresses.begin(), search.addresses.end(),
          [&](const DnsAddress& other) { return other.Describe() == address.Describe(); });
      if (!known) search.addresses.push_back(address);
    }
  }

  // Hands the search over once nothing is pending for it.
  void Settle(std::uint64_t id) {
    auto found = m_searches.find(id);
    if (found == m_searches.end() || found->second.pending > 0) return;
    Search& search = found->second;
    FoundServers result;
    result.zone = search.zone;
    result.addresses = std::move(search.addresses);
    result.ttl = std::clamp(std::chrono::seconds(search.ttl), kShortestKeep, kLongestKeep);
    if (result.addresses.empty()) {
      result.error = search.nameServers.empty()
                         ? "no name servers found for " + search.zone
                         : "no addresses found for the name servers of " + search.zone;
    }
    m_done.push_back(std::move(result));
    m_searches.erase(found);
  }

  ub_ctx* m_context;
  std::unordered_map<std::uint64_t, Search> m_searches;
  std::unordered_map<std::uint64_t, std::unique_ptr<Request>> m_requests;
  std::uint64_t m_lastSearch = 0;
  std::uint64_t m_lastRequest = 0;
  std::vector<FoundServers> m_done;
};

}  // namespace

std::unique_ptr<ServerFinder> MakeUnboundFinder(const std::string& configFile, bool loopbackOnly,
                                                std::string* why) {
  ub_ctx* context = ub_ctx_create();
  if (context == nullptr) {
    *why = "cannot create the DNS resolver";
    return nullptr;
  }
  auto fail = [&](const char* what, int error) {
    *why = std::string(what) + ": " + ub_strerror(error);
    ub_ctx_delete(context);
    return nullptr;
  };
  // A thread of the library's own does the resolving (the other choice forks
  // a process, which a threaded program should not).
  if (int error = ub_ctx_async(context, 1); error != 0) return fail("DNS resolver threads", error);
  if (loopbackOnly) {
    for (auto [option, value] :
         {std::pair{"outgoing-interface:", "127.0.0.1"}, std::pair{"do-not-query-localhost:", "no"},
          std::pair{"do-ip6:", "no"}}) {
      if (int error = ub_ctx_set_option(context, option, value); error != 0) {
        return fail("DNS resolver option", error);
      }
    }
  }
  if (!configFile.empty()) {
    if (int error = ub_ctx_config(context, configFile.c_str()); error != 0) {
      return fail("DNS resolver configuration", error);
    }
  }
  return std::make_unique<UnboundFinder>(context);
}

}  // namespace kestrune::dns
