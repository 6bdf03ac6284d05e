// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which registry server answers for which TLD, for one protocol (RDAP or
// WHOIS): filled from built-in data and the user's servers files, asked for
// the server of a name. The longest TLD match wins ("co.uk" before "uk").
//
// Server is RdapServer or WhoisServer; its FromWords reads one line of a
// servers file after the TLD list (the address and the options).
//
// Filled before the remote source starts, read-only afterwards (any thread).

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/CheckdMessages.h"
#include "checkd/pacing/HostPacer.h"
#include "checkd/sources/ServerList.h"

namespace kestrune {

template <typename Server>
class ServerDirectory {
 public:
  // A servers file: one server a line, "TLD[,TLD…] ADDRESS [options]", "#"
  // starts a comment. A later line for a TLD replaces an earlier one and
  // what was there before. False with the line and the reason.
  bool LoadServers(std::string_view text, std::string* error) {
    return ReadServerLines(text, error,
                           [this](const std::vector<std::string>& words, std::string& why) {
                             std::shared_ptr<const Server> server = Server::FromWords(words, why);
                             if (!server) return false;
                             std::vector<std::string> tlds;
                             if (!ParseTldList(words[0], tlds, why)) return false;
                             for (const std::string& tld : tlds) m_byTld[tld] = server;
                             return true;
                           });
  }

  bool LoadServersFile(const std::string& path, std::string* error) {
    std::string text;
    if (!ReadTextFile(path, &text, error)) return false;
    if (!LoadServers(text, error)) {
      *error = path + ": " + *error;
      return false;
    }
    return true;
  }

  // The server for a normalised name, or null.
  std::shared_ptr<const Server> Find(std::string_view name) const {
    // Suffixes from the longest (all labels but the first) to the last label.
    std::size_t dot = name.find('.');
    while (dot != std::string_view::npos) {
      std::string_view suffix = name.substr(dot + 1);
      if (auto found = m_byTld.find(suffix); found != m_byTld.end()) return found->second;
      dot = name.find('.', dot + 1);
    }
    return nullptr;
  }

  std::size_t TldCount() const { return m_byTld.size(); }

  // Every server once.
  std::vector<std::shared_ptr<const Server>> Servers() const {
    std::vector<std::shared_ptr<const Server>> servers;
    for (const auto& [tld, server] : m_byTld) {
      if (std::find(servers.begin(), servers.end(), server) == servers.end()) {
        servers.push_back(server);
      }
    }
    return servers;
  }

 protected:
  void Serve(const std::string& tld, std::shared_ptr<const Server> server) {
    m_byTld[tld] = std::move(server);
  }

 private:
  std::map<std::string, std::shared_ptr<const Server>, std::less<>> m_byTld;
};

// The options every servers file takes, rate=R[/BURST] and canary=NAME, read
// into server. Nothing when option is another one; false with why when its
// value is bad.
template <typename Server>
std::optional<bool> ReadSharedServerOption(const std::string& option, Server& server,
                                           std::string& why) {
  if (option.rfind("rate=", 0) == 0) {
    server.rate = pacing::ParseRate(std::string_view(option).substr(5));
    if (!server.rate) why = ServiceText(CheckdMessage::BadRate, option);
    return server.rate.has_value();
  }
  if (option.rfind("canary=", 0) == 0) {
    server.canaryName = LowerAscii(option.substr(7));
    if (!ValidTld(server.canaryName)) why = ServiceText(CheckdMessage::BadCanaryName, option);
    return ValidTld(server.canaryName);
  }
  return std::nullopt;
}

}  // namespace kestrune
