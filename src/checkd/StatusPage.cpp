#include <cstdio>
#include <ctime>

#include "checkd/CheckdInternal.h"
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

std::string ZoneLine(const StatusNumbers& numbers) {
  if (numbers.zones.empty()) return "无";
  std::string line;
  for (const ZoneFigures& zone : numbers.zones) {
    if (!line.empty()) line += "，";
    line += "." + HtmlEscape(zone.origin) + " " + Grouped(zone.names) + " 个（" +
            IsoDate(zone.modified).substr(0, 10) + "）";
  }
  return line;
}

// The page fits the window's web panel (about 540 x 150 CSS pixels) without
// scrolling, and asks /status.json for new figures every second.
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
    if (!list.length) return '无';
    return list.map(function (z) {
      return '.' + z.origin + ' ' + grouped(z.names) + ' 个（' + z.modified.substring(0, 10) + '）';
    }).join('，');
  }
  var canary = {passed: '通过', failed: '失败', checking: '检查中', unchecked: '未检查', off: '关'};
  function remote(hosts) {
    if (!hosts.length) return '无';
    return hosts.map(function (h) {
      return h.host + ' ' + h.rate + ' 队列' + h.queue + ' 2xx:' + h['2xx'] + ' 404:' + h['404'] +
        ' 429:' + h['429'] + ' 5xx:' + h['5xx'] +
        (h.backOffSeconds > 0 ? ' 暂停' + h.backOffSeconds + '秒' : '') +
        ' 检查' + (canary[h.canary] || h.canary);
    }).join('；');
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
        set('state', '运行中');
        document.getElementById('dot').className = 'dot ok';
      })
      .catch(function () {
        set('state', '无法连接');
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
  json += "],\"remote\":" + (numbers.remoteJson.empty() ? std::string("null") : numbers.remoteJson);
  json += "}\n";
  return json;
}

std::string StatusPage(const StatusNumbers& numbers) {
  std::string page;
  page.reserve(6144);
  page +=
      "<!DOCTYPE html>\n"
      "<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>Kestrune 检查服务</title>\n"
      "<style>"
      "html,body{margin:0;padding:0;overflow:hidden}"
      "body{font:12px/1.35 \"Noto Sans CJK SC\",\"Microsoft YaHei\",sans-serif;color:#1f2933;"
      "background:#f5f7fa;padding:6px 8px;box-sizing:border-box;max-width:540px}"
      ".top{display:flex;align-items:baseline;gap:8px;margin-bottom:5px}"
      "h1{font-size:13px;margin:0}"
      ".sub{color:#627d98}"
      ".dot{display:inline-block;width:7px;height:7px;border-radius:4px;margin-right:4px}"
      ".ok{background:#3ebd93}.down{background:#e12d39}"
      ".grid{display:grid;grid-template-columns:repeat(4,1fr);gap:4px}"
      ".cell{background:#fff;border:1px solid #d9e2ec;border-radius:4px;padding:2px 6px}"
      ".cell b{display:block;font-size:15px;font-variant-numeric:tabular-nums}"
      ".cell span{color:#486581;font-size:11px}"
      ".foot{margin-top:5px;color:#486581;white-space:nowrap;overflow:hidden;"
      "text-overflow:ellipsis}"
      "</style></head>\n<body>\n"
      "<div class=\"top\"><h1>Kestrune 检查服务</h1>"
      "<span class=\"sub\"><span id=\"dot\" class=\"dot ok\"></span><span id=\"state\">运行中"
      "</span> · 运行时间 <span id=\"uptime\">";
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
  cell("queries", "已回答的查询", numbers.queries);
  cell("free", "未注册 210", numbers.byCode[0]);
  cell("registered", "已注册 211", numbers.byCode[1]);
  cell("busy", "稍后再试 212", numbers.byCode[2]);
  cell("invalid", "无效域名 213", numbers.byCode[3]);
  cell("unsettled", "无法确定 214", numbers.byCode[4]);
  cell("names", "注册表中的域名", numbers.registryNames);
  const RemoteSummary remote =
      numbers.remoteJson.empty() ? RemoteSummary{} : SummariseRemoteStatus(numbers.remoteJson);
  if (remote.cacheHits) cell("cachehits", "缓存命中", *remote.cacheHits);
  // ZoneLine is already HTML (escaped names); so is the tooltip built from it.
  std::string tooltip = "区域文件：" + ZoneLine(numbers);
  if (!numbers.remoteJson.empty()) tooltip += " · 远程：" + HtmlEscape(remote.hosts);
  page += "</div>\n<div class=\"foot\" id=\"foot\" title=\"" + tooltip +
          "\">区域文件：<span id=\"zones\">";
  page += ZoneLine(numbers);
  page += "</span>";
  // The remote hosts share the last line (the page must not scroll); the
  // whole line is in its tooltip when it is cut short.
  if (!numbers.remoteJson.empty()) {
    page += " · 远程：<span id=\"remote\">";
    page += HtmlEscape(remote.hosts);
    page += "</span>";
  }
  page += "</div>\n";
  page += kScript;
  page += "</body></html>\n";
  return page;
}

}  // namespace kestrune
