// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/CheckServer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "checkd/server/EventLoop.h"
#include "checkd/server/Listen.h"
#include "checkd/server/ServerState.h"
#include "checkd/server/StatusPage.h"

namespace kestrune {

// Runs the check service's life from configuration through serving to shutdown, and reports its
// figures. The setters fill the answer chain inside the shared server state and refuse once the
// loops run; zones alone may be swapped while serving. Start opens the listener and the stop
// eventfd, prepares each event loop against that state, freezes the chain and then gives each loop
// a thread. Stop signals the eventfd, joins the threads and only then frees what they used. The
// lifecycle mutex serialises Start and Stop, while the atomics let other threads read the port,
// the running flag and the counters.
struct CheckServer::Impl {
  ServerState state;
  std::mutex lifecycle;  // Start and Stop
  bool started = false;
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> port{0};
  std::string boundAddress;
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::vector<std::thread> threads;

  // Resetting both descriptors to -1 makes a second call harmless, so a number the system has
  // since reused is not closed by mistake.
  void CloseFds() {
    if (state.listenFd >= 0) ::close(state.listenFd);
    if (state.stopFd >= 0) ::close(state.stopFd);
    state.listenFd = state.stopFd = -1;
  }
};

CheckServer::CheckServer(CheckServerOptions options) : m_impl(std::make_unique<Impl>()) {
  m_impl->state.options = std::move(options);
}

CheckServer::~CheckServer() {
  // Does nothing when the server never started or was already stopped.
  Stop();
}

bool CheckServer::LoadRegistry(const std::string& path, std::string* error) {
  if (m_impl->running.load()) {
    if (error) *error = "the registry cannot change while the server runs";
    return false;
  }
  return m_impl->state.chain.MutableRegistry().LoadFile(path, error);
}

void CheckServer::AddRegisteredName(std::string_view name) {
  if (m_impl->running.load()) return;
  m_impl->state.chain.MutableRegistry().Add(name);
}

std::size_t CheckServer::RegistrySize() const {
  return m_impl->state.chain.GetRegistry().Size();
}

bool CheckServer::LoadReserved(const std::string& path, std::string* error) {
  if (m_impl->running.load()) {
    if (error) *error = "reserved names cannot change while the server runs";
    return false;
  }
  return m_impl->state.chain.MutableReserved().LoadFile(path, error);
}

bool CheckServer::LoadZones(const std::vector<std::string>& paths, std::string* error) {
  std::vector<std::unique_ptr<Zone>> zones;
  for (const std::string& path : paths) {
    std::unique_ptr<Zone> zone = LoadZone(path, m_impl->state.options.zoneOptions, error);
    if (!zone) return false;
    // Zones gather in a local vector, so a failure on the third of three files returns with the
    // set in use untouched.
    zones.push_back(std::move(zone));
  }
  // Queries already running keep the set they loaded; the old set goes when
  // the last of them lets go of it. The first load of expected zones is no
  // reload.
  const bool reload = m_impl->running.load() && !m_impl->state.chain.ZonesLoading();
  m_impl->state.chain.ReplaceZones(std::make_shared<const ZoneSet>(std::move(zones)));
  if (reload) m_impl->state.zoneReloads.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void CheckServer::ExpectZones() {
  if (m_impl->running.load()) return;
  m_impl->state.chain.ExpectZones();
}

std::size_t CheckServer::ZoneNames() const {
  std::size_t names = 0;
  for (const auto& zone : m_impl->state.chain.Zones()->Zones()) names += zone->index->Size();
  return names;
}

std::optional<std::string> CheckServer::KnownRegistered(std::string_view tld) const {
  return m_impl->state.chain.Zones()->KnownRegistered(tld);
}

void CheckServer::SetRemoteSource(std::shared_ptr<RemoteSource> remote,
                                  std::shared_ptr<AnswerCache> cache) {
  if (m_impl->running.load()) return;
  m_impl->state.chain.SetRemote(std::move(remote), std::move(cache));
}

void CheckServer::SetDetails(bool details) {
  if (m_impl->running.load()) return;
  m_impl->state.chain.SetDetails(details);
}

void CheckServer::SetDnsSource(std::shared_ptr<DnsLookup> dns) {
  if (m_impl->running.load()) return;
  m_impl->state.chain.SetDns(std::move(dns));
}

std::string CheckServer::StatusJsonText() const {
  return StatusJson(CurrentNumbers(m_impl->state));
}

bool CheckServer::Start(std::string* error) {
  std::lock_guard lock(m_impl->lifecycle);
  // The flag stays set after Stop, so a stopped server cannot be started again; a Start that
  // failed leaves it false and may be retried.
  if (m_impl->started) {
    if (error) *error = "the server was already started";
    return false;
  }
  ServerState& state = m_impl->state;
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    m_impl->loops.clear();
    m_impl->CloseFds();
    return false;
  };
  Listener listener;
  // Returns directly instead of through fail: no descriptor is stored in the state yet, and the
  // reason is left to OpenListener.
  if (!OpenListener(state.options.listen, listener, error)) return false;
  state.listenFd = listener.fd;
  m_impl->port = listener.port;
  m_impl->boundAddress = std::move(listener.address);
  state.stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state.stopFd < 0) return fail(std::string("eventfd: ") + std::strerror(errno));

  int loops = state.options.threads;
  if (loops <= 0) {
    // Between two and four loops: one core, or an unknown count reported as 0, gives 2; 16 cores
    // give 4.
    loops = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  }
  for (int i = 0; i < loops; ++i) {
    auto loop = std::make_unique<EventLoop>(state);
    std::string loopError;
    // Init registers the listener and the stop eventfd, so both must be open by now. No thread
    // runs until every loop is ready, which lets fail unwind without joining anything.
    if (!loop->Init(&loopError)) return fail(loopError);
    m_impl->loops.push_back(std::move(loop));
  }
  state.chain.Freeze();
  state.started = ServerClock::now();
  m_impl->started = true;
  m_impl->running = true;
  for (auto& loop : m_impl->loops) {
    // The thread borrows a raw pointer; the loop stays owned by the loops vector, which must not
    // be cleared before the join.
    m_impl->threads.emplace_back([raw = loop.get()] { raw->Run(); });
  }
  return true;
}

std::uint16_t CheckServer::Port() const {
  return m_impl->port.load();
}

std::string CheckServer::ListenAddress() const {
  // The address is a plain string that Start writes, hence the lock; a call during Stop waits
  // until the threads are joined.
  std::lock_guard lock(m_impl->lifecycle);
  return m_impl->boundAddress;
}

void CheckServer::Stop() {
  std::lock_guard lock(m_impl->lifecycle);
  if (!m_impl->running.load()) return;
  const std::uint64_t one = 1;
  // One write stops every loop: none of them reads the eventfd, so it stays readable for all.
  ssize_t written = ::write(m_impl->state.stopFd, &one, sizeof one);
  (void)written;
  // Joining comes first because running loops still use their own objects and both shared
  // descriptors.
  for (auto& thread : m_impl->threads) thread.join();
  m_impl->threads.clear();
  m_impl->loops.clear();
  m_impl->CloseFds();
  m_impl->running = false;
}

CheckServer::Stats CheckServer::GetStats() const {
  const ServerState& state = m_impl->state;
  Stats stats;
  stats.queries = state.queries.load(std::memory_order_relaxed);
  // Slots are the answer code minus 210, so 212 lands in slot 2. Each counter is loaded on its
  // own, so under load the slots may not add up to queries.
  stats.free = state.byCode[0].load(std::memory_order_relaxed);
  stats.registered = state.byCode[1].load(std::memory_order_relaxed);
  stats.busy = state.byCode[2].load(std::memory_order_relaxed);
  stats.invalid = state.byCode[3].load(std::memory_order_relaxed);
  stats.unsettled = state.byCode[4].load(std::memory_order_relaxed);
  stats.asking = state.asking.load(std::memory_order_relaxed);
  stats.waiting = state.waiting.load(std::memory_order_relaxed);
  stats.peakWaiting = state.peakWaiting.load(std::memory_order_relaxed);
  stats.loopWakeups = state.wakeups.load(std::memory_order_relaxed);
  return stats;
}

}  // namespace kestrune
