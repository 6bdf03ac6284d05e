// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>

#include "cli/CliMessages.h"

namespace kestrune {

std::string EditorText(const std::string& file) {
  std::string text;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = file.size();
    std::size_t lineEnd = end;
    if (lineEnd > start && file[lineEnd - 1] == '\r') --lineEnd;
    if (!text.empty() || start > 0) text += "\r\n";
    text.append(file, start, lineEnd - start);
    start = end + 1;
  }
  return text;
}

std::vector<std::string> ListLines(const std::string& file, std::int64_t* skipped) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < file.size();) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::size_t lineEnd = end;
    if (lineEnd > start && file[lineEnd - 1] == '\r') --lineEnd;
    const std::string line = file.substr(start, lineEnd - start);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
      ++*skipped;
    } else {
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

bool ReadInput(const std::string& path, std::istream& in, std::string& text, std::string& error) {
  text.clear();
  const std::string tooLarge = Text(CliMessage::LargerThan, kMaxInputBytes >> 20);
  if (path == "-") {
    const std::string standardInput = Text(CliMessage::StandardInput);
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      text.append(buf, static_cast<std::size_t>(in.gcount()));
      if (text.size() > kMaxInputBytes) {
        error = Text(CliMessage::CannotRead, standardInput, tooLarge);
        return false;
      }
    }
    if (in.bad()) {
      error = Text(CliMessage::CannotReadPath, standardInput);
      return false;
    }
    return true;
  }
  const auto cannotRead = [&path](const std::string& reason) {
    return Text(CliMessage::CannotRead, path, reason);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = cannotRead(std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    error = cannotRead(std::strerror(EISDIR));
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = cannotRead(std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxInputBytes) {
      error = cannotRead(tooLarge);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace kestrune
