// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/DnsLookup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "checkd/dns/DnsScheduler.h"
#include "checkd/sources/PendingAsks.h"

namespace kestrune {

using pacing::TimePoint;

namespace {

// The longest the I/O thread sleeps: an injected clock is looked at again by then.
constexpr std::chrono::milliseconds kLongestSleep{1000};

}  // namespace

std::optional<SourceAnswer> DnsAnswer(const DnsResult& result) {
  if (result.verdict != DnsVerdict::kDelegated) return std::nullopt;
  SourceAnswer answer;
  answer.code = kAnswerTaken;
  answer.reason = "is registered";
  answer.source = "dns";
  answer.evidence = "dns";
  return answer;
}

std::string_view DescribeCanary(DnsCanaryState state) {
  switch (state) {
    case DnsCanaryState::kUnknown:
      return "unknown";
    case DnsCanaryState::kPassed:
      return "passed";
    case DnsCanaryState::kWildcard:
      return "wildcard";
    case DnsCanaryState::kFailed:
      return "failed";
  }
  return "unknown";
}

struct DnsLookup::Impl {
  explicit Impl(DnsLookupOptions options) : m_options(std::move(options)) {
    if (!m_options.clock) m_options.clock = [] { return pacing::Clock::now(); };
    if (m_options.seed == 0) m_options.seed = std::random_device{}() | 1;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_state = std::make_unique<dns::DnsScheduler>(
        m_options, [this](const std::string& name, DnsResult result) {
          m_asks.Answer(name, std::move(result));
        });
    m_setupError = m_state->SetupError();
    m_thread = std::thread([this] { Run(); });
  }

  ~Impl() {
    m_asks.Stop();
    Wake();
    if (m_thread.joinable()) m_thread.join();
    // Nothing should be left: the I/O thread answered everyone on its way
    // out, and no one asks while the source is being destroyed.
    m_asks.AnswerEveryone(Stopping());
    if (m_wakeFd >= 0) ::close(m_wakeFd);
  }

  static DnsResult Stopping() { return {DnsVerdict::kFailed, "service stopping"}; }

  // ---- any thread ----

  void Ask(const std::string& name, DnsCallback done) {
    ++m_asked;
    if (!m_asks.Add(name, done)) {
      done(Stopping());
      return;
    }
    Wake();
  }

  void Wake() const {
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0) [[maybe_unused]]
      auto written = ::write(m_wakeFd, &one, sizeof one);
  }

  DnsFigures Figures() const {
    if (std::this_thread::get_id() == m_thread.get_id()) return BuildFigures();
    std::unique_lock lock(m_lock);
    const std::uint64_t ticket = ++m_figuresWanted;
    lock.unlock();
    Wake();
    lock.lock();
    m_figuresReady.wait_for(lock, std::chrono::seconds(1),
                            [&] { return m_figuresServed >= ticket; });
    return m_figures;
  }

  // ---- the I/O thread ----

  void Run() {
    for (;;) {
      std::vector<std::string> inbox;
      if (!m_asks.TakeNew(inbox)) break;
      bool figuresWanted = false;
      {
        std::lock_guard lock(m_lock);
        figuresWanted = m_figuresWanted != m_figuresServed;
      }
      const TimePoint now = m_options.clock();
      for (const std::string& name : inbox) m_state->Start(name, now);
      m_state->Progress(now);
      if (figuresWanted) ServeFigures();
      Poll(now);
    }
    m_asks.AnswerEveryone(Stopping());
  }

  void Poll(TimePoint now) {
    std::vector<pollfd> fds;
    fds.push_back({m_wakeFd, POLLIN, 0});
    std::chrono::milliseconds sleep = m_state->SleepFor(now, kLongestSleep);
    m_state->PollFds(&fds);
    ::poll(fds.data(), fds.size(), static_cast<int>(sleep.count()));
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto read = ::read(m_wakeFd, &count, sizeof count);
    }
    m_state->AfterPoll(fds, m_options.clock());
  }

  DnsFigures BuildFigures() const {
    DnsFigures figures = m_state->Figures();
    figures.setupError = m_setupError;
    figures.asked = m_asked.load();
    figures.merged = m_asks.Merged();
    return figures;
  }

  void ServeFigures() {
    DnsFigures figures = BuildFigures();
    std::lock_guard lock(m_lock);
    m_figures = std::move(figures);
    m_figuresServed = m_figuresWanted;
    m_figuresReady.notify_all();
  }

  DnsLookupOptions m_options;
  std::string m_setupError;
  int m_wakeFd = -1;
  PendingAsks<DnsResult> m_asks;
  std::atomic<std::uint64_t> m_asked{0};
  std::unique_ptr<dns::DnsScheduler> m_state;  // the I/O thread's own once it runs

  mutable std::mutex m_lock;  // guards the figures' exchange below
  mutable std::uint64_t m_figuresWanted = 0;
  std::uint64_t m_figuresServed = 0;
  mutable std::condition_variable m_figuresReady;
  DnsFigures m_figures;

  std::thread m_thread;
};

DnsLookup::DnsLookup(DnsLookupOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

DnsLookup::~DnsLookup() = default;

void DnsLookup::Ask(const std::string& name, DnsCallback done) {
  m_impl->Ask(name, std::move(done));
}

const std::string& DnsLookup::SetupError() const {
  return m_impl->m_setupError;
}

DnsFigures DnsLookup::Figures() const {
  return m_impl->Figures();
}

void DnsLookup::Wake() {
  m_impl->Wake();
}

}  // namespace kestrune
