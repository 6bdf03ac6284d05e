// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/ReplyFraming.h"

#include <algorithm>

namespace kestrune {

namespace {

constexpr std::string_view kLengthHeader = "Content-Length: ";
constexpr std::string_view kChunkedHeader = "Transfer-Encoding: chunked";

// Leading decimal digits; none reads 0. Saturates.
std::size_t ReadDecimal(std::string_view text) {
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    std::size_t digit = static_cast<std::size_t>(c - '0');
    if (value > (kNoSize - digit) / 10) return kNoSize;
    value = value * 10 + digit;
  }
  return value;
}

// Leading hexadecimal digits, so "a;ext" reads 10; none reads 0. Saturates.
std::size_t ReadHex(std::string_view text) {
  std::size_t value = 0;
  for (char c : text) {
    std::size_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::size_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::size_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::size_t>(c - 'A' + 10);
    } else {
      break;
    }
    if (value > (kNoSize >> 4)) return kNoSize;
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

std::size_t SaturatingAdd(std::size_t a, std::size_t b) {
  return a > kNoSize - b ? kNoSize : a + b;
}

std::optional<std::size_t> FramedLength(std::string_view headerBlock) {
  const std::size_t at = headerBlock.find(kLengthHeader);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view lengthText = headerBlock.substr(at + kLengthHeader.size());
  return ReadDecimal(lengthText.substr(0, lengthText.find("\r\n")));
}

bool ChunkedFraming(std::string_view headerBlock) {
  return headerBlock.find(kChunkedHeader) != std::string_view::npos;
}

void DecodeChunked(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  while (true) {
    std::size_t lineEnd = raw.find("\r\n");
    if (lineEnd == std::string_view::npos) return;
    std::size_t size = ReadHex(raw.substr(0, lineEnd));
    if (size == 0) return;
    std::string_view data = raw.substr(lineEnd + 2);
    out.append(data.substr(0, std::min(size, data.size())));
    std::size_t drop = SaturatingAdd(SaturatingAdd(lineEnd + 2, size), 2);
    if (drop >= raw.size()) return;
    raw.remove_prefix(drop);
  }
}

bool ChunkedComplete(std::string_view raw, std::size_t& nextLine) {
  while (nextLine < raw.size()) {
    const std::size_t lineEnd = raw.find("\r\n", nextLine);
    if (lineEnd == std::string_view::npos) return false;
    const std::size_t size = ReadHex(raw.substr(nextLine, lineEnd - nextLine));
    if (size == 0) {
      const std::string_view trailers = raw.substr(lineEnd + 2);
      return trailers.starts_with("\r\n") ||
             trailers.find(kHeaderBlockEnd) != std::string_view::npos;
    }
    nextLine = SaturatingAdd(SaturatingAdd(lineEnd + 2, size), 2);
  }
  return false;
}

}  // namespace kestrune
