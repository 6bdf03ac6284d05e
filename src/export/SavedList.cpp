// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/SavedList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/CoreMessages.h"

namespace kestrune {
namespace {

// strerror_r comes in a GNU flavour (returns the text) and an XSI one (fills
// the buffer); these overloads take either.
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
  return text;
}
[[maybe_unused]] const char* ErrorText(int rc, const char* buffer) {
  return rc == 0 ? buffer : "unknown error";
}

std::string Failure(int error) {
  char buffer[256] = {};
  return Text(CoreMessage::SaveFailed, ErrorText(strerror_r(error, buffer, sizeof buffer), buffer));
}

}  // namespace

std::string FormatSavedList(const std::vector<ResultRow>& rows) {
  std::string text;
  for (const ResultRow& row : rows) {
    text += row.name;
    text += '.';
    text += row.domainType;
    text += "          ";
    text += std::to_string(row.Length());
    text += "\r\n";
  }
  return text;
}

std::string FormatSavedList(const ResultLists& lists, ListId list) {
  std::vector<ResultRow> rows;
  lists.Read(list, 0, lists.Count(list), rows);
  return FormatSavedList(rows);
}

std::string FormatSaveDate(const std::tm& localTime) {
  return std::to_string(localTime.tm_year + 1900) + "年" + std::to_string(localTime.tm_mon + 1) +
         "月" + std::to_string(localTime.tm_mday) + "日 周" + std::to_string(localTime.tm_wday);
}

std::string SaveNameStem(ListId list) {
  return list == ListId::Unregistered ? "未注册域名列表 (" : "已注册域名列表 (";
}

std::string DefaultSaveFileName(ListId list, const std::tm& localTime) {
  return SaveNameStem(list) + FormatSaveDate(localTime) + ") 查询结果.txt";
}

SaveOutcome WriteNewFile(const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return {false, error == EEXIST ? Text(CoreMessage::SaveFileExists) : Failure(error)};
  }

  int error = 0;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // A failed close can be the first report of a failed write (NFS, quotas).
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return {false, Failure(error)};
  }
  return {true, {}};
}

}  // namespace kestrune
