// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/Rdap.h"
#include "checkd/CheckdMessages.h"
#include "checkd/pacing/NetworkWatch.h"
#include "checkd/sources/NotFoundTemplate.h"
#include "checkd/sources/RegistrationDetails.h"
#include "checkd/sources/ServerList.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using Json = nlohmann::json;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// One part of a parsed URL, or empty.
std::string UrlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

// The strings of a JSON value and everything inside it, joined by newlines.
void CollectText(const Json& value, std::string& out, int depth = 0) {
  if (depth > 16) return;
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
    out += '\n';
  } else if (value.is_array() || value.is_object()) {
    for (const auto& item : value) CollectText(item, out, depth + 1);
  }
}

bool IsJsonContentType(std::string_view contentType) {
  std::string type = LowerAscii(Trim(contentType.substr(0, contentType.find(';'))));
  return type == "application/rdap+json" || type == "application/json";
}

std::string StatusWords(long status) {
  return "HTTP " + std::to_string(status);
}

// Registries' words in other languages for a name held back or blocked.
bool HasForeignReservedWording(std::string_view text) {
  static constexpr std::string_view kWords[] = {
      "\u4fdd\u7559",  // 保留 (reserved)
      "\u9884\u7559",  // 预留 (set aside)
      "\u4e88\u7d04",  // 予約 (reserved)
      "gesperrt",     "reserviert",   "r\u00e9serv\u00e9", "reservado",
      "riservato",    "zarezerwowan", "gereserveerd",
  };
  const std::string lower = LowerAscii(text);
  for (std::string_view word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string bare(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

bool CheckEndpointUrl(const std::string& url, std::string* host, std::string* error) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    *error = ServiceText(CheckdMessage::OutOfMemory);
    return false;
  }
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    *error = ServiceText(CheckdMessage::NotAUrl, url);
  } else {
    std::string scheme = LowerAscii(UrlPart(parsed, CURLUPART_SCHEME));
    std::string name = LowerAscii(UrlPart(parsed, CURLUPART_HOST));
    std::string port = UrlPart(parsed, CURLUPART_PORT);
    if (url.empty() || url.back() != '/') {
      *error = ServiceText(CheckdMessage::RdapUrlWithoutSlash, url);
    } else if (!UrlPart(parsed, CURLUPART_USER).empty() ||
               !UrlPart(parsed, CURLUPART_QUERY).empty() ||
               !UrlPart(parsed, CURLUPART_FRAGMENT).empty()) {
      *error = ServiceText(CheckdMessage::RdapUrlExtraParts, url);
    } else if (scheme == "https" || (scheme == "http" && IsLoopbackHost(name))) {
      std::string defaultPort = scheme == "https" ? "443" : "80";
      *host = port.empty() || port == defaultPort ? name : name + ":" + port;
      ok = true;
    } else if (scheme == "http") {
      *error = ServiceText(CheckdMessage::PlainHttpNotLoopback, url);
    } else {
      *error = ServiceText(CheckdMessage::NotHttpsUrl, url);
    }
  }
  curl_url_cleanup(parsed);
  return ok;
}

bool RdapDirectory::LoadBootstrap(std::string_view json, std::string* error) {
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("services") ||
      !root["services"].is_array()) {
    *error = ServiceText(CheckdMessage::NotRdapBootstrap);
    return false;
  }
  if (root.contains("publication") && root["publication"].is_string()) {
    m_publication = root["publication"].get<std::string>();
  }
  for (const Json& service : root["services"]) {
    if (!service.is_array() || service.size() < 2 || !service[0].is_array() ||
        !service[1].is_array()) {
      continue;
    }
    // The first usable URL: the registry lists https first where it has it.
    std::shared_ptr<RdapServer> server;
    for (const Json& url : service[1]) {
      if (!url.is_string()) continue;
      std::string host;
      std::string ignored;
      std::string base = url.get<std::string>();
      if (!base.empty() && base.back() != '/') base += '/';
      if (CheckEndpointUrl(base, &host, &ignored)) {
        server = std::make_shared<RdapServer>();
        server->baseUrl = base;
        server->host = host;
        server->trust404 = true;
        break;
      }
    }
    if (!server) continue;
    for (const Json& tld : service[0]) {
      if (tld.is_string() && ValidTld(tld.get<std::string>())) {
        Serve(LowerAscii(tld.get<std::string>()), server);
      }
    }
  }
  return true;
}

bool RdapDirectory::LoadBootstrapFile(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadTextFile(path, &text, error)) return false;
  if (!LoadBootstrap(text, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::shared_ptr<RdapServer> RdapServer::FromWords(const std::vector<std::string>& words,
                                                  std::string& why) {
  if (words.size() < 2) {
    why = ServiceText(CheckdMessage::RdapServerLineForm);
    return nullptr;
  }
  auto server = std::make_shared<RdapServer>();
  server->baseUrl = words[1];
  server->trust404 = false;
  if (!CheckEndpointUrl(server->baseUrl, &server->host, &why)) return nullptr;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& option = words[i];
    if (std::optional<bool> read = ReadSharedServerOption(option, *server, why)) {
      if (!*read) return nullptr;
    } else if (option == "trust404=yes") {
      server->trust404 = true;
    } else if (option == "trust404=no") {
      server->trust404 = false;
    } else {
      why = ServiceText(CheckdMessage::UnknownServerOption, option);
      return nullptr;
    }
  }
  return server;
}

std::string BundledRdapPublication() {
  Json root = Json::parse(BundledRdapBootstrap(), nullptr, false);
  if (root.is_object() && root.contains("publication") && root["publication"].is_string()) {
    return root["publication"].get<std::string>();
  }
  return "unknown";
}

bool HasReservedWording(std::string_view text) {
  std::string lower = LowerAscii(text);
  static constexpr std::string_view kPhrases[] = {
      "not available for registration",
      "not available for registeration",
      "cannot be registered",
      "can not be registered",
      "not eligible for registration",
      "registry reserved",
      "reserved name",
      "reserved domain",
      "name is reserved",
      "domain is reserved",
      "is reserved",
      "reserved by",
      "reserved for",
      "blocked",
      "prohibited",
      "restricted",
  };
  for (std::string_view phrase : kPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  // A bare "reserved" counts unless it is the copyright line's.
  for (std::size_t at = lower.find("reserved"); at != std::string::npos;
       at = lower.find("reserved", at + 1)) {
    std::string_view before = std::string_view(lower).substr(0, at);
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) {
      before.remove_suffix(1);
    }
    if (before.size() < 6 || before.substr(before.size() - 6) != "rights") return true;
  }
  return false;
}

std::string ConnectFailureWords(bool unresolved, int osError) {
  using pacing::ConnectFailure;
  switch (pacing::ConnectFailureOf(unresolved, osError)) {
    case ConnectFailure::kUnresolved:
      return "the registry's address does not resolve";
    case ConnectFailure::kRefused:
      return "the registry's server refused the connection";
    case ConnectFailure::kNetworkUnreachable:
      return "the network is unreachable";
    case ConnectFailure::kHostUnreachable:
      return "the registry's server is unreachable";
    case ConnectFailure::kTimedOut:
      return "the connection to the registry's server timed out";
    case ConnectFailure::kBlocked:
      return "the connection to the registry's server was blocked";
    case ConnectFailure::kOther:
      break;
  }
  return "the registry's server cannot be reached";
}

bool HasReservedWordingInAnyLanguage(std::string_view text) {
  return HasReservedWording(text) || HasForeignReservedWording(text);
}

std::optional<long> ParseRetryAfter(std::string_view value,
                                    std::chrono::system_clock::time_point now) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    if (value.size() > 9) return 86400L * 365;
    return std::stol(std::string(value));
  }
  std::string date(value);
  time_t when = curl_getdate(date.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  long seconds = static_cast<long>(when - std::chrono::system_clock::to_time_t(now));
  return std::max(0L, seconds);
}

std::string RdapQueryUrl(std::string_view baseUrl, std::string_view name) {
  std::string url(baseUrl);
  url += "domain/";
  url += name;
  return url;
}

namespace {

using pacing::HostOutcome;

RdapVerdict Busy(std::string reason, HostOutcome outcome, int retryAfter = 5) {
  RdapVerdict verdict;
  verdict.kind = RdapVerdict::Kind::kBusy;
  verdict.reason = std::move(reason);
  verdict.outcome = outcome;
  verdict.retryAfterSeconds = retryAfter;
  return verdict;
}

RdapVerdict Unsettled(std::string reason) {
  RdapVerdict verdict;
  verdict.kind = RdapVerdict::Kind::kUnsettled;
  verdict.reason = std::move(reason);
  verdict.outcome = HostOutcome::kAnswered;
  return verdict;
}

// A 429, or a 404 whose error object says 429: the host's own wish counts.
RdapVerdict Limited(std::string reason, const HttpReply& reply,
                    std::chrono::system_clock::time_point now) {
  std::optional<long> wait = ParseRetryAfter(reply.retryAfter, now);
  const auto seconds = static_cast<int>(std::clamp(wait.value_or(10), 1L, 3600L));
  RdapVerdict verdict = Busy(std::move(reason) + " for " + std::to_string(seconds) + " s",
                             HostOutcome::kRateLimited, seconds);
  if (wait) verdict.pause = std::chrono::seconds(std::min(*wait, 3600L));
  return verdict;
}

// An exchange that brought no whole reply.
RdapVerdict TransportFailure(const HttpReply& reply) {
  switch (reply.transport) {
    case HttpReply::Transport::kComplete:
      break;
    case HttpReply::Transport::kTimedOut:
      return Busy("the registry's RDAP server did not answer in time", HostOutcome::kFailed);
    case HttpReply::Transport::kConnect:
      return Busy(ConnectFailureWords(reply.unresolved, reply.osError), HostOutcome::kFailed);
    case HttpReply::Transport::kTls:
      return Busy("the TLS handshake with the registry's RDAP server failed", HostOutcome::kFailed);
    case HttpReply::Transport::kTruncated:
      return Busy("RDAP reply cut short", HostOutcome::kFailed);
    case HttpReply::Transport::kTooLong:
      return Unsettled("RDAP reply over 1 MiB");
    case HttpReply::Transport::kOther:
      break;
  }
  return Busy("RDAP exchange failed", HostOutcome::kFailed);
}

// The URL a redirect points at, and whether it is this very query (the name
// in another case or escaping); empty when the location cannot be read.
std::pair<std::string, bool> RedirectTarget(const std::string& location, const std::string& asked) {
  CURLU* from = curl_url();
  CURLU* to = curl_url();
  bool same = false;
  std::string target;
  if (from && to && !location.empty() &&
      curl_url_set(from, CURLUPART_URL, asked.c_str(), 0) == CURLUE_OK &&
      curl_url_set(to, CURLUPART_URL, asked.c_str(), 0) == CURLUE_OK &&
      curl_url_set(to, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    // A fragment is never sent to the server; dropped, it cannot carry a
    // query string or another name into the URL we follow.
    curl_url_set(to, CURLUPART_FRAGMENT, nullptr, 0);
    target = UrlPart(to, CURLUPART_URL);
    char* fromPath = nullptr;
    char* toPath = nullptr;
    if (curl_url_get(from, CURLUPART_PATH, &fromPath, CURLU_URLDECODE) == CURLUE_OK &&
        curl_url_get(to, CURLUPART_PATH, &toPath, CURLU_URLDECODE) == CURLUE_OK) {
      same = LowerAscii(UrlPart(from, CURLUPART_SCHEME)) ==
                 LowerAscii(UrlPart(to, CURLUPART_SCHEME)) &&
             LowerAscii(UrlPart(from, CURLUPART_HOST)) == LowerAscii(UrlPart(to, CURLUPART_HOST)) &&
             UrlPart(from, CURLUPART_PORT) == UrlPart(to, CURLUPART_PORT) &&
             LowerAscii(fromPath) == LowerAscii(toPath) && UrlPart(to, CURLUPART_QUERY).empty() &&
             UrlPart(to, CURLUPART_USER).empty();
    }
    curl_free(fromPath);
    curl_free(toPath);
  }
  if (from) curl_url_cleanup(from);
  if (to) curl_url_cleanup(to);
  return {target, same};
}

// A 3xx: only a move to this very query is followed; a registry that sends
// us to another name, another path or another host is not answering the
// question asked.
RdapVerdict Redirect(const HttpReply& reply, std::string_view name, std::string_view baseUrl) {
  const auto [target, same] = RedirectTarget(reply.location, RdapQueryUrl(baseUrl, name));
  if (!same) {
    std::string where = target.empty() ? "an unreadable location" : target;
    if (where.size() > 120) where = where.substr(0, 117) + "...";
    return Unsettled("RDAP redirect to " + where + ", not the query for this name");
  }
  RdapVerdict verdict;
  verdict.kind = RdapVerdict::Kind::kRedirect;
  verdict.reason = "RDAP redirect";
  verdict.redirectUrl = target;
  return verdict;
}

// The registrar's name in an entity's vCard: its "fn", else its "org".
std::string VcardName(const Json& entity) {
  if (!entity.contains("vcardArray") || !entity["vcardArray"].is_array() ||
      entity["vcardArray"].size() < 2 || !entity["vcardArray"][1].is_array()) {
    return {};
  }
  std::string org;
  for (const Json& property : entity["vcardArray"][1]) {
    if (!property.is_array() || property.size() < 4 || !property[0].is_string()) continue;
    const std::string kind = LowerAscii(property[0].get<std::string>());
    const Json& value = property[3];
    std::string text = value.is_string() ? value.get<std::string>()
                       : value.is_array() && !value.empty() && value[0].is_string()
                           ? value[0].get<std::string>()
                           : std::string();
    text = CleanEvidenceValue(text);
    if (text.empty()) continue;
    if (kind == "fn") return text;
    if (kind == "org" && org.empty()) org = text;
  }
  return org;
}

// What a domain object tells beyond being there: its registrar, the dates of
// its registration, expiry, last change and deletion, its status values.
RegistrationDetails DomainDetails(const Json& body) {
  RegistrationDetails details;
  if (body.contains("status") && body["status"].is_array()) {
    for (const Json& status : body["status"]) {
      if (status.is_string()) AddStatus(details, status.get_ref<const std::string&>());
    }
  }
  if (body.contains("events") && body["events"].is_array()) {
    for (const Json& event : body["events"]) {
      if (!event.is_object() || !event.contains("eventAction") || !event.contains("eventDate") ||
          !event["eventAction"].is_string() || !event["eventDate"].is_string()) {
        continue;
      }
      const std::string action = LowerAscii(event["eventAction"].get<std::string>());
      const std::optional<RegistryDate> date =
          ParseRegistryDate(event["eventDate"].get_ref<const std::string&>());
      if (!date) continue;
      if (action == "registration" && details.created.empty()) {
        details.created = date->day;
      } else if (action == "expiration" && details.expires.empty()) {
        details.expires = date->day;
      } else if (action == "last changed") {
        details.lastChanged =
            details.lastChanged ? std::max(*details.lastChanged, date->latest) : date->latest;
      } else if (action == "deletion") {
        details.deletion =
            details.deletion ? std::max(*details.deletion, date->latest) : date->latest;
      }
    }
  }
  if (body.contains("entities") && body["entities"].is_array()) {
    for (const Json& entity : body["entities"]) {
      if (!entity.is_object() || !entity.contains("roles") || !entity["roles"].is_array()) continue;
      const bool registrar =
          std::any_of(entity["roles"].begin(), entity["roles"].end(), [](const Json& role) {
            return role.is_string() && LowerAscii(role.get<std::string>()) == "registrar";
          });
      if (!registrar) continue;
      details.registrar = VcardName(entity);
      if (!details.registrar.empty()) break;
    }
  }
  return details;
}

// A 200 with a JSON object: found when it is the domain object of this name.
RdapVerdict Found(const Json& body, std::string_view name) {
  const Json* kind = body.contains("objectClassName") ? &body["objectClassName"] : nullptr;
  const Json* ldh = body.contains("ldhName") ? &body["ldhName"] : nullptr;
  if (kind == nullptr || !kind->is_string() || LowerAscii(kind->get<std::string>()) != "domain" ||
      ldh == nullptr || !ldh->is_string()) {
    return Unsettled("RDAP 200 without a domain object");
  }
  std::string answered = LowerAscii(ldh->get<std::string>());
  if (!answered.empty() && answered.back() == '.') answered.pop_back();
  if (answered != LowerAscii(name)) return Unsettled("RDAP 200 for another name");
  RdapVerdict verdict;
  verdict.kind = RdapVerdict::Kind::kFound;
  verdict.reason = "registered";
  verdict.outcome = HostOutcome::kAnswered;
  verdict.details = DomainDetails(body);
  return verdict;
}

// A 404 with a JSON object: only an RDAP error object counts, and only one
// that says 404 itself.
RdapVerdict NotFound(const Json& body, const HttpReply& reply, std::string_view name,
                     std::string_view mediaType, std::chrono::system_clock::time_point now) {
  const bool errorObject = (body.contains("errorCode") && body["errorCode"].is_number()) ||
                           (body.contains("title") && body["title"].is_string()) ||
                           (body.contains("description") && body["description"].is_array());
  if (!errorObject || body.contains("objectClassName")) {
    return Unsettled("RDAP 404 without an RDAP error object");
  }
  if (body.contains("errorCode")) {
    const Json& code = body["errorCode"];
    if (!code.is_number_integer()) return Unsettled("RDAP 404 whose errorCode is not a number");
    const auto inside = code.get<long long>();
    if (inside == 429) return Limited("RDAP 404 that says 429: rate-limited", reply, now);
    if (inside >= 500 && inside < 600) {
      return Busy("RDAP 404 that says " + std::to_string(inside), HostOutcome::kFailed);
    }
    if (inside != 404) {
      return Unsettled("RDAP 404 that says " + std::to_string(std::clamp(inside, -1LL, 999LL)));
    }
  }
  std::string words;
  // The error's own words only: a server's terms-of-use notices often speak of
  // access being "restricted" or "prohibited", which says nothing of the name.
  for (const char* member : {"title", "description", "remarks"}) {
    if (body.contains(member)) CollectText(body[member], words);
  }
  RdapVerdict verdict;
  verdict.outcome = HostOutcome::kAnswered;
  if (HasReservedWording(words)) {
    verdict.kind = RdapVerdict::Kind::kReserved;
    verdict.reason = "reserved";
    return verdict;
  }
  verdict.kind = RdapVerdict::Kind::kNotFound;
  verdict.reason = "not found";
  verdict.described = "RDAP 404 error object";
  verdict.shape = "404 " + LowerAscii(mediaType) + "\n" + NotFoundShape(reply.body, name);
  // A reply that differs from the host's usual one is "reserved" rather than
  // merely unknown when the error's words, or any words in another language,
  // say so.
  verdict.reservedWording =
      HasReservedWordingInAnyLanguage(words) || HasForeignReservedWording(reply.body);
  return verdict;
}

}  // namespace

RdapVerdict ClassifyRdapReply(const HttpReply& reply, std::string_view name,
                              std::string_view baseUrl, std::chrono::system_clock::time_point now) {
  if (reply.transport != HttpReply::Transport::kComplete) return TransportFailure(reply);
  const long status = reply.status;
  if (status == 429) return Limited("the registry limited our queries (RDAP 429)", reply, now);
  if (status >= 500) return Busy("RDAP " + StatusWords(status), HostOutcome::kFailed);
  if (status == 403) return Busy("RDAP " + StatusWords(status), HostOutcome::kFailed, 60);
  if (status >= 300 && status < 400) return Redirect(reply, name, baseUrl);
  if (status != 200 && status != 404) return Unsettled("RDAP " + StatusWords(status));

  // Some registries (Verisign's among them) answer a name they do not hold
  // with a bare 404. Whether that means "free" is for the host's own reply to
  // a random name to say.
  const std::string_view mediaType = Trim(
      std::string_view(reply.contentType).substr(0, std::string_view(reply.contentType).find(';')));
  if (status == 404 && Trim(reply.body).empty()) {
    RdapVerdict verdict;
    verdict.kind = RdapVerdict::Kind::kNotFound;
    verdict.reason = "not found";
    verdict.described = "RDAP 404, empty body";
    verdict.shape = "404 " + LowerAscii(mediaType) + "\n";
    verdict.outcome = HostOutcome::kAnswered;
    return verdict;
  }
  if (!IsJsonContentType(reply.contentType)) {
    return Unsettled("RDAP " + StatusWords(status) + " without an RDAP JSON body");
  }
  if (Trim(reply.body).empty()) return Unsettled("RDAP " + StatusWords(status) + " without a body");
  Json body = Json::parse(reply.body, nullptr, false);
  // Bad JSON may be a reply cut short on its way: worth asking again.
  if (body.is_discarded()) return Busy("RDAP reply is not JSON", HostOutcome::kFailed);
  if (!body.is_object()) return Unsettled("RDAP reply is not a JSON object");
  if (status == 200) return Found(body, name);
  return NotFound(body, reply, name, mediaType, now);
}

}  // namespace kestrune
