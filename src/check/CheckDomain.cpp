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
      return "stopped while waiting for the service";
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

int CheckDomain(std::string_view name, const CheckServiceConfig& config) {
  return CheckDomain(name, config, nullptr, BusyWait{});
}

int CheckDomain(std::string_view name, const CheckServiceConfig& config,
                std::string* failureReason) {
  return CheckDomain(name, config, failureReason, BusyWait{});
}

int CheckDomain(std::string_view name, const CheckServiceConfig& config, std::string* failureReason,
                const BusyWait& wait) {
  auto fail = [failureReason](int result, std::string reason) {
    if (failureReason) *failureReason = std::move(reason);
    return result;
  };
  if (name.size() > kMaxDomainNameBytes) {
    return fail(NameTooLong, std::to_string(name.size()) + "-byte name " + NameText(name) +
                                 " is longer than " + std::to_string(kMaxDomainNameBytes) +
                                 " bytes; not sent");
  }
  const std::string request = BuildCheckRequest(name, config.host);
  ExchangeOptions options = config.exchange;
  if (!options.bodyDecided) options.bodyDecided = ReplyCodeDecided;
  auto now = [&wait] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };

  // When the name's waiting began: its first "212" or its first ask that
  // could not reach the service. One budget from there covers both.
  std::optional<std::chrono::steady_clock::time_point> waitingSince;
  // The service answered "212" about the name: Stop then ends the check as
  // ServiceBusy, as it always has; otherwise nothing was said about it.
  bool answeredBusy = false;
  // When the current shortage of descriptors began (a plain time point and a
  // flag: GCC's optimiser misreads an optional here as maybe uninitialised).
  std::chrono::steady_clock::time_point shortSince{};
  bool inShortage = false;
  std::chrono::milliseconds nextDescriptorWait = kFirstDescriptorWait;
  std::chrono::milliseconds nextDefaultWait = kFirstBusyWait;
  std::string headers;
  std::string body;
  std::string reason;
  while (true) {
    const std::uint64_t ask = wait.watch ? wait.watch->AskBegins() : 0;
    int result = ConnectFailed;
    ConnectCause cause = ConnectCause::Other;
    for (int attempt = 0; attempt < kCheckAttempts;) {
      result = HttpExchange(config.host, request, "http", headers, body, options, &reason, &cause);
      if (result == ExchangeOk) break;
      if (result != NoDescriptor) {
        inShortage = false;
        nextDescriptorWait = kFirstDescriptorWait;
        ++attempt;
        continue;
      }
      // No descriptor was free: nothing was asked, so no attempt is used up.
      // The check waits for one to come free and asks again. Another check's
      // open connection ends within its own time-outs and frees one; with
      // none open, nothing in this process will, and after the connect
      // time-out the check fails.
      const auto at = now();
      if (!inShortage) {
        shortSince = at;
        inShortage = true;
      }
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(at - shortSince);
      if (waited >= options.connectTimeout && OpenExchangeConnections() == 0) {
        return fail(ConnectFailed,
                    reason + " (no descriptor came free in " + DescribeDuration(waited) + ")");
      }
      const std::chrono::milliseconds delay = nextDescriptorWait;
      nextDescriptorWait = std::min(nextDescriptorWait * 2, kLongestDescriptorWait);
      const bool waitedOut =
          wait.pause ? wait.pause(delay) : (std::this_thread::sleep_for(delay), true);
      if (!waitedOut) {
        return fail(NoDescriptor, reason + "; the wait for a free descriptor was ended by Stop");
      }
    }
    const std::string attempts = " (" + std::to_string(kCheckAttempts) + " attempts)";
    if (result != ExchangeOk && result != ConnectFailed && result != ResolveFailed) {
      // A connection was made and the reply failed: not a service that is
      // away, and not waited for.
      return fail(result, reason + attempts);
    }
    if (result != ExchangeOk) {
      // The service cannot be reached: waited for like a busy answer, so
      // that a service that is down or restarting fails no name before the
      // budget is spent.
      const auto at = now();
      if (!waitingSince) waitingSince = at;
      const std::chrono::milliseconds delay = nextDefaultWait;
      nextDefaultWait = std::min(nextDefaultWait * 2, kLongestBusyWait);
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(at - *waitingSince);
      if (waited + delay > config.busyBudget) {
        return fail(result, reason + attempts + "; still not reached after " +
                                DescribeDuration(waited) + ", and the next wait (" +
                                DescribeDuration(delay) + ") would pass the busy budget of " +
                                DescribeDuration(config.busyBudget));
      }
      if (wait.watch) wait.watch->Unreachable(ask, cause);
      const bool waitedOut =
          wait.pause ? wait.pause(delay) : (std::this_thread::sleep_for(delay), true);
      if (!waitedOut) {
        return fail(answeredBusy ? ServiceBusy : CheckStopped,
                    reason + attempts + "; the wait was ended by Stop");
      }
      continue;
    }
    if (wait.watch) wait.watch->Answered();

    const Answer answer = ReadAnswer(body);
    const std::string said = answer.text.empty() ? "" : ": " + Printable(answer.text);
    switch (answer.code) {
      case NotRegistered:
      case Registered:
        return answer.code;
      case InvalidName:
        return fail(InvalidName, config.host + " says " + NameText(name) +
                                     " is not a valid domain name (213" + said + ")");
      case Unsettled:
        return fail(Unsettled,
                    config.host + " cannot settle " + NameText(name) + " (214" + said + ")");
      case ServiceBusy:
        break;
      default:
        return fail(Unrecognised, "unrecognised answer from " + config.host + " about " +
                                      NameText(name) + ": " + Printable(body.substr(0, 80)));
    }

    // Busy: wait as asked and ask again, within the name's busy budget.
    answeredBusy = true;
    const auto at = now();
    if (!waitingSince) waitingSince = at;
    std::chrono::milliseconds delay = nextDefaultWait;
    if (const auto asked = RetryAfter(headers)) {
      delay = *asked;
    } else {
      nextDefaultWait = std::min(nextDefaultWait * 2, kLongestBusyWait);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(at - *waitingSince);
    const std::string busy = config.host + " is busy (212" + said + ")";
    if (waited + delay > config.busyBudget) {
      return fail(ServiceBusy, busy + "; still busy after " + DescribeDuration(waited) +
                                   ", and the next wait (" + DescribeDuration(delay) +
                                   ") would pass the busy budget of " +
                                   DescribeDuration(config.busyBudget));
    }
    const bool waitedOut =
        wait.pause ? wait.pause(delay) : (std::this_thread::sleep_for(delay), true);
    if (!waitedOut) return fail(ServiceBusy, busy + "; the wait was ended by Stop");
  }
}

}  // namespace kestrune
