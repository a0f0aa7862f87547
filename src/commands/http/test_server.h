// A scripted HTTP(S) server on 127.0.0.1 for the relay's tests.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::http::testing {

struct Received {
  std::string head;  // request line and headers, as sent
  std::string body;
  std::string method() const { return head.substr(0, head.find(' ')); }
  std::string target() const;
};

struct Reply {
  std::string raw;                     // bytes written back as they are
  std::chrono::milliseconds delay{0};  // silence before answering
};

using Responder = std::function<Reply(const Received&)>;

// A self-signed certificate for 127.0.0.1, written as PEM to `pem_path`.
struct Identity {
  explicit Identity(const std::string& pem_path);
  ~Identity();
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string pem_path;
};

class TestServer {
 public:
  explicit TestServer(Responder responder, const Identity* tls = nullptr);
  ~TestServer();

  std::string url(const std::string& path) const;
  std::vector<Received> received();
  int connections() const { return connections_; }

 private:
  void accept_loop();
  void serve(int fd);

  Responder responder_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Received> received_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// "HTTP/1.1 {status}\r\n" + headers + Content-Length + body, connection closed after.
std::string http_reply(const std::string& status, const std::string& headers,
                       const std::string& body);

}  // namespace orvanta::http::testing
