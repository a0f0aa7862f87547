// The platform server process: options, shared services and start-up.
//
// Start-up: lock the data directory (storage/dir_lock.h; a second server on
// it exits), make the data directory private (0700, files 0600, see
// storage/private_files.h), open <data>/platform.db, create the user tables, seed
// the super administrator, install every module (install_modules in
// modules.cpp: each adds its tables with db.migrate and its routes to the
// router), listen, print "orvanta-platform listening on http://HOST:PORT",
// then serve on a small thread pool until SIGINT/SIGTERM.
//
// A module is a function `void install_xxx(App& app)`. It may use:
//   app.db        storage (bound parameters only, see db/database.h)
//   app.router    routes; handlers get http::Request and return http::Response
//                 (or answer later through an http::Responder, router.h)
//   app.clock     the (test-adjustable) wall clock
//   app.sessions  token sessions
//   app.live      the live channel's hub: pushes to a group's WebSocket
//                 connections (live/hub.h)
//   app.io()      the io_context the server runs on (timers, sockets, a second
//                 HttpServer for another listener)
//   app.options   the command-line options (options.h; demo mode: options.demo)
//   app.on_started  callbacks run once the server listens (after seeding)
//   app.on_stop     callbacks run when the server stops
//   app.on_account_delete  what a module removes with a deleted account
//   app.on_reply    callbacks told of each member's completed chat reply
//                   (chat/observer.h)
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/users.h"
#include "chat/observer.h"
#include "clock.h"
#include "db/database.h"
#include "http/router.h"
#include "http/server.h"
#include "live/hub.h"
#include "options.h"
#include "storage/dir_lock.h"

namespace orvanta {

class App {
 public:
  explicit App(Options options);
  ~App();

  // Installs the modules, listens and serves until stopped. Returns the exit code.
  int run();
  // A clean stop (SIGINT, SIGTERM): accepting ends, open streams end with an
  // error event and their last chunk, live connections close with 1001, and
  // the threads end once these are out or after kStopGrace at most.
  void stop();
  static constexpr auto kStopGrace = std::chrono::seconds(2);

  boost::asio::io_context& io() { return *io_; }
  // The seeded super administrator (valid once run() has started).
  std::int64_t super_admin_id() const { return super_admin_id_; }

  Options options;
  // Taken before anything else reads or writes the data directory.
  storage::DirLock data_lock;
  Clock clock;
  db::Database db;
  http::Router router;
  auth::Sessions sessions;
  live::Hub live;
  std::vector<std::function<void()>> on_started;
  std::vector<std::function<void()>> on_stop;
  // Run inside the transaction that deletes an account, before its row goes:
  // each module removes what the user owned and returns what to do once the
  // delete committed (bytes on disk, listeners), or nothing.
  using AccountCleanup = std::function<std::function<void()>(db::Connection&, std::int64_t user)>;
  std::vector<AccountCleanup> on_account_delete;
  // Added while the modules install; run on a server thread after a member's
  // reply through the chat endpoints is complete and sent on. Must not block.
  std::vector<chat::ReplyObserver> on_reply;

 private:
  void seed_super_admin();
  void finish_stop();

  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<http::HttpServer> server_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<boost::asio::steady_timer> stop_timer_;
  std::chrono::steady_clock::time_point stop_deadline_;
  std::int64_t super_admin_id_ = 0;
};

// Every module's installer, in order (modules.cpp).
void install_modules(App& app);

}  // namespace orvanta
