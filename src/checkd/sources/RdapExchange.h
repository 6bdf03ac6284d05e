// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One RDAP exchange: a GET of one URL over libcurl's multi interface. It
// carries bytes only; what the reply proves is for its owner to decide
// (ClassifyRdapReply).
//
// Every exchange runs on one RdapMulti, which holds the connections (at most
// a few to one host, reused from one exchange to the next) and is also the
// remote source's poll: the I/O thread waits in it for libcurl's sockets,
// for descriptors of its own (the WHOIS sockets) and for a wake-up from
// another thread.
//
// Threads: the I/O thread only, except RdapMulti::Wakeup (any thread).

#include <curl/curl.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "checkd/sources/Rdap.h"

namespace kestrune {

struct RdapExchangeSettings {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds exchangeTimeout{20000};  // the whole exchange
  std::string caFile;  // tests only: a certificate authority to trust for https
};

class RdapMulti {
 public:
  explicit RdapMulti(int connectionsPerHost);
  ~RdapMulti();  // after every exchange on it is gone
  RdapMulti(const RdapMulti&) = delete;
  RdapMulti& operator=(const RdapMulti&) = delete;

  // Ends a Poll under way, or the next one, at once. Any thread.
  void Wakeup();
  // Waits up to wait for a socket of an exchange or of extra to be ready,
  // or for Wakeup. Fills extra's revents: the events each asked for that
  // came, and errors and hang-ups.
  void Poll(std::vector<pollfd>& extra, std::chrono::milliseconds wait);
  // Moves every exchange on; the ids of those that finished, in order. Each
  // of them is Done.
  std::vector<std::uint64_t> Perform();

 private:
  friend class RdapExchange;
  CURLM* m_multi = nullptr;
};

class RdapExchange {
 public:
  // Starts the GET at once; id is what Perform reports when it ends.
  RdapExchange(RdapMulti& multi, std::uint64_t id, std::string url,
               const RdapExchangeSettings& settings);
  ~RdapExchange();  // abandons the exchange if it still runs
  RdapExchange(const RdapExchange&) = delete;
  RdapExchange& operator=(const RdapExchange&) = delete;

  const std::string& Url() const { return m_url; }
  bool Done() const { return m_done; }
  // What came back (or how it failed), once Done.
  HttpReply TakeReply() { return std::move(m_reply); }

 private:
  friend class RdapMulti;
  static std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user);
  void Finish(CURLcode result);
  void Release();

  RdapMulti& m_multi;
  std::uint64_t m_id;
  std::string m_url;
  CURL* m_easy = nullptr;
  curl_slist* m_headers = nullptr;
  bool m_tooLong = false;
  bool m_done = false;
  std::string m_retryAfter;  // the headers as sent, of the last response
  std::string m_location;
  HttpReply m_reply;
};

}  // namespace kestrune
