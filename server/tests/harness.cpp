/*
 * Runs the real server executable as a child process and talks to it over HTTP, so tests see what
 * a client sees. start() launches it on port 0 with a private data directory; a reader thread
 * collects its standard output, where the listening line supplies the port. Signing in uses the
 * public routes and takes the code from an outbox file in that directory, while the sql helpers
 * open the database beside it. The reader ends when the pipe closes, so the child must be gone
 * before the thread is joined. output_ is shared between threads and guarded by mutex_.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace orvanta::test {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Gives "" when the body is not JSON, is not an object, or has no text under "detail". A test that
// asks for a non-empty detail therefore checks all of these together.
std::string HttpResult::detail() const {
  if (!json_ok || !body.is_object()) return {};
  auto it = body.as_object().find("detail");
  if (it == body.as_object().end() || !it->value().is_string()) return {};
  return std::string(it->value().as_string());
}

// The name must be given in lower case, as send_request stores it. A missing header and an empty
// one both give "".
std::string HttpResult::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// One request on a connection of its own, made from `source` unless it is "".
HttpResult send_request(const std::string& host, unsigned short port, const std::string& source,
                        const std::string& method, const std::string& target,
                        const std::optional<std::string>& body, const std::string& token,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  net::io_context io;
  tcp::socket socket(io);
  // bind needs an open socket, so the address family is chosen here; without a source, connect
  // opens the socket itself. Port 0 lets the system pick the local port.
  if (!source.empty()) {
    const auto from = net::ip::make_address(source);
    socket.open(from.is_v4() ? tcp::v4() : tcp::v6());
    socket.bind(tcp::endpoint(from, 0));
  }
  socket.connect(tcp::endpoint(net::ip::make_address(host), port));

  bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(method), target, 11);
  req.set(bhttp::field::host, host + ":" + std::to_string(port));
  req.set(bhttp::field::content_type, "application/json");
  if (!token.empty()) req.set(bhttp::field::authorization, "Bearer " + token);
  // Runs after the defaults so that a caller can replace one of them, or remove it by passing an
  // empty value: {"Content-Type", ""} sends the request without a content type.
  for (const auto& [k, v] : headers) {
    if (v.empty()) {
      req.erase(k);
    } else {
      req.set(k, v);
    }
  }
  if (body) req.body() = *body;
  req.keep_alive(false);
  // Sets Content-Length from the body, so it must come after the body is assigned.
  req.prepare_payload();

  // A server that refuses a large body answers before reading it all and then
  // drains the rest; a failed write is not an error as long as an answer comes.
  beast::error_code write_ec;
  bhttp::write(socket, req, write_ec);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Beast limits response bodies to 8 MB by default; large histories and exports may need more.
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code ec;
  bhttp::read(socket, buffer, parser, ec);
  if (ec) throw std::runtime_error("HTTP " + method + " " + target + ": " + ec.message());

  HttpResult r;
  const auto& res = parser.get();
  r.status = res.result_int();
  r.raw = res.body();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // If a header is repeated, the last value wins.
    r.headers[name] = std::string(f.value());
  }
  boost::system::error_code jec;
  // A body that is not JSON is a normal result, for example a Markdown export. It leaves json_ok
  // false and body null, and the text stays available in raw.
  r.body = json::parse(r.raw, jec);
  r.json_ok = !jec;
  if (jec) r.body = nullptr;
  return r;
}

}  // namespace

HttpResult HttpClient::request(
    const std::string& method, const std::string& target, const std::optional<std::string>& body,
    const std::string& token,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
  return send_request(host_, port_, "", method, target, body, token, headers);
}

HttpResult request_from(const std::string& source, unsigned short port, const std::string& method,
                        const std::string& target, const std::optional<std::string>& body,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  return send_request("127.0.0.1", port, source, method, target, body, "", headers);
}

HttpResult HttpClient::get(const std::string& target, const std::string& token) const {
  return request("GET", target, std::nullopt, token);
}

HttpResult HttpClient::del(const std::string& target, const std::string& token) const {
  return request("DELETE", target, std::nullopt, token);
}

HttpResult HttpClient::post(const std::string& target, const json::value& body,
                            const std::string& token) const {
  return request("POST", target, json::serialize(body), token);
}

HttpResult HttpClient::put(const std::string& target, const json::value& body,
                           const std::string& token) const {
  return request("PUT", target, json::serialize(body), token);
}

// The clock file is written before start() because its path is passed on the command line and the
// server should find it there from the beginning.
PlatformServer::PlatformServer(std::vector<std::string> extra_args)
    : extra_args_(std::move(extra_args)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-platform-test-XXXXXX");
  // mkdtemp replaces the six X characters in place, so tmpl holds the real directory name
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  data_dir_ = tmpl;
  clock_file_ = data_dir_ + "/test-clock";
  set_clock_offset(0);
  start();
}

// The process must end before its files are removed. The error_code overload keeps a failed
// removal from throwing out of a destructor.
PlatformServer::~PlatformServer() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(data_dir_, ec);
}

std::string PlatformServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy made under the lock, because the reader thread may be appending at the same
// moment.
std::string PlatformServer::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// Searches everything printed since the last start, so text that arrived before the call counts
// too. The text is looked for before the deadline is checked, so even a zero timeout looks once.
bool PlatformServer::wait_output(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PlatformServer::start() {
  if (pid_ > 0) return;
  {
    std::lock_guard lock(mutex_);
    // Without this, a restart could match the listening line of the previous process and take over
    // its old port.
    output_.clear();
  }
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {
      ORVANTA_PLATFORM_EXE, "--listen", "127.0.0.1:0",       "--data",   data_dir_,
      "--threads",          "2",        "--test-clock-file", clock_file_};
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves out the exit handlers and buffered output copied
    // from the test process, which exit would run and flush a second time.
    _exit(127);
  }
  // The parent must give up its copy of the write end; otherwise the reader never sees end of file
  // and joining it would hang.
  close(fds[1]);
  // The descriptor is copied into the lambda because fds is gone once start() returns, while the
  // thread lives on.
  reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });

  static const std::regex kListening(R"(orvanta-platform listening on http://127\.0\.0\.1:(\d+))");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    std::string out = output();
    if (std::regex_search(out, m, kListening)) {
      port_ = static_cast<unsigned short>(std::stoi(m[1]));
      return;
    }
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs and its pid once it has been reaped.
    // pid_ is then reset so that stop() cannot signal an unrelated process that got the same
    // number, and the reader is joined so that the message holds the complete output.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      reader_.join();
      throw std::runtime_error("orvanta-platform exited before listening:\n" + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  throw std::runtime_error("orvanta-platform did not start listening:\n" + output());
}

void PlatformServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A clean stop exits with 0; anything else (a crash, a sanitizer report)
    // is a fault of the server.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "orvanta-platform did not stop cleanly (status " << status << ")";
  }
  if (reader_.joinable()) reader_.join();
}

// Ends the server without giving it a chance to tidy up. The exit status is not checked, unlike in
// stop(), because a killed process cannot report 0.
void PlatformServer::kill_hard() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

void PlatformServer::read_output(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    // The lock covers only the append. Holding it during read, which blocks until the server
    // prints something, would block output() as well.
    std::lock_guard lock(mutex_);
    output_.append(buf, std::size_t(n));
  }
  close(fd);
}

void PlatformServer::set_clock_offset(double seconds) {
  std::ofstream out(clock_file_ + ".tmp", std::ios::trunc);
  out << seconds << "\n";
  // Closing flushes the text before the rename. Renaming within one directory swaps the file in a
  // single step, so the server reads either the old offset or the new one, never half a line.
  out.close();
  std::filesystem::rename(clock_file_ + ".tmp", clock_file_);
}

std::string PlatformServer::account_token(const std::string& username, const std::string& role) {
  const auto c = client();
  const json::object credentials{{"username", username}, {"password", "account-password"}};
  // The role goes into a copy, because creating the account needs it while the login sends only
  // the name and password.
  auto body = credentials;
  body["role"] = role;
  const auto created = c.post("/api/users", body, admin_token());
  EXPECT_EQ(created.status, 201u) << created.raw;
  const auto login = c.post("/api/auth/login", credentials);
  EXPECT_EQ(login.status, 200u) << login.raw;
  return login.is_json() ? std::string(login.obj().at("access_token").as_string()) : "";
}

// VmHWM is the peak resident size in kB. substr(6) cuts off the label, and stol skips the blanks
// and stops at the unit: "VmHWM:  51200 kB" gives 51200.
long PlatformServer::peak_memory_kb() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  ADD_FAILURE() << "no VmHWM";
  return 0;
}

void PlatformServer::reset_peak_memory() const {
  // Writing 5 to clear_refs resets the peak to the current resident size, so a later
  // peak_memory_kb() covers only what happened since. The temporary stream is flushed and closed
  // at the end of the statement.
  std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
}

namespace {

// Reads one JSON object per line and keeps those for this phone in file order, so the last is the
// newest. A file that does not exist yet gives an empty list.
std::vector<json::object> outbox_for(const std::string& data_dir, const std::string& phone) {
  std::vector<json::object> out;
  std::ifstream in(data_dir + "/sms-outbox.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    json::value v = json::parse(line);
    if (v.as_object().at("phone").as_string() == phone) out.push_back(v.as_object());
  }
  return out;
}

}  // namespace

std::string PlatformServer::latest_code(const std::string& phone) const {
  auto lines = outbox_for(data_dir_, phone);
  return lines.empty() ? std::string() : std::string(lines.back().at("code").as_string());
}

std::size_t PlatformServer::outbox_count(const std::string& phone) const {
  return outbox_for(data_dir_, phone).size();
}

// Asks for a code, reads it from the outbox and logs in with it. The code is looked up once,
// without waiting, so it must be in the file by the time send-code has answered. Failures throw,
// since a test cannot go on without an account.
json::object PlatformServer::sign_in_result(const std::string& phone,
                                            std::optional<std::int64_t> invited_by) {
  auto c = client();
  auto sent = c.post("/api/auth/send-code", json::object{{"phone", phone}, {"type", "login"}});
  if (sent.status != 200) throw std::runtime_error("send-code failed: " + sent.raw);
  json::object body{{"phone", phone}, {"code", latest_code(phone)}};
  if (invited_by) body["invited_by"] = *invited_by;
  auto r = c.post("/api/auth/login-by-phone", body);
  if (r.status != 200) throw std::runtime_error("login-by-phone failed: " + r.raw);
  return r.obj();
}

namespace {

sqlite3* open_db(const std::string& data_dir) {
  sqlite3* db = nullptr;
  const auto path = data_dir + "/platform.db";
  // Without the CREATE flag a missing database is an error instead of a new empty file.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  // The running server may hold a lock on the same file; this waits up to 10 seconds before
  // reporting it as busy.
  sqlite3_busy_timeout(db, 10000);
  return db;
}

}  // namespace

void sql_exec(const std::string& data_dir, const std::string& statements) {
  sqlite3* db = open_db(data_dir);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
  // Copied before sqlite3_free releases the text. Everything is freed and closed before the throw,
  // so a failed statement leaves no connection open.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql failed: " + message);
}

// Gives nullopt both when the query cannot be prepared and when it finds no row. A NULL in the
// first column reads as 0.
std::optional<std::int64_t> sql_int(const std::string& data_dir, const std::string& query) {
  sqlite3* db = open_db(data_dir);
  sqlite3_stmt* st = nullptr;
  std::optional<std::int64_t> out;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    out = sqlite3_column_int64(st, 0);
  }
  // Must come before the close, which refuses while a statement is still open. Finalizing the null
  // statement left by a failed prepare does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The exit code has meaning only after a normal exit, so a process ended by a signal matches no
// code, including one killed at the timeout.
bool ProcessResult::exited(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ProcessResult run_platform(const std::vector<std::string>& args, std::chrono::seconds timeout) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> all = {ORVANTA_PLATFORM_EXE};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The reverse of start(): error output is captured and standard output is discarded.
    dup2(fds[1], STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  ProcessResult result;
  // Reads while the process runs. If it were read only afterwards, a child that filled the pipe
  // would block on writing and never exit.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      result.err.append(buf, std::size_t(n));
    close(fds[0]);
  });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls so that the timeout can be enforced. After SIGKILL the blocking waitpid reaps the child
  // and stores the signal status in the result.
  while (waitpid(pid, &result.status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &result.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The thread appends to result.err by reference, so it has to finish before the result is
  // returned.
  reader.join();
  return result;
}

}  // namespace orvanta::test
