/*
 * Ties the gateway's listeners to the instance records over the life of the server. bring_up
 * starts a listener, probes its port and stores the outcome; the other entry points register
 * callbacks on App for start, stop and account deletion. ListenerBook is shared by all of them and
 * holds the usage baselines and the outcomes that could not be stored. A port's baseline has to be
 * forgotten whenever a fresh listener takes the port, or its usage would be counted from the wrong
 * point.
 */
#include "platform_instances/serving.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <iostream>
#include <vector>

#include "app.h"
#include "gateway/gateway_host.h"
#include "platform_instances/listeners.h"
#include "platform_instances/store.h"
#include "probe/tcp_probe.h"

namespace orvanta::platform_instances {

namespace {

// Here `last` is the time of the latest save attempt in milliseconds of the server clock, while
// the timer itself runs on steady time.
struct UsageSaver {
  explicit UsageSaver(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  std::int64_t last = 0;
};

// Swallows the error so that the timer chain and the shutdown go on. The failed transaction has
// put the baselines back, so a later save picks the usage up again.
void save_usage(App& app, ListenerBook& usage) {
  try {
    usage.save_running(app.db);
  } catch (const std::exception& e) {
    std::cerr << "[platform-instances] usage could not be saved: " << e.what() << std::endl;
  }
}

void arm_usage_saver(App& app, std::shared_ptr<ListenerBook> usage,
                     std::weak_ptr<UsageSaver> weak) {
  const auto saver = weak.lock();
  if (!saver) return;
  saver->timer.expires_after(std::chrono::seconds(1));
  saver->timer.async_wait([&app, usage, weak](const boost::system::error_code& ec) {
    const auto saver = weak.lock();
    if (ec || !saver) return;
    // With last at 100000, a look at 129500 does nothing, as 29500 is below 30000; one at 130500
    // saves and sets last to 130500. It moves after a failed save too, so the next try waits a
    // full interval.
    if (const auto now = app.clock.now_ms(); now - saver->last >= ListenerBook::kSaveInterval) {
      save_usage(app, *usage);
      saver->last = now;
    }
    // Armed again after the save has finished, so two saves from this chain do not overlap.
    arm_usage_saver(app, usage, weak);
  });
}

}  // namespace

// The probe's callback keeps app, host and usage by reference, so all three must outlive it.
// Whether serving fails at once or the probe ends later, the outcome is stored before `done` is
// called.
void bring_up(App& app, GatewayHost& host, ListenerBook& usage, std::int64_t id, std::uint16_t port,
              const std::string& token, std::function<void()> done) {
  // An old failure would otherwise keep overriding the stored status in read_managed.
  usage.clear_failure(id);
  // An empty error means success. set_status returning false then shows that the row is gone, and
  // the port is given back.
  auto store = [&app, &host, &usage, id, port](const std::string& error) {
    try {
      if (!error.empty()) {
        set_status(app, id, "error", error);
      } else if (!set_status(app, id, "running", "")) {
        host.release(port);  // deleted while it was being brought up
      }
    } catch (const std::exception& e) {
      std::cerr << "[platform-instances] status of instance " << id
                << " could not be stored: " << e.what() << std::endl;
      host.release(port);
      usage.note_failure(id, "实例状态无法保存，请稍后重试启动");
    }
  };
  try {
    // A listener left with another token must not answer for this instance.
    if (host.serving(port) && !host.owns({"http", "127.0.0.1", port, "", token})) {
      host.release(port);
    }
    if (!host.serving(port)) {
      // Done just before a fresh listener starts. A listener already serving with the right token
      // skips this block and keeps both its counts and its baseline.
      usage.forget(port);
      host.serve(port, token);
    }
  } catch (const std::exception&) {
    store("无法在端口 " + std::to_string(port) + " 上启动实例服务");
    return done();
  }
  probe::probe_all_async(
      app.io().get_executor(), {{"127.0.0.1", port}}, probe::kConnectLimit, 1,
      [store = std::move(store), done = std::move(done)](std::vector<probe::ProbeResult> outcome) {
        // An empty result list is treated as unreachable, which also keeps front() from being
        // called on an empty vector.
        if (outcome.empty() || !outcome.front().reachable) {
          store("实例端口没有应答：" + (outcome.empty() ? std::string() : outcome.front().error));
        } else {
          store("");
        }
        done();
      });
}

void keep_usage_saved(App& app, const std::shared_ptr<ListenerBook>& usage) {
  auto saver = std::make_shared<UsageSaver>(app.io());
  app.on_started.push_back([&app, usage, weak = std::weak_ptr(saver)] {
    // Starts the interval at server start; with `last` left at 0, the first look would most likely
    // save at once.
    if (const auto s = weak.lock()) s->last = app.clock.now_ms();
    arm_usage_saver(app, usage, weak);
  });
  app.on_stop.push_back([&app, usage, saver] {
    // Cancelling ends the pending wait with an error code, so its handler returns without arming
    // the timer again.
    saver->timer.cancel();
    save_usage(app, *usage);
  });
}

void remove_with_accounts(App& app, GatewayHost& host, const std::shared_ptr<ListenerBook>& usage) {
  app.on_account_delete.push_back([&host, usage](db::Connection& c, std::int64_t user) {
    std::vector<std::uint16_t> ports;
    // The ports must be read before the DELETE, as the rows are the source for the list that the
    // returned function releases later.
    auto st = c.prepare("SELECT port FROM platform_instances WHERE owner_id = ?");
    st.bind_all(user);
    while (st.step()) ports.push_back(static_cast<std::uint16_t>(st.int64(0)));
    c.execute("DELETE FROM platform_instances WHERE owner_id = ?", user);
    return std::function<void()>([&host, usage, ports] {
      for (const auto port : ports) {
        host.release(port);
        usage->forget(port);
      }
    });
  });
}

void serve_again_on_start(App& app, GatewayHost& host, const std::shared_ptr<ListenerBook>& usage) {
  app.on_started.push_back([&app, &host, usage] {
    struct Row {
      std::int64_t id;
      std::uint16_t port;
      std::string token;
    };
    auto rows = app.db.run([&](db::Connection& c) {
      std::vector<Row> out;
      auto st = c.prepare(
          "SELECT id, port, token FROM platform_instances WHERE status IN ('running', 'creating')");
      while (st.step()) {
        out.push_back({st.int64(0), static_cast<std::uint16_t>(st.int64(1)), st.text(2)});
      }
      return out;
    });
    for (const auto& row : rows) bring_up(app, host, *usage, row.id, row.port, row.token);
    for (const auto port : host.gateway().ports()) {
      // The rows hold just running and creating instances, so a pool listener on the port of a
      // stopped or failed instance is released as well. Ports outside the pool are left alone.
      const bool owned = std::any_of(rows.begin(), rows.end(),
                                     [port](const Row& row) { return row.port == port; });
      if (!owned && port >= app.options.pool_first && port <= app.options.pool_last) {
        host.release(port);
      }
    }
  });
}

}  // namespace orvanta::platform_instances
