// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The availability query: asks the check service whether one fully
// qualified name (8-bit code page 936 text) is registered.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "check/HttpExchange.h"
#include "platform/ServiceSettings.h"

namespace kestrune {

enum CheckResult : int {
  Unrecognised = 0,    // a reply was read but carried no known answer code
  NotRegistered = 1,   // the service answered "210"
  Registered = 2,      // the service answered "211"
  NameTooLong = -9,    // over 253 bytes: never sent
  ServiceBusy = -10,   // the service answered "212" until the busy budget ran out
  InvalidName = -11,   // the service answered "213": not a valid domain name
  Unsettled = -12,     // the service answered "214": no source can settle the name
  CheckAborted = -13,  // the check itself failed inside this program (an exception)
  // Negative ExchangeResult values: every attempt failed; the last one's code.
  // Stop came before the service said anything about the name: it was never
  // asked, or its wait (busy, unreachable, no free descriptor) was ended.
  // No row may be recorded for it.
  CheckStopped = -15,
};

// True for the results that stand for no answer at all (Stop came before the
// service said anything about the name that could be recorded): such a check
// records no row.
inline bool NothingToRecord(int result) {
  return result == CheckStopped;
}

inline constexpr std::size_t kMaxDomainNameBytes = 253;
inline constexpr int kCheckAttempts = 4;

struct CheckServiceConfig {
  // "host" or "host:port"; used to connect and, as written, in the Host header.
  std::string host = kDefaultCheckServiceHost;
  ExchangeOptions exchange;
  // How long one name may keep waiting on "212" answers before it is
  // recorded as ServiceBusy.
  std::chrono::milliseconds busyBudget{300000};
};

// "GET /cgi-bin/check.cgi?area_domain=" + percent-encoded name +
// " HTTP/1.1\r\nHost: " + host + "\r\n\r\n". Bytes outside A-Z a-z 0-9 - . _ ~
// become %XX (upper-case hex), so a name can never change the request.
std::string BuildCheckRequest(std::string_view name, std::string_view host);

// The check service's settings as a check's configuration: the host and the
// two time limits. The window and the command line start from it.
CheckServiceConfig CheckConfigFromSettings(const ServiceSettings& settings);

// The most of the service's answer text a check keeps: the evidence form is a
// few hundred bytes; a longer text is cut here, at a character boundary.
inline constexpr std::size_t kMaxAnswerTextBytes = 1024;

// Reads the answer code out of a reply body: "<original>210 : " is
// NotRegistered, 211 Registered, 212 ServiceBusy, 213 InvalidName, 214
// Unsettled, anything else Unrecognised.
int ClassifyReplyBody(std::string_view body);

// True once body (or any longer text it begins) has its answer code decided:
// the marker and the " : " after it have arrived.
bool ReplyCodeDecided(std::string_view body);

// True once body (or any longer text it begins) holds the whole answer: the
// code and its text up to "</original>", or more than kMaxAnswerTextBytes of
// text after the code. A check reads a reply that far, so that it has the
// service's words with the code, and still never more than that.
bool ReplyAnswerDecided(std::string_view body);

// Follows whether the check service can be reached, across every check of a
// search, so that the user hears of an outage once however many checks wait
// on it, and once again when the service answers. An ask that began before
// the service last answered cannot report it lost again: its failure may be
// older than that answer. Any thread; changed runs under the watch's lock, so
// its calls come in the order of the changes, and must not call back.
class ServiceWatch {
 public:
  // reachable false: an ask found the service unreachable (cause says why);
  // true: it answers again after that.
  using Changed = std::function<void(bool reachable, ConnectCause cause)>;
  explicit ServiceWatch(Changed changed) : m_changed(std::move(changed)) {}

  // An ask is about to begin; its number goes with Unreachable.
  std::uint64_t AskBegins() const;
  // Every attempt of the ask that AskBegins numbered failed to reach the
  // service, and the check is going to wait for it.
  void Unreachable(std::uint64_t ask, ConnectCause cause);
  // A reply came from the service.
  void Answered();

 private:
  Changed m_changed;
  mutable std::mutex m_lock;
  std::uint64_t m_answeredAgain = 0;  // times the service came back
  bool m_lost = false;
};

// How a check waits between "212" answers, for a service that cannot be
// reached, and for a free descriptor; the seam of these waits.
struct BusyWait {
  // Waits for duration; false when the wait was ended early by Stop, which
  // ends the check as CheckStopped. Empty: sleeps, never stopped.
  std::function<bool(std::chrono::milliseconds duration)> pause;
  // True once Stop was pressed: no exchange is begun after that, and the
  // check ends as CheckStopped. Empty: never.
  std::function<bool()> stopped;
  // The clock of the busy budget and of the descriptor wait. Empty:
  // std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Told whether the service can be reached; none when null. Not owned.
  ServiceWatch* watch = nullptr;
  // Told the service's words of each "212" answer that the check is going
  // to wait out ("... cannot be settled now: ..."). Empty: nobody.
  std::function<void(const std::string& said)> busy;
};

// Asks the check service about name. Runs up to four exchanges, without
// pause, until one succeeds, and classifies its body. A "212" answer is asked
// again after the wait its Retry-After header asks for (1 s without one,
// doubling up to 60 s), for as long as the busy budget lasts. So is an ask
// whose four exchanges all failed to reach the service (ConnectFailed,
// ResolveFailed), after 1 s doubling up to 60 s: a service that is down or
// restarting fails no name before the budget is spent; then the name fails
// with the last exchange's code. One budget and one doubling serve both kinds
// of waiting for a name; they wait through `wait`. An exchange that found no
// file descriptor free uses up no attempt: the check waits (10 ms, doubling up
// to 500 ms) and tries again, for as long as another exchange of this process
// holds a connection that will free one, otherwise up to the connect time-out
// (then ConnectFailed).
//
// When the result is 0 or below and failureReason is given, *failureReason
// says why in plain English (e.g. "cannot connect to 127.0.0.1:8210:
// connection refused"). When answerText is given, *answerText is the
// service's words after the code of the last answer read ("abc.com is
// registered (demo data)"), 8-bit as received and at most
// kMaxAnswerTextBytes, or empty when no answer was read. Blocks the calling
// thread; keeps no state between calls.
int CheckDomain(std::string_view name, const CheckServiceConfig& config,
                std::string* failureReason = nullptr, const BusyWait& wait = {},
                std::string* answerText = nullptr);

// A short English description of a result code of 0 or below.
std::string DescribeCheckResult(int result);

}  // namespace kestrune
