/*
 * Serves the workflow routes of a group through two kinds of handler. Engine handlers pass the
 * caller, the group id and the request's fields to the engine, which holds the runs, and answer
 * with what it returns. Store handlers first take a snapshot of the group, its template and its
 * deliverables, then shape it into JSON, Markdown or a ZIP archive. install_workflows prepares the
 * tables, starts the engine and only then registers the routes. The engine is shared between the
 * route handlers and the stop hook.
 */
#include <iostream>

#include "app.h"
#include "chat/observer.h"
#include "groups/groups.h"
#include "http/content_disposition.h"
#include "permissions/catalogue.h"
#include "workflow/engine.h"
#include "workflow/exports.h"
#include "workflow/workflow.h"

namespace orvanta {

namespace json = boost::json;

namespace {

using workflow::StoredDeliverable;
using workflow::Template;

// `tpl` is borrowed from the template list, not owned, and is never null in a Snapshot that
// snapshot() has returned.
struct Snapshot {
  std::string group_name;
  const Template* tpl = nullptr;
  std::vector<StoredDeliverable> items;
};

// The owner's group name, its workflow template and its deliverables.
Snapshot snapshot(App& app, const http::Request& req) {
  const auto id = group_id_param(req);
  // Everything is read in one database call. The group is looked up with the caller's id, and a
  // failed lookup ends in a 404 before any deliverable is loaded.
  return app.db.run([&](db::Connection& c) {
    auto group = find_group(c, req.auth().id, id);
    if (!group) throw http::not_found("群组不存在");
    Snapshot s;
    s.group_name = group->at("name").as_string();
    const auto run = workflow::load_run(c, id);
    // The template of the group's run comes first. Without a run, or when its template name is
    // unknown, the one that best fits the members is used.
    s.tpl = run ? workflow::find_template(run->template_name) : nullptr;
    if (!s.tpl) {
      const auto* m = group->if_contains("members");
      // The array passed here is a temporary. That is fine because best_template returns a
      // reference into the template list, not into the members.
      s.tpl = &workflow::best_template(m && m->is_array() ? m->get_array() : json::array());
    }
    s.items = workflow::load_deliverables(c, id);
    return s;
  });
}

http::Response attachment(std::string body, std::string content_type, const std::string& name) {
  http::Response res;
  res.body = std::move(body);
  res.content_type = std::move(content_type);
  res.headers.emplace_back("Content-Disposition",
                           http::content_disposition("attachment", {}, name));
  return res;
}

// With `before` false, gives the deliverables of the stage itself; with it true, those of all
// earlier stages. For a stage at index 2 that means indexes 0 and 1. A stage the template doesn't
// have is a 404, not an empty list.
json::array stage_items(const Snapshot& s, const std::string& stage, bool before) {
  const int at = s.tpl->index_of(stage);
  if (at < 0) throw http::not_found("阶段不存在");
  json::array out;
  for (const auto& d : s.items) {
    const int i = s.tpl->index_of(d.stage_id);
    // index_of is negative for a stage id the template doesn't know. Without i >= 0, such items
    // would count as coming before every stage.
    if (before ? (i >= 0 && i < at) : d.stage_id == stage) {
      out.push_back(workflow::deliverable_json(*s.tpl, d, s.items));
    }
  }
  return out;
}

using http::Request;
using http::Response;
using workflow::Engine;

// Handlers answering from the engine, which holds the runs.
using EngineHandler = Response (*)(Engine&, Request&);
// Handlers answering from the stored deliverables.
using StoreHandler = Response (*)(App&, Request&);

Response templates(Request&) { return Response::json(workflow::templates_json()); }

Response status(Engine& e, Request& req) {
  return Response::json(e.status(req.auth(), group_id_param(req)));
}

Response interrupted(Engine& e, Request& req) {
  return Response::json(e.interrupted(req.auth(), group_id_param(req)));
}

Response kanban(Engine& e, Request& req) {
  return Response::json(e.kanban(req.auth(), group_id_param(req)));
}

Response start(Engine& e, Request& req) {
  // A missing user_input reaches the engine as an empty string.
  const auto input = req.fields().opt_string("user_input").value_or("");
  return Response::json(e.start_run(req.auth(), group_id_param(req), input));
}

Response retry(Engine& e, Request& req) {
  auto stage = req.fields().opt_string("output");
  // An empty `output` counts as not sent, so the engine gets nullopt and never an empty string.
  if (stage && stage->empty()) stage.reset();
  return Response::json(e.retry(req.auth(), group_id_param(req), stage));
}

Response reset(Engine& e, Request& req) {
  return Response::json(e.reset(req.auth(), group_id_param(req)));
}

Response testing_pass(Engine& e, Request& req) {
  return Response::json(e.testing_pass(req.auth(), group_id_param(req)));
}

Response assign_issue(Engine& e, Request& req) {
  const auto f = req.fields();
  // Missing fields are passed on as "", so it is the engine that has to deal with them.
  return Response::json(e.assign_issue(req.auth(), group_id_param(req),
                                       f.opt_string("issue_type").value_or(""),
                                       f.opt_string("issues").value_or("")));
}

Response user_acceptance(Engine& e, Request& req) {
  const auto passed = req.query_value("passed").value_or("");
  // Only the exact words are accepted, so that a missing or misspelt value such as "1" isn't taken
  // for a rejection. The error is answered as JSON with success = false instead of being thrown.
  if (passed != "true" && passed != "false") {
    return Response::json(
        json::object{{"success", false}, {"error", "passed 只能是 true 或 false"}});
  }
  return Response::json(e.user_acceptance(req.auth(), group_id_param(req), passed == "true",
                                          req.query_value("issues").value_or("")));
}

Response deliverables(App& app, Request& req) {
  const auto s = snapshot(app, req);
  return Response::json(workflow::deliverables_json(*s.tpl, s.items));
}

Response stage_deliverables(App& app, Request& req) {
  const auto s = snapshot(app, req);
  return Response::json(json::object{{"stage_id", req.param("stage")},
                                     {"deliverables", stage_items(s, req.param("stage"), false)}});
}

Response stage_inputs(App& app, Request& req) {
  const auto s = snapshot(app, req);
  return Response::json(json::object{{"stage_id", req.param("stage")},
                                     {"inputs", stage_items(s, req.param("stage"), true)}});
}

Response deliverable(App& app, Request& req) {
  const auto s = snapshot(app, req);
  for (const auto& d : s.items) {
    // Compared as text, so a parameter that isn't a number needs no parsing and simply matches
    // nothing; "007" doesn't match 7. Only this group's items are searched, which makes another
    // group's deliverable a 404 as well.
    if (std::to_string(d.id) == req.param("deliverableId")) {
      return Response::json(workflow::deliverable_json(*s.tpl, d, s.items));
    }
  }
  throw http::not_found("产出物不存在");
}

Response export_markdown(App& app, Request& req) {
  const auto s = snapshot(app, req);
  // The file is named after the group's id, not its name: group 7 gives deliverables_7.md.
  const auto id = std::to_string(group_id_param(req));
  return attachment(
      workflow::markdown_export(s.group_name, *s.tpl, s.items, iso_utc(app.clock.now_ms())),
      "text/markdown; charset=utf-8", "deliverables_" + id + ".md");
}

Response export_zip(App& app, Request& req) {
  const auto s = snapshot(app, req);
  const auto id = std::to_string(group_id_param(req));
  return attachment(workflow::zip_export(s.group_name, *s.tpl, s.items), "application/zip",
                    "deliverables_" + id + ".zip");
}

// The engine runs the stages in the background and hears the members' replies.
std::shared_ptr<Engine> start_engine(App& app) {
  // The bound is applied before the cast: 0 becomes 1, and a negative setting can't turn into a
  // huge unsigned number.
  auto engine = std::make_shared<Engine>(
      app, static_cast<std::size_t>(std::max(1, app.options.chat_concurrency)));
  engine->start();
  // This hook owns a share of the engine, so the engine still exists when the application stops.
  app.on_stop.push_back([engine] { engine->stop(); });
  // Holds only a weak reference, so the hook doesn't keep the engine alive, and a reply that
  // arrives after it is gone is dropped.
  app.on_reply.push_back([weak = std::weak_ptr(engine)](const chat::MemberReply& r) {
    if (auto e = weak.lock()) e->on_reply(r);
  });
  return engine;
}

}  // namespace

void install_workflows(App& app) {
  using http::Access;
  // Comes before start_engine, so that the engine finds its tables in place.
  workflow::migrate_store(app.db);
  const auto engine = start_engine(app);
  // Each handler keeps its own shared_ptr, so the engine lives at least as long as the routes that
  // call it.
  const auto on_engine = [engine](EngineHandler h) -> http::Handler {
    return [engine, h](Request& req) { return h(*engine, req); };
  };
  // `app` is captured by reference and must outlive the registered handlers.
  const auto on_store = [&app](StoreHandler h) -> http::Handler {
    return [&app, h](Request& req) { return h(app, req); };
  };
  // Every GET below needs the read permission and every POST the write permission; a new route
  // should keep to this split.
  const auto read = Access::need(perm::kWorkflowsRead);
  const auto write = Access::need(perm::kWorkflowsWrite);
  const std::string base = "/api/workflows/groups/{groupId}";
  auto& r = app.router;
  r.get("/api/workflows/templates", read, templates);
  r.get(base + "/status", read, on_engine(status));
  r.get(base + "/interrupted", read, on_engine(interrupted));
  // The board's path lies under /api/groups, outside `base`, but the engine answers it like the
  // others.
  r.get("/api/groups/{groupId}/tasks/kanban", read, on_engine(kanban));
  r.post(base + "/start", write, on_engine(start));
  r.post(base + "/retry", write, on_engine(retry));
  r.post(base + "/reset", write, on_engine(reset));
  r.post(base + "/testing-pass", write, on_engine(testing_pass));
  r.post(base + "/assign-issue", write, on_engine(assign_issue));
  r.post(base + "/user-acceptance", write, on_engine(user_acceptance));
  r.get(base + "/deliverables", read, on_store(deliverables));
  r.get(base + "/stages/{stage}/deliverables", read, on_store(stage_deliverables));
  r.get(base + "/stages/{stage}/inputs", read, on_store(stage_inputs));
  r.get(base + "/deliverables/{deliverableId}", read, on_store(deliverable));
  r.get(base + "/export-markdown", read, on_store(export_markdown));
  r.get(base + "/export-zip", read, on_store(export_zip));
}

}  // namespace orvanta
