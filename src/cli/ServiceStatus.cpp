// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServiceStatus.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "check/HttpExchange.h"

namespace kestrune {
namespace {

using std::chrono::milliseconds;

// The status is a nicety of the progress line: an ask that takes longer than
// this is dropped rather than waited for, and it never holds up the end of a
// search for long.
constexpr milliseconds kStatusConnectTimeout{1000};
constexpr milliseconds kStatusExchangeTimeout{2000};
// A service with hundreds of remote hosts and their reply shapes writes a
// status of a few hundred KiB; anything far beyond is not a status.
constexpr std::size_t kMaxStatusBytes = std::size_t{4} << 20;

std::int64_t WholeNumber(const nlohmann::json& value) {
  if (!value.is_number()) return 0;
  const double number = value.get<double>();
  if (!(number > 0)) return 0;
  return number >= 9e15 ? static_cast<std::int64_t>(9e15) : static_cast<std::int64_t>(number);
}

}  // namespace

namespace {

// The objects of remote.hosts[] with a host name, or nothing.
std::vector<const nlohmann::json*> HostEntries(const nlohmann::json& status) {
  std::vector<const nlohmann::json*> entries;
  if (!status.is_object()) return entries;
  const auto remote = status.find("remote");
  if (remote == status.end() || !remote->is_object()) return entries;
  const auto hosts = remote->find("hosts");
  if (hosts == remote->end() || !hosts->is_array()) return entries;
  for (const nlohmann::json& entry : *hosts) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("host");
    if (name == entry.end() || !name->is_string()) continue;
    entries.push_back(&entry);
  }
  return entries;
}

std::int64_t Figure(const nlohmann::json& entry, const char* key) {
  return WholeNumber(entry.value(key, nlohmann::json()));
}

// An ask for the status: short time-outs, the whole body.
ExchangeOptions StatusOptions(const CheckServiceConfig& service) {
  ExchangeOptions options = service.exchange;
  options.connectTimeout = std::min(options.connectTimeout, kStatusConnectTimeout);
  options.exchangeTimeout = std::min(options.exchangeTimeout, kStatusExchangeTimeout);
  options.maxReplyBytes = kMaxStatusBytes;
  options.bodyDecided = nullptr;
  return options;
}

std::string StatusRequest(const CheckServiceConfig& service) {
  return "GET /status.json HTTP/1.1\r\nHost: " + service.host + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

HostStarts HostStartsOf(std::string_view statusJson) {
  HostStarts starts;
  const nlohmann::json status = nlohmann::json::parse(statusJson, nullptr, false);
  for (const nlohmann::json* entry : HostEntries(status)) {
    starts[(*entry)["host"].get<std::string>()] = {Figure(*entry, "queries"),
                                                   Figure(*entry, "queue")};
  }
  return starts;
}

std::optional<SlowestHost> SlowestHostOf(std::string_view statusJson, const HostStarts* since) {
  const nlohmann::json status = nlohmann::json::parse(statusJson, nullptr, false);
  std::optional<SlowestHost> slowest;
  for (const nlohmann::json* entry : HostEntries(status)) {
    SlowestHost host{(*entry)["host"].get<std::string>(), Figure(*entry, "queue"),
                     Figure(*entry, "waitSeconds")};
    if (host.queue == 0 && host.waitSeconds == 0) continue;
    if (since) {
      const auto start = since->find(host.host);
      const HostStart then = start == since->end() ? HostStart{} : start->second;
      if (Figure(*entry, "queries") <= then.queries && host.queue <= then.queue) continue;
    }
    if (!slowest || host.waitSeconds > slowest->waitSeconds ||
        (host.waitSeconds == slowest->waitSeconds && host.queue > slowest->queue)) {
      slowest = std::move(host);
    }
  }
  return slowest;
}

std::string ServiceModeOf(std::string_view statusJson) {
  const nlohmann::json status = nlohmann::json::parse(statusJson, nullptr, false);
  if (!status.is_object()) return {};
  const auto mode = status.find("mode");
  if (mode == status.end() || !mode->is_string()) return {};
  return mode->get<std::string>();
}

std::optional<std::string> AskServiceStatus(const CheckServiceConfig& service) {
  const ExchangeOptions options = StatusOptions(service);
  std::string headers, body;
  try {
    if (HttpExchange(service.host, StatusRequest(service), "http", headers, body, options) ==
        ExchangeOk) {
      return body;
    }
  } catch (...) {
    // Nothing said: as a service that does not answer.
  }
  return std::nullopt;
}

ServiceStatusWatch::ServiceStatusWatch(CheckServiceConfig service, milliseconds interval,
                                       const std::optional<std::string>& first)
    : m_service(std::move(service)),
      m_interval(interval),
      m_start(first ? std::optional<HostStarts>(HostStartsOf(*first)) : std::nullopt),
      m_thread([this] { Loop(); }) {}

ServiceStatusWatch::~ServiceStatusWatch() {
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

std::optional<SlowestHost> ServiceStatusWatch::Latest() const {
  std::lock_guard lock(m_lock);
  return m_latest;
}

void ServiceStatusWatch::Loop() {
  const ExchangeOptions options = StatusOptions(m_service);
  const std::string request = StatusRequest(m_service);
  std::unique_lock lock(m_lock);
  while (!m_stopping) {
    lock.unlock();
    std::string headers, body;
    std::optional<SlowestHost> slowest;
    const bool answered =
        HttpExchange(m_service.host, request, "http", headers, body, options) == ExchangeOk;
    lock.lock();
    if (answered && !m_start) {
      m_start = HostStartsOf(body);
    } else if (answered) {
      slowest = SlowestHostOf(body, &*m_start);
    }
    // A failed ask says nothing about the queues: what the last answer said
    // goes away with it rather than standing as if it were still true.
    m_latest = std::move(slowest);
    m_wake.wait_for(lock, m_interval, [this] { return m_stopping; });
  }
}

}  // namespace kestrune
