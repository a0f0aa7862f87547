/*
 * Runs a small HTTP or HTTPS server on loopback for tests. One thread accepts connections and
 * starts a worker for each; the worker reads a single request, records it, asks the responder for
 * an answer, waits out its delay and writes the bytes. The mutex guards the recorded requests, the
 * open sockets and the list of workers, while the stop flag and the condition variable let the
 * destructor end waits early. Sockets stay open until the destructor has joined all threads.
 */
#include "commands/http/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace orvanta::http::testing {

// Takes the text between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, which
// leaves "/a".
std::string Received::target() const {
  const auto a = head.find(' ') + 1;
  return head.substr(a, head.find(' ', a) - a);
}

std::string http_reply(const std::string& status, const std::string& headers,
                       const std::string& body) {
  // Content-Length follows `headers` directly, so each header passed in must end with its own
  // "\r\n"; an empty string adds none.
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

Identity::Identity(const std::string& path) : pem_path(path) {
  key = EVP_EC_gen("P-256");
  cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows the extensions
  // added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, as the certificate is signed with its own key.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes after every field and extension is set, because the signature covers them all.
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  PEM_write_X509(f, cert);
  std::fclose(f);
}

Identity::~Identity() {
  X509_free(cert);
  EVP_PKEY_free(key);
  std::remove(pem_path.c_str());
}

TestServer::TestServer(Responder responder, const Identity* tls)
    : responder_(std::move(responder)) {
  if (tls) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, tls->cert);
    SSL_CTX_use_PrivateKey(ctx_, tls->key);
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still zero, so the system picks a free one and getsockname reads it
  // back. Listening starts before the constructor returns, so a client may connect at once.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("test server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  // The acceptor notices the flag within one 50 ms poll. Joining it first means that no socket or
  // worker is added while the rest is taken down.
  stop_ = true;
  acceptor_.join();
  {
    // Shutting the sockets down ends blocked reads. Taking the mutex after setting the flag also
    // closes a gap: a worker either sees the flag when it checks, or is already waiting when
    // notify_all comes.
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  wake_.notify_all();
  // The sockets are closed only after this, so no worker can use a descriptor number that has been
  // given to something else.
  for (auto& w : workers_) w.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
  SSL_CTX_free(ctx_);
}

std::string TestServer::url(const std::string& path) const {
  return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Received> TestServer::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void TestServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before any TLS handshake, so a connection whose handshake fails shows up here but
    // not in received().
    ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (ctx_) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // Fails, for example, when the client rejects the certificate.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;  // the destructor closes the socket
    }
  }
  auto read_some = [&](char* buf, int n) {
    return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0));
  };
  auto write_all = [&](const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL turns a write to a client that has hung up into an error; otherwise SIGPIPE
      // could end the test process.
      const int n =
          ssl ? SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off))
              : static_cast<int>(::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL));
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  };

  std::string data;
  char buf[4096];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = read_some(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end != std::string::npos) {
    Received r;
    // Keeps the "\r\n" of the last header line, so every line of the head is terminated.
    r.head = data.substr(0, head_end + 2);
    std::size_t length = 0;
    std::string lower = r.head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      // 17 is the length of "\r\ncontent-length:"; std::stoul skips the space after it and stops
      // at the line end.
      length = std::stoul(lower.substr(at + 17));
    }
    r.body = data.substr(head_end + 4);
    while (r.body.size() < length) {
      const int n = read_some(buf, sizeof buf);
      if (n <= 0) break;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is made or delayed, so a test can see the request even if its
      // reply never goes out.
      received_.push_back(r);
    }
    // Called without the mutex, so a responder may use received(), but several connections can run
    // it at the same time.
    const Reply reply = responder_(r);
    bool stopped;
    {
      std::unique_lock lock(mutex_);
      // Returns the predicate's value: true when the server is stopping, in which case nothing is
      // written, and false once the delay has passed.
      stopped = wake_.wait_for(lock, reply.delay, [this] { return stop_.load(); });
    }
    if (!stopped) write_all(reply.raw);
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace orvanta::http::testing
