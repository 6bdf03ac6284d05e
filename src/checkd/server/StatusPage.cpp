#include "checkd/server/StatusPage.h"

#include <cstdio>
#include <ctime>

#include "checkd/sources/RemoteSetup.h"

namespace kestrune {
namespace {

constexpr const char* kCodeNames[5] = {"210", "211", "212", "213", "214"};

// The page's words in one language. The script gets the ones it needs as
// the object T.
struct PageTexts {
  const char* lang;
  const char* title;
  const char* running;
  const char* unreachable;
  const char* uptime;
  const char* cells[8];  // queries, 210 … 214, registry names, cache hits
  const char* zones;
  const char* remote;
  const char* none;
  const char* listSeparator;
  const char* zoneNames;  // between the count and the date
  const char* zoneEnd;
  const char* hostSeparator;
  const char* queue;
  const char* waitBefore;  // the time the queue takes to drain, around the seconds
  const char* waitAfter;
  const char* pausedBefore;
  const char* pausedAfter;
  const char* canary;
  const char* canaryStates[5];  // passed, failed, checking, unchecked, off
  const char* notFound;         // before the host's "not found" reply per TLD
  const char* demoNotice;       // in demo mode, beside the title
};

constexpr PageTexts kChinese = {
    "zh-CN",
    "Kestrune 检查服务",
    "运行中",
    "无法连接",
    "运行时间",
    {"已回答的查询", "未注册 210", "已注册 211", "稍后再试 212", "无效域名 213", "无法确定 214",
     "注册表中的域名", "缓存命中"},
    "区域文件：",
    " · 远程：",
    "无",
    "，",
    " 个（",
    "）",
    "；",
    " 队列",
    "（约",
    "秒）",
    " 暂停",
    "秒",
    " 检查",
    {"通过", "失败", "检查中", "未检查", "关"},
    " 不存在时答复",
    "演示数据：这些答复不是真实的注册情况",
};

constexpr PageTexts kEnglish = {
    "en",
    "Kestrune check service",
    "running",
    "unreachable",
    "uptime",
    {"Answered", "Free 210", "Registered 211", "Busy 212", "Invalid 213", "Unsettled 214",
     "Registry names", "Cache hits"},
    "Zone files: ",
    " · Remote: ",
    "none",
    ", ",
    " names (",
    ")",
    "; ",
    " queue ",
    " (~",
    " s)",
    " paused ",
    " s",
    " canary ",
    {"passed", "failed", "checking", "unchecked", "off"},
    " not-found reply",
    "Demo data: these answers are not real registrations",
};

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

std::string ZoneLine(const StatusNumbers& numbers, const PageTexts& t) {
  if (numbers.zones.empty()) return t.none;
  std::string line;
  for (const ZoneFigures& zone : numbers.zones) {
    if (!line.empty()) line += t.listSeparator;
    line += "." + HtmlEscape(zone.origin) + " " + Grouped(zone.names) + t.zoneNames +
            IsoDate(zone.modified).substr(0, 10) + t.zoneEnd;
  }
  return line;
}

// The texts the script needs, as a script that defines T.
std::string ScriptTexts(const PageTexts& t) {
  std::string js =
      "<script>var T = {running: " + JsonString(t.running) +
      ", unreachable: " + JsonString(t.unreachable) + ", none: " + JsonString(t.none) +
      ", listSeparator: " + JsonString(t.listSeparator) +
      ", zoneNames: " + JsonString(t.zoneNames) + ", zoneEnd: " + JsonString(t.zoneEnd) +
      ", hostSeparator: " + JsonString(t.hostSeparator) + ", queue: " + JsonString(t.queue) +
      ", waitBefore: " + JsonString(t.waitBefore) + ", waitAfter: " + JsonString(t.waitAfter) +
      ", pausedBefore: " + JsonString(t.pausedBefore) +
      ", pausedAfter: " + JsonString(t.pausedAfter) + ", canary: " + JsonString(t.canary) +
      ", notFound: " + JsonString(t.notFound) + ", canaryStates: {";
  const char* states[] = {"passed", "failed", "checking", "unchecked", "off"};
  for (int i = 0; i < 5; ++i) {
    js += std::string(i ? ", " : "") + states[i] + ": " + JsonString(t.canaryStates[i]);
  }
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
  function zones(list) {
    if (!list.length) return T.none;
    return list.map(function (z) {
      return '.' + z.origin + ' ' + grouped(z.names) + T.zoneNames + z.modified.substring(0, 10) +
        T.zoneEnd;
    }).join(T.listSeparator);
  }
  function remote(hosts) {
    if (!hosts.length) return T.none;
    return hosts.map(function (h) {
      return h.host + ' ' + h.rate + T.queue + h.queue +
        (h.waitSeconds > 0 ? T.waitBefore + h.waitSeconds + T.waitAfter : '') +
        ' 2xx:' + h['2xx'] + ' 404:' + h['404'] +
        ' 429:' + h['429'] + ' 5xx:' + h['5xx'] +
        (h.backOffSeconds > 0 ? T.pausedBefore + h.backOffSeconds + T.pausedAfter : '') +
        T.canary + (T.canaryStates[h.canary] || h.canary) + replies(h.notFoundReplies);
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
  json += "],\"remote\":" + (numbers.remote ? RemoteFiguresJson(*numbers.remote) : "null");
  json += "}\n";
  return json;
}

std::string StatusPage(const StatusNumbers& numbers, bool english) {
  const PageTexts& t = english ? kEnglish : kChinese;
  std::string page;
  page.reserve(6144);
  page +=
      "<!DOCTYPE html>\n"
      "<html lang=\"";
  page += t.lang;
  page +=
      "\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>";
  page += t.title;
  page +=
      "</title>\n"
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
      "</style></head>\n<body>\n"
      "<div class=\"top\"><h1>";
  page += t.title;
  page += "</h1>";
  // In demo mode the first thing after the title says the answers are made
  // up; it never shrinks, the status beside it gives way on a narrow panel.
  if (numbers.mode == "demo") {
    page += "<strong class=\"demo\" id=\"demo\">";
    page += t.demoNotice;
    page += "</strong>";
  }
  page += "<span class=\"sub\"><span id=\"dot\" class=\"dot ok\"></span><span id=\"state\">";
  page += t.running;
  page += "</span> · ";
  page += t.uptime;
  page += " <span id=\"uptime\">";
  page += Duration(numbers.uptimeSeconds);
  page += "</span></span></div>\n<div class=\"grid\">\n";
  auto cell = [&page](const char* id, const char* label, std::uint64_t value) {
    page += "<div class=\"cell\"><b id=\"";
    page += id;
    page += "\">";
    page += Grouped(value);
    page += "</b><span>";
    page += label;
    page += "</span></div>\n";
  };
  cell("queries", t.cells[0], numbers.queries);
  cell("free", t.cells[1], numbers.byCode[0]);
  cell("registered", t.cells[2], numbers.byCode[1]);
  cell("busy", t.cells[3], numbers.byCode[2]);
  cell("invalid", t.cells[4], numbers.byCode[3]);
  cell("unsettled", t.cells[5], numbers.byCode[4]);
  cell("names", t.cells[6], numbers.registryNames);
  const RemoteSummary remote =
      numbers.remote ? SummariseRemoteStatus(*numbers.remote) : RemoteSummary{};
  if (remote.cacheHits) cell("cachehits", t.cells[7], *remote.cacheHits);
  // ZoneLine is already HTML (escaped names); so is the tooltip built from it.
  std::string tooltip = t.zones + ZoneLine(numbers, t);
  if (numbers.remote) tooltip += t.remote + HtmlEscape(remote.hosts);
  page += "</div>\n<div class=\"foot\" id=\"foot\" title=\"" + tooltip + "\">" + t.zones +
          "<span id=\"zones\">";
  page += ZoneLine(numbers, t);
  page += "</span>";
  // The remote hosts share the last line (the page must not scroll); the
  // whole line is in its tooltip when it is cut short.
  if (numbers.remote) {
    page += t.remote;
    page += "<span id=\"remote\">";
    page += HtmlEscape(remote.hosts);
    page += "</span>";
  }
  page += "</div>\n";
  page += ScriptTexts(t);
  page += kScript;
  page += "</body></html>\n";
  return page;
}

}  // namespace kestrune
