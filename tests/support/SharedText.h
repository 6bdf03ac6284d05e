// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A stream buffer that keeps what is written to it, safe to write from a
// search's threads while the test reads the text so far.

#include <mutex>
#include <streambuf>
#include <string>

namespace kestrune::test {

class SharedText : public std::streambuf {
 public:
  std::string Text() const {
    std::lock_guard lock(m_lock);
    return m_text;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard lock(m_lock);
      m_text.push_back(static_cast<char>(c));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(m_lock);
    m_text.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex m_lock;
  std::string m_text;
};

}  // namespace kestrune::test
