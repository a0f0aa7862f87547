#include "app.h"

#include <boost/asio/signal_set.hpp>
#include <filesystem>
#include <iostream>
#include <thread>

#include "files/files.h"
#include "instance_chat/instance_chat.h"
#include "storage/private_files.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Returns the path for the database to open. The directory is secured and the file created before
// that, because SQLite would otherwise create the file itself with its default mode.
std::string prepare_data_dir(const std::string& dir) {
  storage::secure_data_dir(dir);
  const auto db = fs::path(dir) / "platform.db";
  // SQLite gives its -wal, -shm and -journal files the database's mode.
  storage::create_private_file(db);
  return db.string();
}

}  // namespace

// The initialisers read `options`, not `opts`, which has been moved from; `options` must therefore
// stay declared ahead of the members that use it. Likewise `sessions` needs `db` and `clock` to
// exist first.
App::App(Options opts)
    : options(std::move(opts)),
      data_lock(options.data_dir),
      clock(options.test_clock_file),
      db(prepare_data_dir(options.data_dir)),
      sessions(db, clock),
      io_(std::make_unique<boost::asio::io_context>(options.threads)) {
  auth::install_user_schema(db);
  // The callback captures this, so the App must stay at its address while the router can call it.
  router.set_authenticator([this](std::string_view token) { return sessions.resolve(token); });
}

namespace {

// Runs the io_context on this thread until it stops. A handler that throws
// (a storage failure in a timer or a posted task) is logged; the server and
// every other task go on.
void serve_io(boost::asio::io_context& io) {
  // run() may be called again after a handler has thrown, without a restart. It returns normally
  // only when the context was stopped or has no work left, and that ends the loop.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "orvanta-platform: a background task failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "orvanta-platform: a background task failed" << std::endl;
    }
  }
}

// Runs the stop callbacks once. Cancellations they ask for complete here, so
// nothing they hold outlives the io_context.
void run_stop_callbacks(App& app) {
  // The list is moved out and cleared, so the call from the destructor after a completed run()
  // finds nothing to repeat.
  auto callbacks = std::move(app.on_stop);
  app.on_stop.clear();
  for (auto& f : callbacks) f();
  // A stopped context runs no handlers until it is restarted. No other thread may be inside run()
  // at this point. poll() then runs the handlers that are ready and does not wait for others.
  app.io().restart();
  app.io().poll();
}

}  // namespace

App::~App() {
  // The server and the stop timer are built on the io_context, so they must go before it is
  // destroyed at the end.
  server_.reset();
  stop_timer_.reset();
  // Stop callbacks let go of timers and calls of the io_context, so they run
  // while it exists, also for an application that never ran.
  run_stop_callbacks(*this);
  // Start-up callbacks may hold timers of the io_context too.
  on_started.clear();
  io_.reset();
}

// Can run at every start: an account named "super_admin" is reused as it is, so --admin-phone
// matters only when the account is first created.
void App::seed_super_admin() {
  bool created = false;
  super_admin_id_ = db.transaction([&](db::Connection& c) {
    if (auto existing = auth::find_user_by_username(c, "super_admin")) return existing->id;
    auth::NewUser u;
    u.username = "super_admin";
    u.phone = options.admin_phone;
    u.nickname = "超级管理员";
    u.role = "super_admin";
    // The phone may already belong to an ordinary account; the administrator
    // then signs in with it after a role change instead of taking it over.
    if (auth::find_user_by_phone(c, options.admin_phone)) u.phone.reset();
    created = true;
    return auth::insert_user(c, u, clock).id;
  });
  // The phone is read back from the database because it can differ from the option on a later
  // start or be missing, which prints as "-".
  std::string phone = db.run([&](db::Connection& c) {
    auto u = auth::find_user(c, super_admin_id_);
    return u && u->phone ? *u->phone : std::string("-");
  });
  std::cout << (created ? "super administrator created: " : "super administrator: ")
            << "super_admin, phone " << phone << std::endl;
}

// Blocks until the server has stopped. Returns 1 if the address cannot be listened on and 0 after
// a normal stop.
int App::run() {
  // Seeding comes before the modules are installed, so super_admin_id_ is already set for them.
  seed_super_admin();
  install_modules(*this);

  http::ServerConfig cfg;
  cfg.allowed_origins = options.allowed_origins;
  cfg.allowed_hosts = options.allowed_hosts;
  cfg.limits = options.limits;
  // The default limit is copied into the lambda while cfg is being filled. A limit from the file
  // routes wins; other targets get theirs from request_body_limit, with the default as fallback.
  cfg.body_limit_for = [fallback = cfg.body_limit](std::string_view target) {
    if (auto files = files::body_limit(target)) return *files;
    return request_body_limit(target, fallback);  // pasted images travel in chat bodies
  };
  cfg.spool_dir_for = [dir = options.data_dir](std::string_view target) {
    return files::spool_dir_for(dir, target);  // uploads go to disk as they arrive
  };
  cfg.signed_in = [this](std::string_view token) {
    try {
      return sessions.resolve(token).has_value();
    } catch (const std::exception&) {
      return false;  // the router answers the request itself
    }
  };
  cfg.upgrade_path = "/ws";
  // The socket and its connection slot are handed on together, so the live hub owns both from
  // here.
  cfg.upgrade = [this](boost::asio::ip::tcp::socket socket, live::Hub::UpgradeRequest request,
                       http::ConnectionSlot slot) {
    live.accept(std::move(socket), std::move(request), std::move(slot));
  };
  server_ = std::make_unique<http::HttpServer>(
      *io_, cfg, [this](http::Responder res) { router.handle(std::move(res)); });
  boost::asio::ip::tcp::endpoint ep;
  try {
    // The returned endpoint holds the port really bound. With port 0 the system picks one, so the
    // line printed below must use ep and not the option.
    ep = server_->listen(options.host, options.port);
  } catch (const std::exception& e) {
    std::cerr << "orvanta-platform: cannot listen on " << options.host << ':' << options.port
              << ": " << e.what() << std::endl;
    // No thread has been started yet; the destructor still runs whatever stop callbacks the
    // modules registered.
    return 1;
  }

  // Local to run(), which is enough because the threads are joined before it returns. Destroying
  // the set cancels the wait with an error, and the test of ec keeps that from counting as a
  // signal.
  boost::asio::signal_set signals(*io_, SIGINT, SIGTERM);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) stop();
  });

  // Runs once the port is bound but before any thread serves the io_context, so start-up callbacks
  // do not race with its handlers.
  for (auto& f : on_started) f();
  std::string host =
      ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
  std::cout << "orvanta-platform listening on http://" << host << ':' << ep.port() << std::endl;

  std::vector<std::thread> pool;
  // Starts one thread fewer than configured, since the calling thread serves too: --threads 4 adds
  // three.
  for (int i = 1; i < options.threads; ++i) pool.emplace_back([this] { serve_io(*io_); });
  serve_io(*io_);
  // All threads must be out of the io_context before the stop callbacks restart it.
  for (auto& t : pool) t.join();
  stop_timer_.reset();
  run_stop_callbacks(*this);
  return 0;
}

void App::stop() {
  // The exchange lets only the first call through, so a second signal or a call from another
  // thread does nothing.
  if (stopping_.exchange(true)) return;
  // Without a server there are no connections to wait for, so the io_context stops at once.
  if (!server_) return io_->stop();
  std::cout << "orvanta-platform stopping" << std::endl;
  server_->stop();
  server_->end_streams();
  live.close_all();
  // The deadline and the timer must both be set before finish_stop() uses them. A steady clock
  // keeps the grace period unaffected by changes to the system time.
  stop_deadline_ = std::chrono::steady_clock::now() + kStopGrace;
  stop_timer_ = std::make_unique<boost::asio::steady_timer>(*io_);
  finish_stop();
}

// Ends the threads once the streams and live connections are out (their last
// bytes written, their close handshakes done), or at the deadline.
void App::finish_stop() {
  if ((server_->open_streams() == 0 && live.open() == 0) ||
      std::chrono::steady_clock::now() >= stop_deadline_) {
    return io_->stop();
  }
  // Waits by timer and not by sleeping, because the connections finish through handlers on these
  // same threads; with --threads 1 a sleep would hold up the very work it waits for. Each round
  // looks again after 20 ms, and a cancelled timer ends the rounds.
  stop_timer_->expires_after(std::chrono::milliseconds(20));
  stop_timer_->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) finish_stop();
  });
}

}  // namespace orvanta
