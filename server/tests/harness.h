// Integration-test harness: runs the real orvanta-platform executable.
//
//   PlatformServer server;                  // fresh data dir, ephemeral port
//   auto c = server.client();
//   std::string token = server.sign_in("13900000001");   // send-code + outbox + login
//   auto r = c.get("/api/auth/me", token);
//   EXPECT_EQ(r.status, 200);
//   EXPECT_EQ(r.obj().at("role"), "user");
//
// The server is started with --listen 127.0.0.1:0, --data <mkdtemp dir> and a
// clock file (advance_clock moves the server's time forward). restart() stops
// it and starts it again on the same data directory. The directory is removed
// when the PlatformServer is destroyed.
#pragma once

#include <sys/types.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::test {

namespace json = boost::json;

struct HttpResult {
  unsigned status = 0;
  std::string raw;                             // body as received
  json::value body;                            // parsed body (null when not JSON)
  std::map<std::string, std::string> headers;  // names lower case

  bool is_json() const { return json_ok; }
  const json::object& obj() const { return body.as_object(); }
  const json::array& arr() const { return body.as_array(); }
  // body.detail as text, or "" when absent.
  std::string detail() const;
  std::string header(const std::string& lower_name) const;

  bool json_ok = false;
};

// A small synchronous HTTP/1.1 client (one connection per request).
class HttpClient {
 public:
  HttpClient(std::string host, unsigned short port) : host_(std::move(host)), port_(port) {}

  // `headers` replace the defaults (Host, Content-Type: application/json);
  // an empty value leaves the header out.
  HttpResult request(const std::string& method, const std::string& target,
                     const std::optional<std::string>& body = std::nullopt,
                     const std::string& token = {},
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  HttpResult get(const std::string& target, const std::string& token = {}) const;
  HttpResult del(const std::string& target, const std::string& token = {}) const;
  HttpResult post(const std::string& target, const json::value& body,
                  const std::string& token = {}) const;
  HttpResult put(const std::string& target, const json::value& body,
                 const std::string& token = {}) const;

 private:
  std::string host_;
  unsigned short port_;
};

// As HttpClient::request to 127.0.0.1:port without a token, the connection
// made from the local address `source` (another loopback address, say).
HttpResult request_from(const std::string& source, unsigned short port, const std::string& method,
                        const std::string& target, const std::optional<std::string>& body,
                        const std::vector<std::pair<std::string, std::string>>& headers = {});

class PlatformServer {
 public:
  // extra_args are appended to the command line (e.g. {"--demo"}).
  explicit PlatformServer(std::vector<std::string> extra_args = {});
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  void start();
  void stop();
  void restart() {
    stop();
    start();
  }
  // Ends the server with SIGKILL, as a crash would: nothing runs on its way out.
  void kill_hard();

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& data_dir() const { return data_dir_; }
  std::string base_url() const;
  HttpClient client() const { return HttpClient("127.0.0.1", port_); }
  // Everything the server printed on standard output so far.
  std::string output() const;
  // Whether `text` shows up in the server's output within `timeout` (the output
  // is read on a thread of its own, a little after the server writes it).
  bool wait_output(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Moves the server's clock `seconds` ahead of real time (absolute, not cumulative).
  void set_clock_offset(double seconds);

  // The server's peak resident memory (VmHWM) in KB, and setting that peak
  // back to what the server holds now.
  long peak_memory_kb() const;
  void reset_peak_memory() const;

  // The newest code the outbox holds for the phone, or "" when none.
  std::string latest_code(const std::string& phone) const;
  // Number of outbox lines for the phone.
  std::size_t outbox_count(const std::string& phone) const;

  // send-code (type) then login-by-phone with the delivered code; returns the
  // whole answer of login-by-phone. Fails the test when a step fails.
  json::object sign_in_result(const std::string& phone,
                              std::optional<std::int64_t> invited_by = std::nullopt);
  std::string sign_in(const std::string& phone) {
    return std::string(sign_in_result(phone).at("access_token").as_string());
  }
  // An account made by the super administrator with this name and role, and
  // signed in with its password; returns the token.
  std::string account_token(const std::string& username, const std::string& role);
  // The seeded super administrator's token (phone 13800000000), signed in once.
  std::string admin_token() {
    if (admin_token_.empty()) admin_token_ = sign_in("13800000000");
    return admin_token_;
  }

 private:
  void read_output(int fd);

  std::vector<std::string> extra_args_;
  std::string data_dir_;
  std::string clock_file_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
  std::string admin_token_;
};

// SQL run by the test on the server's database file (<data>/platform.db),
// next to the running server: `sql_exec` runs statements, `sql_int` answers
// the first column of the first row (nullopt when there is none).
void sql_exec(const std::string& data_dir, const std::string& statements);
std::optional<std::int64_t> sql_int(const std::string& data_dir, const std::string& query);

// Runs the server executable with `args` to its end (killed after `timeout`)
// and returns its exit status (as waitpid gives it) and what it wrote to
// standard error.
struct ProcessResult {
  int status = -1;
  std::string err;
  bool exited(int code) const;
};
ProcessResult run_platform(const std::vector<std::string>& args, std::chrono::seconds timeout);

}  // namespace orvanta::test
