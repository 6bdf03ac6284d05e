#include <cstdio>

#include "checkd/CheckdInternal.h"
#include "checkd/Registry.h"

namespace kestrune {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasControlBytes(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

HttpAnswer PlainAnswer(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::move(body);
  return answer;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    default:
      return "Error";
  }
}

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

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

HttpAnswer BadRequestAnswer() {
  return PlainAnswer(400, "bad request\n");
}

HttpAnswer AnswerRequest(std::string_view header, const Registry& registry,
                         const std::function<StatusNumbers()>& numbers) {
  const std::size_t lineEnd = header.find("\r\n");
  const std::string_view requestLine = header.substr(0, lineEnd);
  // The header lines are not used, but each must at least look like one.
  for (std::size_t pos = lineEnd; pos != std::string_view::npos;) {
    const std::size_t start = pos + 2;
    const std::size_t next = header.find("\r\n", start);
    const std::string_view field = header.substr(
        start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return BadRequestAnswer();
    pos = next;
  }
  if (HasControlBytes(requestLine)) return BadRequestAnswer();
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos ||
      requestLine.find(' ', secondSpace + 1) != std::string_view::npos) {
    return BadRequestAnswer();
  }
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(secondSpace + 1);
  if (method != "GET" || target.empty() || target.front() != '/' || version.size() != 8 ||
      version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') {
    return BadRequestAnswer();
  }
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  if (path == "/ad/reg.php") {
    HttpAnswer answer;
    answer.contentType = "text/html; charset=utf-8";
    answer.body = StatusPage(numbers());
    return answer;
  }
  if (path != "/cgi-bin/check.cgi") return PlainAnswer(404, "not found\n");

  std::string name;
  bool found = false;
  for (std::size_t start = 0; start <= query.size() && !found;) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(start, amp - start);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == "area_domain") {
      found = true;
      if (equals != std::string_view::npos) name = PercentDecode(pair.substr(equals + 1));
    }
    start = amp + 1;
  }
  if (name.empty()) return PlainAnswer(400, "missing area_domain\n");

  HttpAnswer answer;
  answer.check = true;
  answer.registered = registry.Contains(name);
  answer.contentType = "text/plain";  // the name is echoed in whatever code page it came
  answer.body = answer.registered ? "<original>211 : " + name + " is registered</original>"
                                  : "<original>210 : " + name + " is available</original>";
  return answer;
}

std::string StatusPage(const StatusNumbers& numbers) {
  std::string page;
  page.reserve(2048);
  page +=
      "<!DOCTYPE html>\n"
      "<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>Kestrune 检查服务</title>\n"
      "<style>"
      "body{font-family:\"Noto Sans CJK SC\",\"Microsoft YaHei\",sans-serif;margin:24px;"
      "color:#1f2933;background:#f5f7fa}"
      ".card{max-width:420px;background:#fff;border:1px solid #d9e2ec;border-radius:8px;"
      "padding:16px 20px;box-shadow:0 1px 3px rgba(0,0,0,.06)}"
      "h1{font-size:18px;margin:0 0 4px}"
      ".sub{color:#627d98;font-size:13px;margin:0 0 12px}"
      ".ok{display:inline-block;width:8px;height:8px;border-radius:4px;background:#3ebd93;"
      "margin-right:6px}"
      "table{border-collapse:collapse;width:100%;font-size:14px}"
      "th{text-align:left;font-weight:normal;color:#486581;padding:6px 0}"
      "td{text-align:right;font-variant-numeric:tabular-nums;padding:6px 0}"
      "tr+tr{border-top:1px solid #eef2f6}"
      "</style></head>\n<body><div class=\"card\">\n"
      "<h1>Kestrune 检查服务</h1>\n"
      "<p class=\"sub\"><span class=\"ok\"></span>kestrune-checkd 运行中</p>\n<table>\n";
  auto row = [&page](const char* id, const char* label, const std::string& value) {
    page += "<tr><th>";
    page += label;
    page += "</th><td id=\"";
    page += id;
    page += "\">";
    page += value;
    page += "</td></tr>\n";
  };
  row("names", "注册表中的域名", Grouped(numbers.registryNames));
  row("queries", "已回答的查询", Grouped(numbers.queries));
  row("free", "未注册", Grouped(numbers.free));
  row("registered", "已注册", Grouped(numbers.registered));
  row("uptime", "运行时间", Duration(numbers.uptimeSeconds));
  page += "</table>\n</div></body></html>\n";
  return page;
}

std::string FormatReply(const HttpAnswer& answer, bool chunked) {
  std::string reply;
  reply.reserve(answer.body.size() + 160);
  reply += "HTTP/1.1 ";
  reply += std::to_string(answer.status);
  reply += ' ';
  reply += Reason(answer.status);
  reply += "\r\nServer: kestrune-checkd\r\nContent-Type: ";
  reply += answer.contentType;
  reply += "\r\nConnection: close\r\n";
  if (!chunked) {
    reply += "Content-Length: ";
    reply += std::to_string(answer.body.size());
    reply += "\r\n\r\n";
    reply += answer.body;
    return reply;
  }
  reply += "Transfer-Encoding: chunked\r\n\r\n";
  const std::size_t half = answer.body.size() / 2;
  auto chunk = [&reply](std::string_view data) {
    if (data.empty()) return;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    reply += size;
    reply += data;
    reply += "\r\n";
  };
  chunk(std::string_view(answer.body).substr(0, half));
  chunk(std::string_view(answer.body).substr(half));
  reply += "0\r\n\r\n";
  return reply;
}

}  // namespace kestrune
