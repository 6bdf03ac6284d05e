// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeRdapServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

namespace kestrune::test {
namespace {

using Clock = std::chrono::steady_clock;

// Every blocking socket call of a fake gives up after this long.
constexpr int kSocketTimeoutSeconds = 10;

// Provides scripted RDAP and WHOIS servers on loopback, and the throwaway certificates the RDAP
// one needs for TLS. Both servers sit on a Listener, which accepts connections and runs the
// server's Serve on one thread each. Serve reads a request, records it under a lock, calls the
// test's script and sends the reply, misbehaving as the script asks. Stopping goes through a pipe
// that wakes the waiting threads, then a shutdown of the open sockets, then the joins; it has to
// finish before the state used by Serve is destroyed.
EVP_PKEY* NewKey() {
  return EVP_EC_gen("P-256");
}

// With a null issuer the certificate is self-signed: its own name becomes the issuer's and its own
// key signs. The caller owns the returned certificate and must free it; both keys stay the
// caller's.
X509* NewCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     bool authority, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starts an hour in the past, so a small clock difference does not make the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Extension values such as "hash" and "keyid" are computed from the certificates in this
  // context, so the public key must already be set on cert.
  X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  };
  if (authority) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_key_usage, "critical,digitalSignature");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Copied from the issuer's subject key identifier, which is why the authority branch adds one.
    // With "always", a missing identifier is an error and add throws.
    add(NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers everything set above.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

// Either pointer may be null, and that part is then left out. The key is written without a cipher,
// so loading it needs no passphrase.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(file, cert);
  if (key) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // An unlisted code still gets a well-formed status line: 418 gives "HTTP/1.1 418 Status".
      return "Status";
  }
}

// The listening half shared by both fakes: accepts on 127.0.0.1 and runs
// serve(fd, index) on a thread per connection.
class Listener {
 public:
  using Serve = std::function<void(int fd, int index)>;

  explicit Listener(Serve serve) : m_serve(std::move(serve)) {
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so bind picks a free one; getsockname then writes the chosen port back
    // into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 128) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Started in the constructor body, when every member exists, including those declared after
    // m_accept, and the socket is already listening.
    m_accept = std::thread([this] { AcceptLoop(); });
  }
  ~Listener() { Stop(); }

  int Port() const { return m_port; }
  int Connections() const { return m_count.load(); }
  bool Stopping() const { return m_stopping.load(); }

  // Bounded wait that ends early on Stop.
  void Pause(std::chrono::milliseconds duration) {
    // Nobody reads the stop byte, so the pipe stays readable and every Pause after Stop returns at
    // once.
    pollfd stop{m_stopPipe[0], POLLIN, 0};
    ::poll(&stop, 1, static_cast<int>(duration.count()));
  }

  void Stop() {
    // An explicit Stop followed by the destructor does the work once, so the descriptors are not
    // closed twice. A concurrent second caller waits here until the first has finished.
    std::call_once(m_stopOnce, [this] {
      // Set before the byte is written, so a thread woken by the pipe already sees Stopping() as
      // true.
      m_stopping = true;
      char byte = 1;
      [[maybe_unused]] auto ignored = ::write(m_stopPipe[1], &byte, 1);
      // Once the accept thread has ended, nothing can add to m_open or m_threads, so the steps
      // below see every connection.
      if (m_accept.joinable()) m_accept.join();
      {
        std::lock_guard lock(m_lock);
        // Wakes threads blocked in a read or write. The descriptor is not closed here; that stays
        // with its serving thread.
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
      }
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(m_lock);
        // The threads are taken out under the lock but joined without it, since each one needs
        // m_lock to remove its descriptor before it can end.
        threads.swap(m_threads);
      }
      for (auto& thread : threads) thread.join();
      ::close(m_fd);
      ::close(m_stopPipe[0]);
      ::close(m_stopPipe[1]);
    });
  }

 private:
  void AcceptLoop() {
    // TLS writes to a client that went away raise SIGPIPE on the writing
    // thread; the serving threads inherit this mask and see EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    while (!m_stopping) {
      pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
      // An interrupted poll leaves both revents at zero, so the loop simply goes round again.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Bounds each read and write. A kept-alive connection that stays idle this long fails its
      // next read, and Serve ends.
      timeval timeout{kSocketTimeoutSeconds, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int index = m_count++;
      // Held until the thread is stored. The descriptor goes in before its thread starts, so even
      // a connection that ends at once finds its entry to erase.
      std::lock_guard lock(m_lock);
      m_open.insert(fd);
      m_threads.emplace_back([this, fd, index] {
        m_serve(fd, index);
        {
          std::lock_guard lock(m_lock);
          // Removed before the close: once closed, the number may be reused, and Stop would then
          // shut down an unrelated descriptor.
          m_open.erase(fd);
        }
        ::close(fd);
      });
    }
  }

  Serve m_serve;
  int m_fd = -1;
  int m_port = 0;
  int m_stopPipe[2] = {-1, -1};
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_count{0};
  std::mutex m_lock;
  std::set<int> m_open;
  // Finished threads stay here too, until Stop joins them.
  std::vector<std::thread> m_threads;
  std::thread m_accept;
  std::once_flag m_stopOnce;
};

// Lingering with a zero timeout makes the later close drop unsent data and send a reset instead of
// a normal end. Nothing is closed here; the listener's thread does that once Serve returns.
void Reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-ca-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  m_folder = pattern;
  m_caFile = m_folder + "/ca.pem";
  m_certFile = m_folder + "/server.pem";
  m_keyFile = m_folder + "/server.key";
  EVP_PKEY* caKey = NewKey();
  EVP_PKEY* serverKey = NewKey();
  X509* ca = NewCertificate(caKey, "Kestrune test authority", nullptr, nullptr, true, 1);
  // Needs the finished authority certificate for the issuer name and key identifier, and the
  // authority's key to sign.
  X509* server = NewCertificate(serverKey, "127.0.0.1", ca, caKey, false, 2);
  WritePem(m_caFile, ca, nullptr);
  WritePem(m_certFile, server, nullptr);
  WritePem(m_keyFile, nullptr, serverKey);
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(caKey);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

std::string FakeRequest::Name() const {
  std::size_t at = target.find("/domain/");
  // "/domain/" is 8 characters long, so "/domain/abc.com" gives "abc.com". Whatever follows, such
  // as a query string, is kept.
  return at == std::string::npos ? std::string() : target.substr(at + 8);
}

// Only the name varies: "abc.com" appears as "ABC.COM" in ldhName and the links, and the rest is
// fixed. It is inserted without JSON escaping, so it must not contain quotes or backslashes.
FakeReply RdapDomain(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FakeReply reply;
  reply.body = R"({"objectClassName":"domain","handle":"2336799_DOMAIN_COM-VRSN","ldhName":")" +
               upper + R"(","links":[{"value":"https://rdap.example/domain/)" + upper +
               R"(","rel":"self","href":"https://rdap.example/domain/)" + upper +
               R"(","type":"application/rdap+json"}],"status":["client delete prohibited",)"
               R"("client transfer prohibited","client update prohibited"],"entities":[{)"
               R"("objectClassName":"entity","handle":"376","roles":["registrar"],"publicIds":)"
               R"([{"type":"IANA Registrar ID","identifier":"376"}],"vcardArray":["vcard",[[)"
               R"("version",{},"text","4.0"],["fn",{},"text","Example Registrar"]]]}],)"
               R"("events":[{"eventAction":"registration","eventDate":"1995-08-14T04:00:00Z"},)"
               R"({"eventAction":"expiration","eventDate":"2030-08-13T04:00:00Z"}],)"
               R"("secureDNS":{"delegationSigned":true},"nameservers":[{"objectClassName":)"
               R"("nameserver","ldhName":"A.IANA-SERVERS.NET"},{"objectClassName":"nameserver",)"
               R"("ldhName":"B.IANA-SERVERS.NET"}],"rdapConformance":["rdap_level_0",)"
               R"("icann_rdap_technical_implementation_guide_0","icann_rdap_response_profile_0"],)"
               R"("notices":[{"title":"Terms of Use","description":["Service subject to Terms )"
               R"(of Use."],"links":[{"href":"https://www.example/terms","type":"text/html"}]}]})";
  return reply;
}

FakeReply RdapNotFound() {
  FakeReply reply;
  reply.status = 404;
  // The notice's wording about prohibited uses is the terms of service,
  // present in every answer of some registries: it says nothing of the name.
  reply.body =
      R"({"errorCode":404,"title":"Not Found","description":["The domain you are looking for )"
      R"(could not be found."],"rdapConformance":["rdap_level_0"],"notices":[{"title":)"
      R"("Terms of Use","description":["Automated access beyond the published limits is )"
      R"(prohibited and may be restricted or blocked. All rights reserved."]}]})";
  return reply;
}

// Has the same status and title as RdapNotFound, so a client must read the description to tell
// them apart.
FakeReply RdapReservedNotFound() {
  FakeReply reply;
  reply.status = 404;
  reply.body = R"({"errorCode":404,"title":"Not Found","description":["This name is not )"
               R"(available for registration:","Registry Reserved"],)"
               R"("rdapConformance":["rdap_level_0"]})";
  return reply;
}

FakeReply HtmlNotFound() {
  FakeReply reply;
  reply.status = 404;
  reply.contentType = "text/html";
  reply.body =
      "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
      "</body></html>";
  return reply;
}

// State shared by all connection threads. The lock guards requests only; the script is called
// outside it, possibly on several threads at once, so a script with state of its own must
// synchronize it.
struct FakeRdapServer::Impl {
  Impl(Script script, const TestCertificateAuthority* ca) : script(std::move(script)) {
    if (ca != nullptr) {
      context = SSL_CTX_new(TLS_server_method());
      // Both files are read here, so the authority object is not used after construction.
      if (SSL_CTX_use_certificate_file(context, ca->CertFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(context, ca->KeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot load the test server certificate");
      }
    }
    // Created last, because a connection may arrive at once and Serve reads context.
    listener = std::make_unique<Listener>([this](int fd, int index) { Serve(fd, index); });
  }
  ~Impl() {
    // Joins every serving thread first; they create their TLS sessions from context.
    listener->Stop();
    if (context) SSL_CTX_free(context);
  }

  // Reads or writes through TLS when on; false when the peer is gone.
  bool Write(SSL* ssl, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      int rc = ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                   : static_cast<int>(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (rc <= 0) return false;
      // A send may take only part of the bytes, so the loop continues with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(rc));
    }
    return true;
  }
  // A result of zero or less covers a closed peer, an error and the socket timeout alike; Serve
  // ends the connection on any of them.
  int Read(SSL* ssl, int fd, char* buffer, int size) {
    return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(fd, buffer, size, 0));
  }

  void Serve(int fd, int index) {
    SSL* ssl = nullptr;
    if (context) {
      ssl = SSL_new(context);
      SSL_set_fd(ssl, fd);
      // Fails, for example, when the client does not trust the authority. Such a connection counts
      // in ConnectionCount but leaves no entry in Requests.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    }
    // Lives across requests: bytes read beyond one head are kept as the start of the next.
    std::string pending;
    bool open = true;
    while (open && !listener->Stopping()) {
      // One request head.
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        int got = Read(ssl, fd, chunk, sizeof chunk);
        // Gives up on a client that keeps sending without ever ending its head.
        if (got <= 0 || pending.size() > 64 * 1024) {
          open = false;
          break;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
      }
      if (!open) break;
      FakeRequest request;
      // The 4 takes in the blank line. No request body is read, so requests are expected to have
      // none.
      request.head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      request.at = Clock::now();
      request.connection = index;
      // For "GET /domain/abc.com HTTP/1.1" the spaces are at 3 and 19, so the target is the 15
      // characters from 4.
      std::size_t space = request.head.find(' ');
      std::size_t space2 = request.head.find(' ', space + 1);
      request.method = request.head.substr(0, space);
      request.target = request.head.substr(space + 1, space2 - space - 1);
      {
        std::lock_guard lock(this->lock);
        // Recorded before the script runs, so a client holding its reply finds the request in
        // Requests(). The lock is released first, so the script may call Requests() itself.
        requests.push_back(request);
      }
      FakeReply reply = script(request);
      if (reply.mode == FakeReply::Mode::kReset) {
        Reset(fd);
        break;
      }
      std::size_t announced = reply.body.size();
      // A 50-byte body is announced as 150; the client is still waiting for 100 bytes when the
      // connection closes.
      if (reply.mode == FakeReply::Mode::kTruncate) announced += 100;
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + StatusText(reply.status) + "\r\n";
      if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
      for (const auto& [header, value] : reply.headers) head += header + ": " + value + "\r\n";
      head += "\r\n";
      if (reply.mode == FakeReply::Mode::kTrickle) {
        if (!Write(ssl, fd, head)) break;
        for (char c : reply.body) {
          // The head goes out at once and each body byte after its own pause: 5 bytes at 200 ms
          // take about a second. The connection is then closed, not kept alive.
          listener->Pause(reply.trickleDelay);
          if (listener->Stopping() || !Write(ssl, fd, std::string_view(&c, 1))) break;
        }
        break;
      }
      if (!Write(ssl, fd, head + reply.body)) break;
      if (reply.mode == FakeReply::Mode::kTruncate) break;
    }
    if (ssl) {
      // Tells the peer that the TLS stream is ending. SSL_free leaves fd open, because SSL_set_fd
      // does not hand over ownership, and the listener's thread closes it.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  Script script;
  SSL_CTX* context = nullptr;
  mutable std::mutex lock;
  std::vector<FakeRequest> requests;
  std::unique_ptr<Listener> listener;
};

FakeRdapServer::FakeRdapServer(Script script, const TestCertificateAuthority* ca)
    : m_impl(std::make_unique<Impl>(std::move(script), ca)) {}
FakeRdapServer::~FakeRdapServer() = default;

int FakeRdapServer::Port() const {
  return m_impl->listener->Port();
}

std::string FakeRdapServer::BaseUrl() const {
  return std::string(m_impl->context ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(Port()) + "/";
}

std::string FakeRdapServer::HostKey() const {
  return "127.0.0.1:" + std::to_string(Port());
}

// Returns a copy taken under the lock, so the caller can walk it while connections add more.
std::vector<FakeRequest> FakeRdapServer::Requests() const {
  std::lock_guard lock(m_impl->lock);
  return m_impl->requests;
}

int FakeRdapServer::ConnectionCount() const {
  return m_impl->listener->Connections();
}

// Port() and Requests() still work afterwards, as the listener object lives until the destructor.
void FakeRdapServer::Stop() {
  m_impl->listener->Stop();
}

struct FakeWhoisServer::Impl {
  explicit Impl(Script script) : script(std::move(script)) {
    listener = std::make_unique<Listener>([this](int fd, int) { Serve(fd); });
  }
  ~Impl() { listener->Stop(); }

  void Serve(int fd) {
    std::string line;
    char c;
    while (line.size() < 4096 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard lock(this->lock);
      queries.push_back({line, Clock::now()});
    }
    FakeWhoisReply reply = script(line);
    // The silence comes before a reset as well, so the two can be combined. Stop cuts it short.
    if (reply.silence.count() > 0) listener->Pause(reply.silence);
    if (reply.reset) {
      Reset(fd);
      return;
    }
    // Returning after the last byte makes the listener close the connection, which is how a WHOIS
    // client knows the answer is complete.
    std::string_view bytes = reply.text;
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  Script script;
  mutable std::mutex lock;
  std::vector<Query> queries;
  std::unique_ptr<Listener> listener;
};

FakeWhoisServer::FakeWhoisServer(Script script)
    : m_impl(std::make_unique<Impl>(std::move(script))) {}
FakeWhoisServer::~FakeWhoisServer() = default;

int FakeWhoisServer::Port() const {
  return m_impl->listener->Port();
}

std::string FakeWhoisServer::HostPort() const {
  return "127.0.0.1:" + std::to_string(Port());
}

std::vector<FakeWhoisServer::Query> FakeWhoisServer::Queries() const {
  std::lock_guard lock(m_impl->lock);
  return m_impl->queries;
}

void FakeWhoisServer::Stop() {
  m_impl->listener->Stop();
}

}  // namespace kestrune::test
