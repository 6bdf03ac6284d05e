// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/CheckDomain.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "platform/CodePage.h"

namespace kestrune {

namespace {

constexpr std::string_view kRequestStart = "GET /cgi-bin/check.cgi?area_domain=";
constexpr std::string_view kRequestHost = " HTTP/1.1\r\nHost: ";
constexpr std::string_view kRequestEnd = "\r\n\r\n";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string BuildCheckRequest(std::string_view name, std::string_view host) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string request;
  request.reserve(kRequestStart.size() + name.size() * 3 + kRequestHost.size() + host.size() +
                  kRequestEnd.size());
  request.append(kRequestStart);
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      request.push_back(ch);
    } else {
      request.push_back('%');
      request.push_back(kHex[c >> 4]);
      request.push_back(kHex[c & 0x0F]);
    }
  }
  request.append(kRequestHost);
  request.append(host);
  request.append(kRequestEnd);
  return request;
}

namespace {

constexpr std::string_view kMarker = "<original>";
constexpr std::string_view kSeparator = " : ";
constexpr std::string_view kMarkerEnd = "</original>";
constexpr std::chrono::milliseconds kFirstBusyWait{1000};
constexpr std::chrono::milliseconds kLongestBusyWait{60000};
// The back-off of a check that found no descriptor free: short at first, as
// another check usually ends within milliseconds, and never long, so that a
// freed descriptor is soon used.
constexpr std::chrono::milliseconds kFirstDescriptorWait{10};
constexpr std::chrono::milliseconds kLongestDescriptorWait{500};
// Longer Retry-After values than this are read as this (about 11 days): the
// budget ends such a wait anyway, and nothing overflows.
constexpr std::int64_t kLongestRetryAfterSeconds = 1000000;
constexpr std::size_t kReasonTextBytes = 160;

struct Answer {
  int code = Unrecognised;
  std::string text;  // the service's words after " : ", 8-bit
};

// The code and the text after the first marker, matched only at character
// boundaries of code page 936. A missing marker or separator is Unrecognised.
Answer ReadAnswer(std::string_view body) {
  Answer answer;
  std::vector<std::string> pieces;
  if (SplitText(body, kMarker, 1, pieces) < 0) return answer;
  const std::string afterMarker = std::move(pieces[1]);
  if (SplitText(afterMarker, kSeparator, 1, pieces) < 0) return answer;
  const std::string& code = pieces[0];
  if (code == "210") answer.code = NotRegistered;
  if (code == "211") answer.code = Registered;
  if (code == "212") answer.code = ServiceBusy;
  if (code == "213") answer.code = InvalidName;
  if (code == "214") answer.code = Unsettled;
  std::vector<std::string> text;
  SplitText(pieces[1], kMarkerEnd, 1, text);
  answer.text = std::move(text[0]);
  if (answer.text.size() > kMaxAnswerTextBytes) {
    std::size_t cut = 0;
    while (cut < answer.text.size()) {
      const std::size_t next = cut + CharLength(answer.text, cut);
      if (next > kMaxAnswerTextBytes) break;
      cut = next;
    }
    answer.text.resize(cut);
  }
  return answer;
}

// Outside text made fit for one line of a message: cut to a bounded length at
// a character boundary, converted to UTF-8, control bytes as spaces.
std::string Printable(std::string_view ansi) {
  std::size_t cut = 0;
  while (cut < ansi.size() && cut < kReasonTextBytes) cut += CharLength(ansi, cut);
  std::string text = AnsiToUtf8(ansi.substr(0, cut));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (cut < ansi.size()) text += "...";
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The delay a "Retry-After: S" header asks for, in whole seconds; empty when
// the header is absent or not a number of seconds (an HTTP date is not read).
std::optional<std::chrono::milliseconds> RetryAfter(std::string_view headers) {
  constexpr std::string_view kName = "retry-after:";
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    if (line.size() < kName.size() || !EqualsIgnoringCase(line.substr(0, kName.size()), kName)) {
      continue;
    }
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::int64_t seconds = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
      seconds = std::min(seconds * 10 + (line[digits] - '0'), kLongestRetryAfterSeconds);
    }
    if (digits == 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  return std::nullopt;
}

std::string NameText(std::string_view name) {
  return Printable(name);
}

}  // namespace

CheckServiceConfig CheckConfigFromSettings(const ServiceSettings& settings) {
  CheckServiceConfig config;
  config.host = settings.checkServiceHost;
  config.exchange.connectTimeout = std::chrono::milliseconds(settings.connectTimeoutMs);
  config.exchange.exchangeTimeout = std::chrono::milliseconds(settings.exchangeTimeoutMs);
  return config;
}

int ClassifyReplyBody(std::string_view body) {
  return ReadAnswer(body).code;
}

bool ReplyCodeDecided(std::string_view body) {
  std::vector<std::string> pieces;
  if (SplitText(body, kMarker, 1, pieces) < 0) return false;
  const std::string afterMarker = std::move(pieces[1]);
  return SplitText(afterMarker, kSeparator, 1, pieces) >= 0;
}

bool ReplyAnswerDecided(std::string_view body) {
  std::vector<std::string> pieces;
  if (SplitText(body, kMarker, 1, pieces) < 0) return false;
  const std::string afterMarker = std::move(pieces[1]);
  if (SplitText(afterMarker, kSeparator, 1, pieces) < 0) return false;
  // The closing marker may be arriving byte by byte: text beyond the cap
  // and the marker's length decides it as surely as the marker does.
  const std::string text = std::move(pieces[1]);
  return text.size() > kMaxAnswerTextBytes + kMarkerEnd.size() ||
         SplitText(text, kMarkerEnd, 1, pieces) >= 0;
}

std::string DescribeCheckResult(int result) {
  switch (result) {
    case Unrecognised:
      return "unrecognised answer";
    case ConnectFailed:
      return "cannot connect";
    case SendFailed:
      return "cannot send the query";
    case ReceiveFailed:
      return "no complete answer";
    case NoBodyLength:
      return "answer without a body length";
    case ResolveFailed:
      return "host name does not resolve";
    case NameTooLong:
      return "name longer than 253 bytes";
    case ServiceBusy:
      return "service busy";
    case InvalidName:
      return "not a valid domain name";
    case Unsettled:
      return "no source can settle the name";
    case CheckAborted:
      return "the check failed inside this program";
    case NoDescriptor:
      return "no file descriptor free";
    case CheckStopped:
      return "stopped before the service answered";
    default:
      return "check failed (" + std::to_string(result) + ")";
  }
}

std::uint64_t ServiceWatch::AskBegins() const {
  std::lock_guard lock(m_lock);
  return m_answeredAgain;
}

void ServiceWatch::Unreachable(std::uint64_t ask, ConnectCause cause) {
  std::lock_guard lock(m_lock);
  if (m_lost || ask != m_answeredAgain) return;
  m_lost = true;
  if (m_changed) m_changed(false, cause);
}

void ServiceWatch::Answered() {
  std::lock_guard lock(m_lock);
  if (!m_lost) return;
  m_lost = false;
  ++m_answeredAgain;
  if (m_changed) m_changed(true, ConnectCause::Other);
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Clock::time_point Now(const BusyWait& wait) {
  return wait.now ? wait.now() : Clock::now();
}

// False when Stop ended the pause.
bool Pause(const BusyWait& wait, milliseconds duration) {
  if (wait.pause) return wait.pause(duration);
  std::this_thread::sleep_for(duration);
  return true;
}

// The wait of a check whose exchange found no file descriptor free. Nothing
// was asked, so no attempt is used up: the check backs off (10 ms doubling up
// to 500 ms) and asks again. Another exchange's open connection ends within
// its own time-outs and frees a descriptor; with none open, nothing in this
// process will, and the wait ends at the connect time-out.
class DescriptorWait {
 public:
  // An exchange was not short of a descriptor: a later shortage is a new one.
  void End() {
    m_waiting = false;
    m_next = kFirstDescriptorWait;
  }
  // One wait of the shortage. True to ask again; false when the check ends
  // here with *result, and reason (the exchange's own) says why.
  bool Wait(const BusyWait& wait, milliseconds connectTimeout, int* result, std::string& reason);

 private:
  // When the shortage began (a plain time point and a flag: GCC's optimiser
  // misreads an optional here as maybe uninitialised).
  Clock::time_point m_since{};
  bool m_waiting = false;
  milliseconds m_next = kFirstDescriptorWait;
};

bool DescriptorWait::Wait(const BusyWait& wait, milliseconds connectTimeout, int* result,
                          std::string& reason) {
  const auto at = Now(wait);
  if (!m_waiting) {
    m_since = at;
    m_waiting = true;
  }
  const auto waited = std::chrono::duration_cast<milliseconds>(at - m_since);
  if (waited >= connectTimeout && OpenExchangeConnections() == 0) {
    *result = ConnectFailed;
    reason += " (no descriptor came free in " + DescribeDuration(waited) + ")";
    return false;
  }
  const milliseconds delay = m_next;
  m_next = std::min(m_next * 2, kLongestDescriptorWait);
  if (Pause(wait, delay)) return true;
  *result = CheckStopped;
  reason += "; the wait for a free descriptor was ended by Stop";
  return false;
}

// The waits between the asks about one name: after a "212" answer and after
// an ask that could not reach the service. One budget, counted from the first
// of them, and one doubling (1 s up to 60 s) serve both kinds.
class BusyBackOff {
 public:
  explicit BusyBackOff(milliseconds budget) : m_budget(budget) {}

  // Whether the next wait fits in the budget; Delay() is that wait: `asked`
  // when the service named it (Retry-After), else the doubling's next step.
  bool Next(Clock::time_point now, std::optional<milliseconds> asked) {
    if (!m_started) {
      m_since = now;
      m_started = true;
    }
    m_delay = m_nextDefault;
    if (asked) {
      m_delay = *asked;
    } else {
      m_nextDefault = std::min(m_nextDefault * 2, kLongestBusyWait);
    }
    m_waited = std::chrono::duration_cast<milliseconds>(now - m_since);
    return m_waited + m_delay <= m_budget;
  }
  milliseconds Delay() const { return m_delay; }
  // Why the budget ends the check, for a name still `state` ("busy").
  std::string Spent(std::string_view state) const {
    return "; still " + std::string(state) + " after " + DescribeDuration(m_waited) +
           ", and the next wait (" + DescribeDuration(m_delay) +
           ") would pass the busy budget of " + DescribeDuration(m_budget);
  }

 private:
  milliseconds m_budget;
  Clock::time_point m_since{};
  bool m_started = false;
  milliseconds m_nextDefault = kFirstBusyWait;
  milliseconds m_delay{0};
  milliseconds m_waited{0};
};

// One check's exchanges with the service, and what the latest one brought.
struct ServiceAsk {
  ServiceAsk(std::string_view name, const CheckServiceConfig& serviceConfig, const BusyWait& pacing)
      : config(serviceConfig),
        wait(pacing),
        request(BuildCheckRequest(name, config.host)),
        options(config.exchange) {
    if (!options.bodyDecided) options.bodyDecided = ReplyAnswerDecided;
  }

  // Up to four exchanges, without pause, until one succeeds: ExchangeOk or
  // the last one's failure. *ended is set when Stop or a wait for a free
  // descriptor ended the check instead, with the result returned.
  int Exchange(bool* ended) {
    cause = ConnectCause::Other;
    int result = ConnectFailed;
    for (int attempt = 0; attempt < kCheckAttempts;) {
      if (wait.stopped && wait.stopped()) {
        reason = "Stop came before " + config.host + " was asked";
        *ended = true;
        return CheckStopped;
      }
      result = HttpExchange(config.host, request, "http", headers, body, options, &reason, &cause);
      if (result != NoDescriptor) {
        descriptors.End();
        if (result == ExchangeOk) return result;
        ++attempt;
      } else if (!descriptors.Wait(wait, options.connectTimeout, &result, reason)) {
        *ended = true;
        return result;
      }
    }
    return result;
  }

  const CheckServiceConfig& config;
  const BusyWait& wait;
  const std::string request;
  ExchangeOptions options;
  DescriptorWait descriptors;
  std::string headers;
  std::string body;
  std::string reason;  // the latest failed exchange's
  ConnectCause cause = ConnectCause::Other;
};

// Why an answer other than 210, 211 or 212 fails the name; said is the
// service's own words, ": ..." or empty.
std::string RefusalReason(int code, std::string_view said, std::string_view name,
                          const CheckServiceConfig& config, std::string_view body) {
  switch (code) {
    case InvalidName:
      return config.host + " says " + NameText(name) + " is not a valid domain name (213" +
             std::string(said) + ")";
    case Unsettled:
      return config.host + " cannot settle " + NameText(name) + " (214" + std::string(said) + ")";
    default:
      return "unrecognised answer from " + config.host + " about " + NameText(name) + ": " +
             Printable(body.substr(0, 80));
  }
}

}  // namespace

int CheckDomain(std::string_view name, const CheckServiceConfig& config, std::string* failureReason,
                const BusyWait& wait, std::string* answerText) {
  if (answerText) answerText->clear();
  auto fail = [failureReason](int result, std::string reason) {
    if (failureReason) *failureReason = std::move(reason);
    return result;
  };
  if (name.size() > kMaxDomainNameBytes) {
    return fail(NameTooLong, std::to_string(name.size()) + "-byte name " + NameText(name) +
                                 " is longer than " + std::to_string(kMaxDomainNameBytes) +
                                 " bytes; not sent");
  }
  ServiceAsk ask(name, config, wait);
  BusyBackOff backOff(config.busyBudget);
  while (true) {
    const std::uint64_t askNumber = wait.watch ? wait.watch->AskBegins() : 0;
    bool ended = false;
    const int result = ask.Exchange(&ended);
    if (ended) return fail(result, ask.reason);
    if (result != ExchangeOk) {
      const std::string tried = ask.reason + " (" + std::to_string(kCheckAttempts) + " attempts)";
      // A connection was made and the reply failed: not a service that is
      // away, and not waited for.
      if (result != ConnectFailed && result != ResolveFailed) return fail(result, tried);
      // The service cannot be reached: waited for like a busy answer, so
      // that a service that is down or restarting fails no name before the
      // budget is spent.
      if (!backOff.Next(Now(wait), std::nullopt)) {
        return fail(result, tried + backOff.Spent("not reached"));
      }
      if (wait.watch) wait.watch->Unreachable(askNumber, ask.cause);
      if (!Pause(wait, backOff.Delay())) {
        return fail(CheckStopped, tried + "; the wait was ended by Stop");
      }
      continue;
    }
    if (wait.watch) wait.watch->Answered();

    const Answer answer = ReadAnswer(ask.body);
    if (answerText) *answerText = answer.text;
    if (answer.code == NotRegistered || answer.code == Registered) return answer.code;
    const std::string said = answer.text.empty() ? "" : ": " + Printable(answer.text);
    if (answer.code != ServiceBusy) {
      return fail(answer.code, RefusalReason(answer.code, said, name, config, ask.body));
    }
    // Busy: wait as asked and ask again, within the name's busy budget.
    const std::string busy = config.host + " is busy (212" + said + ")";
    if (!backOff.Next(Now(wait), RetryAfter(ask.headers))) {
      return fail(ServiceBusy, busy + backOff.Spent("busy"));
    }
    if (wait.busy) wait.busy(answer.text);
    // A busy answer says nothing about the name: Stop leaves it unasked.
    if (!Pause(wait, backOff.Delay())) {
      return fail(CheckStopped, busy + "; the wait was ended by Stop");
    }
  }
}

}  // namespace kestrune
