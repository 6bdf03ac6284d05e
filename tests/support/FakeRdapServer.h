// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A scripted RDAP server for the remote source's tests, over plain HTTP or
// over TLS with a certificate authority made when the test runs. It listens
// on 127.0.0.1 only. Each request is answered by the test's script, which
// may also misbehave on purpose: trickle the reply, cut it short, reset.
//
// Connections are kept alive (several requests each), one thread per
// connection; every wait is bounded and Stop() (or the destructor) wakes and
// joins them all.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::test {

// A certificate authority and a server certificate for 127.0.0.1 signed by
// it, made with OpenSSL when constructed. CaFile() is the authority's PEM
// file (in a temporary folder removed with the object), to be trusted by the
// client under test.
class TestCertificateAuthority {
 public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& CaFile() const { return m_caFile; }
  // The server's PEM files.
  const std::string& CertFile() const { return m_certFile; }
  const std::string& KeyFile() const { return m_keyFile; }

 private:
  std::string m_folder;
  std::string m_caFile;
  std::string m_certFile;
  std::string m_keyFile;
};

struct FakeRequest {
  std::string method;
  std::string target;  // "/domain/abc.com"
  std::string head;    // the whole request head
  std::chrono::steady_clock::time_point at;
  int connection = 0;  // accept order

  // The name asked for: what follows "/domain/" in the target, else "".
  std::string Name() const;
};

struct FakeReply {
  enum class Mode {
    kNormal,    // the whole reply at once
    kTrickle,   // one byte of the body every trickleDelay
    kTruncate,  // announces more bytes than it sends, then closes
    kReset,     // closes with a reset instead of answering
  };
  int status = 200;
  std::string contentType = "application/rdap+json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::kNormal;
  std::chrono::milliseconds trickleDelay{200};
};

// Replies in common shapes.
FakeReply RdapDomain(const std::string& name);  // 200 with a big registry's domain object
FakeReply RdapNotFound();                       // 404 with an RDAP error object
FakeReply RdapReservedNotFound();               // 404 saying "Registry Reserved"
FakeReply HtmlNotFound();                       // 404 with an HTML page

class FakeRdapServer {
 public:
  using Script = std::function<FakeReply(const FakeRequest&)>;

  // ca: serve over TLS with its server certificate; null for plain HTTP.
  explicit FakeRdapServer(Script script, const TestCertificateAuthority* ca = nullptr);
  ~FakeRdapServer();
  FakeRdapServer(const FakeRdapServer&) = delete;
  FakeRdapServer& operator=(const FakeRdapServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/".
  std::string BaseUrl() const;
  // "127.0.0.1:PORT", the pacing key of this host.
  std::string HostKey() const;
  std::vector<FakeRequest> Requests() const;
  int ConnectionCount() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A scripted WHOIS server on 127.0.0.1: reads one query line per connection,
// answers with the script's text (or resets) and closes.
struct FakeWhoisReply {
  std::string text;
  bool reset = false;                    // reset instead of answering
  std::chrono::milliseconds silence{0};  // stay silent this long first
};

class FakeWhoisServer {
 public:
  using Script = std::function<FakeWhoisReply(const std::string& query)>;
  explicit FakeWhoisServer(Script script);
  ~FakeWhoisServer();
  FakeWhoisServer(const FakeWhoisServer&) = delete;
  FakeWhoisServer& operator=(const FakeWhoisServer&) = delete;

  int Port() const;
  // "127.0.0.1:PORT".
  std::string HostPort() const;
  struct Query {
    std::string line;  // without the line break
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Query> Queries() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrune::test
