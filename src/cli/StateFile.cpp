// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliMessages.h"

namespace kestrune {
namespace {

constexpr const char* kHeader = "kestrune-cli state";
constexpr std::size_t kMaxStateBytes = 4096;

std::string SystemReason(int error) {
  return std::strerror(error);
}

std::string CannotRead(const std::string& path, const std::string& reason) {
  return Text(CliMessage::CannotRead, path, reason);
}

std::string CannotWrite(const std::string& path, const std::string& reason) {
  return Text(CliMessage::CannotWrite, path, reason);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Fingerprint& Fingerprint::Add(const std::string& piece) {
  const std::uint64_t size = piece.size();
  Mix(&size, sizeof size);
  Mix(piece.data(), piece.size());
  return *this;
}

void Fingerprint::Mix(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    m_value ^= bytes[i];
    m_value *= 0x100000001b3ULL;
  }
}

StateFile::StateFile(std::string path, std::uint64_t fingerprint)
    : m_path(std::move(path)), m_fingerprint(fingerprint) {}

bool StateFile::Read(std::optional<std::int64_t>& resume, std::string* error) const {
  resume.reset();
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = CannotRead(m_path, SystemReason(errno));
    return false;
  }
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = CannotRead(m_path, Text(CliMessage::NotRegularFile));
    return false;
  }
  char buf[1024];
  while (ok && text.size() <= kMaxStateBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = CannotRead(m_path, SystemReason(errno));
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);

  // Exactly the three lines Write writes: anything else is refused with the
  // line that is not as written, as --resume refuses a figure it cannot read.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const auto refuse = [&](std::size_t line) {
    *error =
        CannotRead(m_path, Text(CliMessage::NotStateFile) + Text(CliMessage::StateFileLine, line));
    return false;
  };
  if (!ok || lines.empty() || lines[0] != kHeader) return refuse(1);
  if (lines.size() < 2 || !lines[1].starts_with("search ") || lines[1].size() != 7 + 16 ||
      lines[1].find_first_not_of("0123456789abcdef", 7) != std::string::npos) {
    return refuse(2);
  }
  const std::string fingerprint = lines[1].substr(7);
  std::int64_t count = -1;
  if (lines.size() < 3 || !lines[2].starts_with("resume ")) return refuse(3);
  const char* first = lines[2].data() + 7;
  const char* last = lines[2].data() + lines[2].size();
  const auto [at, parsed] = std::from_chars(first, last, count);
  if (first == last || *first < '0' || *first > '9' || parsed != std::errc() || at != last) {
    return refuse(3);
  }
  for (std::size_t extra = 3; extra < lines.size(); ++extra) {
    if (!lines[extra].empty()) return refuse(extra + 1);
  }
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016" PRIx64, m_fingerprint);
  if (fingerprint != expected) {
    *error = Text(CliMessage::StateOfAnotherSearch, m_path);
    return false;
  }
  resume = count;
  return true;
}

std::string StateFile::TemporaryPath() const {
  return m_path + ".tmp" + std::to_string(::getpid());
}

bool StateFile::CheckWritable(std::string* error) const {
  const std::string temporary = TemporaryPath();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = CannotWrite(m_path, SystemReason(errno));
    return false;
  }
  ::close(fd);
  ::unlink(temporary.c_str());
  return true;
}

bool StateFile::Write(std::int64_t resume, std::string* error) {
  std::lock_guard lock(m_lock);
  char text[128];
  std::snprintf(text, sizeof text, "%s\nsearch %016" PRIx64 "\nresume %lld\n", kHeader,
                m_fingerprint, static_cast<long long>(resume));
  const std::string temporary = TemporaryPath();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = CannotWrite(m_path, SystemReason(errno));
    return false;
  }
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  const int writeError = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temporary.c_str(), m_path.c_str()) == 0) return true;
  const int reason = ok ? errno : writeError;
  ::unlink(temporary.c_str());
  *error = CannotWrite(m_path, SystemReason(reason));
  return false;
}

bool StateFile::Remove(std::string* error) {
  std::lock_guard lock(m_lock);
  if (::unlink(m_path.c_str()) == 0 || errno == ENOENT) return true;
  *error = Text(CliMessage::CannotRemove, m_path, SystemReason(errno));
  return false;
}

}  // namespace kestrune
