// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/StatusPage.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "checkd/CheckdMessages.h"
#include "checkd/sources/RemoteSetup.h"

namespace kestrune {
namespace {

constexpr const char* kCodeNames[5] = {"210", "211", "212", "213", "214"};

// 1234567 -> "1,234,567"
std::string Grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string Duration(std::uint64_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

std::string IsoDate(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!::gmtime_r(&time, &parts)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string ZoneLine(const StatusNumbers& numbers, Language language) {
  if (numbers.zones.empty()) return Text(language, CheckdMessage::None);
  std::string line;
  for (const ZoneFigures& zone : numbers.zones) {
    if (!line.empty()) line += Text(language, CheckdMessage::ListSeparator);
    line += Text(language, CheckdMessage::ZoneFigures, HtmlEscape(zone.origin), Grouped(zone.names),
                 IsoDate(zone.modified).substr(0, 10));
  }
  return line;
}

// A DNS canary state that is not "passed", in language.
std::string DnsCanaryText(DnsCanaryState state, Language language) {
  switch (state) {
    case DnsCanaryState::kWildcard:
      return Text(language, CheckdMessage::DnsCanaryWildcard);
    case DnsCanaryState::kFailed:
      return Text(language, CheckdMessage::CanaryFailed);
    default:
      return Text(language, CheckdMessage::CanaryUnchecked);
  }
}

// The DNS's part of the last line, HTML: its figures, then the zones whose
// answers are not believed now.
std::string DnsLine(const DnsFigures& dns, Language language) {
  std::string line = Text(language, CheckdMessage::DnsFiguresLine, Grouped(dns.queriesSent),
                          Grouped(dns.delegated), Grouped(dns.notDelegated), Grouped(dns.failed));
  std::string zones;
  for (const DnsFigures::Zone& zone : dns.zones) {
    if (zone.canary == DnsCanaryState::kPassed) continue;
    if (!zones.empty()) zones += Text(language, CheckdMessage::ListSeparator);
    zones += HtmlEscape(zone.zone) + " " + DnsCanaryText(zone.canary, language);
  }
  if (!zones.empty()) line += Text(language, CheckdMessage::DnsZonesNotPassed, zones);
  return line;
}

std::string DnsJson(const DnsFigures& dns) {
  const auto number = [](std::uint64_t value) { return std::to_string(value); };
  std::string json =
      "{\"setupError\":" + JsonString(dns.setupError) + ",\"asked\":" + number(dns.asked) +
      ",\"merged\":" + number(dns.merged) + ",\"queriesSent\":" + number(dns.queriesSent) +
      ",\"delegated\":" + number(dns.delegated) + ",\"notDelegated\":" + number(dns.notDelegated) +
      ",\"failed\":" + number(dns.failed) + ",\"notBelieved\":" + number(dns.notBelieved) +
      ",\"timeouts\":" + number(dns.timeouts) + ",\"zones\":[";
  for (std::size_t i = 0; i < dns.zones.size(); ++i) {
    const DnsFigures::Zone& zone = dns.zones[i];
    json += std::string(i ? "," : "") + "{\"zone\":" + JsonString(zone.zone) +
            ",\"canary\":" + JsonString(DescribeCanary(zone.canary)) +
            ",\"addresses\":" + number(zone.addresses) + "}";
  }
  json += "],\"addresses\":[";
  for (std::size_t i = 0; i < dns.addresses.size(); ++i) {
    const DnsFigures::Address& address = dns.addresses[i];
    json += std::string(i ? "," : "") + "{\"address\":" + JsonString(address.address) +
            ",\"sent\":" + number(address.sent) + ",\"timeouts\":" + number(address.timeouts) +
            ",\"errors\":" + number(address.errors) + ",\"waiting\":" + number(address.waiting) +
            ",\"inFlight\":" + number(static_cast<std::uint64_t>(std::max(address.inFlight, 0))) +
            "}";
  }
  return json + "]}";
}

// The texts the script needs, as a script that defines T. The ones with
// placeholders go as they are; the script fills them in.
std::string ScriptTexts(Language language) {
  const auto entry = [language](CheckdMessage id) { return JsonString(EntryOf(id).In(language)); };
  std::string js = "<script>var T = {";
  const std::pair<const char*, CheckdMessage> texts[] = {
      {"running", CheckdMessage::Running},
      {"unreachable", CheckdMessage::Unreachable},
      {"none", CheckdMessage::None},
      {"listSeparator", CheckdMessage::ListSeparator},
      {"zone", CheckdMessage::ZoneFigures},
      {"hostSeparator", CheckdMessage::HostSeparator},
      {"queue", CheckdMessage::Queue},
      {"wait", CheckdMessage::Wait},
      {"paused", CheckdMessage::Paused},
      {"canary", CheckdMessage::Canary},
      {"notFound", CheckdMessage::NotFoundReplies},
      {"dns", CheckdMessage::DnsFiguresLine},
      {"dnsZones", CheckdMessage::DnsZonesNotPassed},
  };
  for (const auto& [key, id] : texts) js += std::string(key) + ": " + entry(id) + ", ";
  js += "canaryStates: {";
  const char* states[] = {"passed", "failed", "checking", "unchecked", "off"};
  for (int i = 0; i < 5; ++i) {
    js += std::string(i ? ", " : "") + states[i] + ": " +
          JsonString(CanaryStateText(states[i], language));
  }
  js += "}, dnsStates: {unknown: " + JsonString(DnsCanaryText(DnsCanaryState::kUnknown, language)) +
        ", wildcard: " + JsonString(DnsCanaryText(DnsCanaryState::kWildcard, language)) +
        ", failed: " + JsonString(DnsCanaryText(DnsCanaryState::kFailed, language));
  js += "}};</script>\n";
  return js;
}

// The page fits the window's web panel without scrolling (918 x 137 CSS
// pixels at every scale; the figures take one row there, two rows at 540 px),
// and asks /status.json for new figures every second.
constexpr const char* kScript = R"js(
<script>
(function () {
  function grouped(n) { return Number(n).toLocaleString('en-US'); }
  function duration(s) {
    var h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, r = s % 60;
    return h + ':' + (m < 10 ? '0' : '') + m + ':' + (r < 10 ? '0' : '') + r;
  }
  function set(id, text) { var e = document.getElementById(id); if (e) e.textContent = text; }
  // A text of T with its {placeholders} taken from values.
  function fill(text, values) {
    return text.replace(/\{(\w+)\}/g, function (m, name) { return name in values ? values[name] : m; });
  }
  function zones(list) {
    if (!list.length) return T.none;
    return list.map(function (z) {
      return fill(T.zone, {origin: z.origin, names: grouped(z.names),
                           date: z.modified.substring(0, 10)});
    }).join(T.listSeparator);
  }
  function remote(hosts) {
    if (!hosts.length) return T.none;
    return hosts.map(function (h) {
      return h.host + ' ' + h.rate + fill(T.queue, {queue: h.queue}) +
        (h.waitSeconds > 0 ? fill(T.wait, {seconds: h.waitSeconds}) : '') +
        ' 2xx:' + h['2xx'] + ' 404:' + h['404'] +
        ' 429:' + h['429'] + ' 5xx:' + h['5xx'] +
        (h.backOffSeconds > 0 ? fill(T.paused, {seconds: h.backOffSeconds}) : '') +
        fill(T.canary, {state: T.canaryStates[h.canary] || h.canary}) + replies(h.notFoundReplies);
    }).join(T.hostSeparator);
  }
  // What a host answers for a name it does not hold, per TLD: the reply a
  // "free" must look like.
  function replies(r) {
    var tlds = r ? Object.keys(r) : [];
    if (!tlds.length) return '';
    return T.notFound + tlds.map(function (tld) {
      if (r[tld] === null) return ' .' + tld + ' ' + T.canaryStates.failed;
      var v = r[tld].replace(/\s+/g, ' ').trim();
      return ' .' + tld + ' \u00ab' + (v.length > 48 ? v.substring(0, 47) + '\u2026' : v) + '\u00bb';
    }).join('');
  }
  function dns(d) {
    var line = fill(T.dns, {queries: grouped(d.queriesSent), delegated: grouped(d.delegated),
                            notDelegated: grouped(d.notDelegated), failed: grouped(d.failed)});
    var zones = d.zones.filter(function (z) { return z.canary !== 'passed'; }).map(function (z) {
      return z.zone + ' ' + (T.dnsStates[z.canary] || z.canary);
    });
    return zones.length ? line + fill(T.dnsZones, {zones: zones.join(T.listSeparator)}) : line;
  }
  function tick() {
    fetch('/status.json', {cache: 'no-store'}).then(function (r) { return r.json(); })
      .then(function (s) {
        set('names', grouped(s.registry.names));
        set('queries', grouped(s.queries.total));
        set('free', grouped(s.queries['210']));
        set('registered', grouped(s.queries['211']));
        set('busy', grouped(s.queries['212']));
        set('invalid', grouped(s.queries['213']));
        set('unsettled', grouped(s.queries['214']));
        set('uptime', duration(s.uptimeSeconds));
        set('zones', zones(s.zones));
        if (s.remote) {
          if (s.remote.cache) set('cachehits', grouped(s.remote.cache.hits));
          set('remote', remote(s.remote.hosts || []));
        }
        if (s.dns) set('dns', dns(s.dns));
        if (s.remote || s.dns) {
          document.getElementById('foot').title = document.getElementById('foot').textContent;
        }
        set('state', T.running);
        document.getElementById('dot').className = 'dot ok';
      })
      .catch(function () {
        set('state', T.unreachable);
        document.getElementById('dot').className = 'dot down';
      });
  }
  setInterval(tick, 1000);
})();
</script>
)js";

// The page's look: it fits the window's web panel (see kScript).
constexpr const char* kStyle =
    "<style>"
    "html,body{margin:0;padding:0;overflow:hidden}"
    "body{font:12px/1.35 \"Noto Sans CJK SC\",\"Microsoft YaHei\",sans-serif;color:#1f2933;"
    "background:#f5f7fa;padding:6px 8px;box-sizing:border-box}"
    ".top{display:flex;align-items:baseline;gap:8px;margin-bottom:5px;white-space:nowrap}"
    "h1{font-size:13px;margin:0;flex:none}"
    ".sub{color:#627d98;min-width:0;overflow:hidden;text-overflow:ellipsis}"
    ".demo{flex:none;font-weight:bold;color:#fff;background:#c2410c;border-radius:3px;"
    "padding:0 6px}"
    ".dot{display:inline-block;width:7px;height:7px;border-radius:4px;margin-right:4px}"
    ".ok{background:#3ebd93}.down{background:#e12d39}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(96px,1fr));gap:4px}"
    ".cell{background:#fff;border:1px solid #d9e2ec;border-radius:4px;padding:2px 6px}"
    ".cell b{display:block;font-size:15px;font-variant-numeric:tabular-nums}"
    ".cell span{display:block;color:#486581;font-size:11px;white-space:nowrap;overflow:hidden;"
    "text-overflow:ellipsis}"
    ".foot{margin-top:5px;color:#486581;white-space:nowrap;overflow:hidden;"
    "text-overflow:ellipsis}"
    "</style>";

// The figures, one cell each; the cache's hits only when there is a cache.
std::string Cells(const StatusNumbers& numbers, const RemoteSummary& remote, Language language) {
  std::string cells;
  auto cell = [&cells](const char* id, const std::string& label, std::uint64_t value) {
    cells += "<div class=\"cell\"><b id=\"";
    cells += id;
    cells += "\">";
    cells += Grouped(value);
    cells += "</b><span>";
    cells += label;
    cells += "</span></div>\n";
  };
  cell("queries", Text(language, CheckdMessage::Answered), numbers.queries);
  cell("free", Text(language, CheckdMessage::Free210), numbers.byCode[0]);
  cell("registered", Text(language, CheckdMessage::Registered211), numbers.byCode[1]);
  cell("busy", Text(language, CheckdMessage::Busy212), numbers.byCode[2]);
  cell("invalid", Text(language, CheckdMessage::Invalid213), numbers.byCode[3]);
  cell("unsettled", Text(language, CheckdMessage::Unsettled214), numbers.byCode[4]);
  cell("names", Text(language, CheckdMessage::RegistryNames), numbers.registryNames);
  if (remote.cacheHits)
    cell("cachehits", Text(language, CheckdMessage::CacheHits), *remote.cacheHits);
  return cells;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string StatusJson(const StatusNumbers& numbers) {
  std::string json = "{\"service\":\"kestrune-checkd\",\"mode\":" + JsonString(numbers.mode) +
                     ",\"uptimeSeconds\":" + std::to_string(numbers.uptimeSeconds);
  json += ",\"queries\":{\"total\":" + std::to_string(numbers.queries);
  for (int i = 0; i < 5; ++i) {
    json += ",\"" + std::string(kCodeNames[i]) + "\":" + std::to_string(numbers.byCode[i]);
  }
  json += "},\"asking\":" + std::to_string(numbers.asking);
  json += ",\"sources\":{";
  for (std::size_t i = 0; i < numbers.bySource.size(); ++i) {
    if (i > 0) json += ",";
    json +=
        JsonString(numbers.bySource[i].first) + ":" + std::to_string(numbers.bySource[i].second);
  }
  json += "},\"registry\":{\"names\":" + std::to_string(numbers.registryNames) + "}";
  json += ",\"reserved\":{\"entries\":" + std::to_string(numbers.reservedEntries) + "}";
  json += ",\"zoneReloads\":" + std::to_string(numbers.zoneReloads);
  json += std::string(",\"zonesLoading\":") + (numbers.zonesLoading ? "true" : "false");
  json += ",\"zones\":[";
  for (std::size_t i = 0; i < numbers.zones.size(); ++i) {
    const ZoneFigures& zone = numbers.zones[i];
    if (i > 0) json += ",";
    json += "{\"origin\":" + JsonString(zone.origin) + ",\"file\":" + JsonString(zone.path) +
            ",\"serial\":" + std::to_string(zone.serial) +
            ",\"modified\":" + JsonString(IsoDate(zone.modified)) +
            ",\"names\":" + std::to_string(zone.names) +
            ",\"indexBytes\":" + std::to_string(zone.indexBytes) +
            ",\"fromSavedIndex\":" + (zone.fromSavedIndex ? "true" : "false") + "}";
  }
  json += "],\"network\":" + (numbers.remote ? JsonString(numbers.remote->network) : "null");
  json += ",\"remote\":" + (numbers.remote ? RemoteFiguresJson(*numbers.remote) : "null");
  if (numbers.dns) json += ",\"dns\":" + DnsJson(*numbers.dns);
  json += "}\n";
  return json;
}

std::string StatusPage(const StatusNumbers& numbers, bool english) {
  const Language language = english ? Language::English : Language::Chinese;
  const std::string title = Text(language, CheckdMessage::PageTitle);
  std::string page;
  page.reserve(6144);
  page += "<!DOCTYPE html>\n<html lang=\"";
  page += english ? "en" : "zh-CN";
  page +=
      "\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>";
  page += title;
  page += "</title>\n";
  page += kStyle;
  page += "</head>\n<body>\n<div class=\"top\"><h1>";
  page += title;
  page += "</h1>";
  // In demo mode the first thing after the title says the answers are made
  // up; it never shrinks, the status beside it gives way on a narrow panel.
  if (numbers.mode == "demo") {
    page += "<strong class=\"demo\" id=\"demo\">";
    page += Text(language, CheckdMessage::DemoNotice);
    page += "</strong>";
  }
  page += "<span class=\"sub\"><span id=\"dot\" class=\"dot ok\"></span><span id=\"state\">";
  page += Text(language, CheckdMessage::Running);
  page += "</span> · ";
  page += Text(language, CheckdMessage::Uptime);
  page += " <span id=\"uptime\">";
  page += Duration(numbers.uptimeSeconds);
  page += "</span></span></div>\n<div class=\"grid\">\n";
  const RemoteSummary remote =
      numbers.remote ? SummariseRemoteStatus(*numbers.remote, language) : RemoteSummary{};
  page += Cells(numbers, remote, language);
  // ZoneLine is already HTML (escaped names); so is the tooltip built from it.
  const std::string zones = Text(language, CheckdMessage::ZoneFiles);
  const std::string remoteLabel = Text(language, CheckdMessage::Remote);
  std::string tooltip = zones + ZoneLine(numbers, language);
  if (numbers.remote) tooltip += remoteLabel + HtmlEscape(remote.hosts);
  const std::string dnsLine = numbers.dns ? DnsLine(*numbers.dns, language) : "";
  tooltip += dnsLine;
  page += "</div>\n<div class=\"foot\" id=\"foot\" title=\"" + tooltip + "\">" + zones +
          "<span id=\"zones\">";
  page += ZoneLine(numbers, language);
  page += "</span>";
  // The remote hosts share the last line (the page must not scroll); the
  // whole line is in its tooltip when it is cut short.
  if (numbers.remote) {
    page += remoteLabel;
    page += "<span id=\"remote\">";
    page += HtmlEscape(remote.hosts);
    page += "</span>";
  }
  if (numbers.dns) page += "<span id=\"dns\">" + dnsLine + "</span>";
  page += "</div>\n";
  page += ScriptTexts(language);
  page += kScript;
  page += "</body></html>\n";
  return page;
}

}  // namespace kestrune
