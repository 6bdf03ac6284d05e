// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/RdapExchange.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace kestrune {
namespace {

// Drives HTTP GETs through one shared libcurl multi handle and turns each ended transfer into an
// HttpReply. An RdapExchange sets up an easy handle and joins it to the multi; Perform then moves
// the transfers on, libcurl hands body and header bytes to WriteBody and ReadHeader, and Finish
// fills in the rest of the reply. libcurl holds the exchange's bare address as callback data, so
// the object must stay where it is while it runs. Each exchange must be destroyed before its
// RdapMulti, because Release uses the multi handle.
void GlobalCurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpReply::Transport TransportOf(CURLcode code, bool tooLong) {
  using T = HttpReply::Transport;
  // Checked before the code: when WriteBody refuses data, libcurl reports CURLE_WRITE_ERROR, which
  // would otherwise end up as kOther.
  if (tooLong) return T::kTooLong;
  switch (code) {
    case CURLE_OK:
      return T::kComplete;
    case CURLE_OPERATION_TIMEDOUT:
      return T::kTimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return T::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return T::kTls;
    case CURLE_PARTIAL_FILE:
      return T::kTruncated;
    // libcurl's own size limit stopped the transfer, so WriteBody may never have set the tooLong
    // flag.
    case CURLE_FILESIZE_EXCEEDED:
      return T::kTooLong;
    default:
      return T::kOther;
  }
}

// A header's value without the blanks around it.
std::string HeaderValue(std::string_view line, std::size_t colon) {
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
    rest.remove_suffix(1);
  }
  return std::string(rest);
}

// Whether line starts with header (given in lower case, with its colon) and
// has more after it.
bool IsHeader(std::string_view line, std::string_view header) {
  // Also keeps the loop below from reading past the end of a short line.
  if (line.size() <= header.size()) return false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != header[i]) return false;
  }
  return true;
}

}  // namespace

RdapMulti::RdapMulti(int connectionsPerHost) {
  GlobalCurlInit();
  m_multi = curl_multi_init();
  // At least 1, because libcurl takes 0 to mean no limit at all.
  curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                    static_cast<long>(std::max(1, connectionsPerHost)));
  curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

RdapMulti::~RdapMulti() {
  curl_multi_cleanup(m_multi);
}

void RdapMulti::Wakeup() {
  curl_multi_wakeup(m_multi);
}

void RdapMulti::Poll(std::vector<pollfd>& extra, std::chrono::milliseconds wait) {
  std::vector<curl_waitfd> fds;
  for (const pollfd& fd : extra) {
    // Each descriptor is waited on for one direction only: reading if POLLIN was asked for,
    // otherwise writing.
    fds.push_back(
        {fd.fd, static_cast<short>(fd.events & POLLIN ? CURL_WAIT_POLLIN : CURL_WAIT_POLLOUT), 0});
  }
  int ready = 0;
  curl_multi_poll(m_multi, fds.data(), static_cast<unsigned>(fds.size()),
                  static_cast<int>(wait.count()), &ready);
  if (extra.empty()) return;
  // The sockets' own events: curl does not pass on hang-ups and errors.
  std::vector<pollfd> own;
  // A second poll with no wait asks the system directly, for both directions; the mask below then
  // cuts the answer down. A socket that asked for POLLIN and shows POLLIN, POLLOUT and POLLHUP is
  // given POLLIN and POLLHUP.
  for (const pollfd& fd : extra) own.push_back({fd.fd, static_cast<short>(POLLIN | POLLOUT), 0});
  ::poll(own.data(), own.size(), 0);
  for (std::size_t i = 0; i < extra.size(); ++i) {
    extra[i].revents = static_cast<short>(own[i].revents & (extra[i].events | POLLERR | POLLHUP));
  }
}

std::vector<std::uint64_t> RdapMulti::Perform() {
  int running = 0;
  curl_multi_perform(m_multi, &running);
  std::vector<std::uint64_t> finished;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    RdapExchange* exchange = nullptr;
    // The pointer the constructor stored with CURLOPT_PRIVATE leads from libcurl's handle back to
    // the exchange.
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &exchange);
    if (exchange == nullptr) continue;
    // Finish removes the easy handle from the multi, after which the message may no longer be
    // read. The result is passed by value and the id comes from the exchange, so nothing touches
    // the message afterwards.
    exchange->Finish(message->data.result);
    finished.push_back(exchange->m_id);
  }
  return finished;
}

RdapExchange::RdapExchange(RdapMulti& multi, std::uint64_t id, std::string url,
                           const RdapExchangeSettings& settings)
    : m_multi(multi), m_id(id), m_url(std::move(url)) {
  m_easy = curl_easy_init();
  m_headers = curl_slist_append(nullptr, "Accept: application/rdap+json");
  CURL* easy = m_easy;
  curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "kestrune-checkd/1.0");
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx comes back as an ordinary reply with its Location, so the owner decides whether to
  // follow it.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.exchangeTimeout.count()));
  // Lets libcurl refuse a reply whose announced length is over the limit; WriteBody keeps its own
  // count for those that announce none.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kRdapBodyLimit));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Waits to share a connection that is still being set up rather than opening another one.
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  if (!settings.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_multi_add_handle(m_multi.m_multi, easy);
}

RdapExchange::~RdapExchange() {
  Release();
}

// Runs from Finish and again from the destructor, so the pointers are nulled to make the second
// call do nothing. The easy handle leaves the multi before it is cleaned up, and the header list
// goes last because the handle refers to it.
void RdapExchange::Release() {
  if (m_easy != nullptr) {
    curl_multi_remove_handle(m_multi.m_multi, m_easy);
    curl_easy_cleanup(m_easy);
    m_easy = nullptr;
  }
  if (m_headers != nullptr) {
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
  }
}

std::size_t RdapExchange::WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<RdapExchange*>(user);
  const std::size_t bytes = size * count;
  // Tested before appending, so the stored body never passes the limit; a body of exactly
  // kRdapBodyLimit bytes is accepted.
  if (exchange->m_reply.body.size() + bytes > kRdapBodyLimit) {
    exchange->m_tooLong = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  exchange->m_reply.body.append(data, bytes);
  return bytes;
}

std::size_t RdapExchange::ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<RdapExchange*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 100 Continue, say): forget the last one's headers.
    exchange->m_retryAfter.clear();
    exchange->m_location.clear();
  } else if (IsHeader(line, "retry-after:")) {
    // 11 is the index of the colon in "retry-after:", as 8 is in "location:". A repeated header
    // overwrites the earlier value.
    exchange->m_retryAfter = HeaderValue(line, 11);
  } else if (IsHeader(line, "location:")) {
    exchange->m_location = HeaderValue(line, 8);
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

// Everything wanted from the easy handle is copied out before Release destroys it, including the
// content type, whose text belongs to the handle.
void RdapExchange::Finish(CURLcode result) {
  HttpReply& reply = m_reply;
  reply.transport = TransportOf(result, m_tooLong);
  reply.transportText = curl_easy_strerror(result);
  reply.unresolved = result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY;
  long osError = 0;
  curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osError);
  reply.osError = static_cast<int>(osError);
  // Stays 0 when no response arrived.
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &reply.status);
  char* type = nullptr;
  curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type);
  // The pointer is null when the reply had no Content-Type, and a std::string must not be assigned
  // from null.
  if (type != nullptr) reply.contentType = type;
  reply.retryAfter = m_retryAfter;
  reply.location = m_location;
  Release();
  m_done = true;
}

}  // namespace kestrune
