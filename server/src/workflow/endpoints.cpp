#include <iostream>

#include "api/groups.h"
#include "app.h"
#include "chat/observer.h"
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

struct Snapshot {
  std::string group_name;
  const Template* tpl = nullptr;
  std::vector<StoredDeliverable> items;
};

// The owner's group name, its workflow template and its deliverables.
Snapshot snapshot(App& app, const http::Request& req) {
  const auto id = group_id_param(req);
  return app.db.run([&](db::Connection& c) {
    auto group = find_group(c, req.auth().id, id);
    if (!group) throw http::not_found("群组不存在");
    Snapshot s;
    s.group_name = group->at("name").as_string();
    const auto run = workflow::load_run(c, id);
    s.tpl = run ? workflow::find_template(run->template_name) : nullptr;
    if (!s.tpl) {
      const auto* m = group->if_contains("members");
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

json::array stage_items(const Snapshot& s, const std::string& stage, bool before) {
  const int at = s.tpl->index_of(stage);
  if (at < 0) throw http::not_found("阶段不存在");
  json::array out;
  for (const auto& d : s.items) {
    const int i = s.tpl->index_of(d.stage_id);
    if (before ? (i >= 0 && i < at) : d.stage_id == stage) {
      out.push_back(workflow::deliverable_json(*s.tpl, d, s.items));
    }
  }
  return out;
}

}  // namespace

void install_workflows(App& app) {
  using http::Access;
  using http::Request;
  using http::Response;
  workflow::migrate_store(app.db);
  auto engine = std::make_shared<workflow::Engine>(
      app, static_cast<std::size_t>(std::max(1, app.options.chat_concurrency)));
  engine->start();
  app.on_stop.push_back([engine] { engine->stop(); });
  app.on_reply.push_back([weak = std::weak_ptr(engine)](const chat::MemberReply& r) {
    if (auto e = weak.lock()) e->on_reply(r);
  });

  auto& r = app.router;
  const std::string base = "/api/workflows/groups/{groupId}";
  r.get("/api/workflows/templates", Access::need(perm::kWorkflowsRead),
        [](Request&) { return Response::json(workflow::templates_json()); });
  r.get(base + "/status", Access::need(perm::kWorkflowsRead), [engine](Request& req) {
    return Response::json(engine->status(req.auth(), group_id_param(req)));
  });
  r.get(base + "/interrupted", Access::need(perm::kWorkflowsRead), [engine](Request& req) {
    return Response::json(engine->interrupted(req.auth(), group_id_param(req)));
  });
  r.get("/api/groups/{groupId}/tasks/kanban", Access::need(perm::kWorkflowsRead),
        [engine](Request& req) {
          return Response::json(engine->kanban(req.auth(), group_id_param(req)));
        });
  r.post(base + "/start", Access::need(perm::kWorkflowsWrite), [engine](Request& req) {
    const auto input = req.fields().opt_string("user_input").value_or("");
    return Response::json(engine->start_run(req.auth(), group_id_param(req), input));
  });
  r.post(base + "/retry", Access::need(perm::kWorkflowsWrite), [engine](Request& req) {
    auto stage = req.fields().opt_string("output");
    if (stage && stage->empty()) stage.reset();
    return Response::json(engine->retry(req.auth(), group_id_param(req), stage));
  });
  r.post(base + "/reset", Access::need(perm::kWorkflowsWrite), [engine](Request& req) {
    return Response::json(engine->reset(req.auth(), group_id_param(req)));
  });
  r.post(base + "/testing-pass", Access::need(perm::kWorkflowsWrite), [engine](Request& req) {
    return Response::json(engine->testing_pass(req.auth(), group_id_param(req)));
  });
  r.post(base + "/assign-issue", Access::need(perm::kWorkflowsWrite), [engine](Request& req) {
    const auto f = req.fields();
    return Response::json(engine->assign_issue(req.auth(), group_id_param(req),
                                               f.opt_string("issue_type").value_or(""),
                                               f.opt_string("issues").value_or("")));
  });
  r.post(base + "/user-acceptance", Access::need(perm::kWorkflowsWrite), [engine](Request& req) {
    const auto passed = req.query_value("passed").value_or("");
    if (passed != "true" && passed != "false") {
      return Response::json(
          json::object{{"success", false}, {"error", "passed 只能是 true 或 false"}});
    }
    return Response::json(engine->user_acceptance(req.auth(), group_id_param(req), passed == "true",
                                                  req.query_value("issues").value_or("")));
  });

  r.get(base + "/deliverables", Access::need(perm::kWorkflowsRead), [&app](Request& req) {
    const auto s = snapshot(app, req);
    return Response::json(workflow::deliverables_json(*s.tpl, s.items));
  });
  r.get(base + "/stages/{stage}/deliverables", Access::need(perm::kWorkflowsRead),
        [&app](Request& req) {
          const auto s = snapshot(app, req);
          return Response::json(
              json::object{{"stage_id", req.param("stage")},
                           {"deliverables", stage_items(s, req.param("stage"), false)}});
        });
  r.get(base + "/stages/{stage}/inputs", Access::need(perm::kWorkflowsRead), [&app](Request& req) {
    const auto s = snapshot(app, req);
    return Response::json(json::object{{"stage_id", req.param("stage")},
                                       {"inputs", stage_items(s, req.param("stage"), true)}});
  });
  r.get(base + "/deliverables/{deliverableId}", Access::need(perm::kWorkflowsRead),
        [&app](Request& req) {
          const auto s = snapshot(app, req);
          for (const auto& d : s.items) {
            if (std::to_string(d.id) == req.param("deliverableId")) {
              return Response::json(workflow::deliverable_json(*s.tpl, d, s.items));
            }
          }
          throw http::not_found("产出物不存在");
        });
  r.get(base + "/export-markdown", Access::need(perm::kWorkflowsRead), [&app](Request& req) {
    const auto s = snapshot(app, req);
    const auto id = std::to_string(group_id_param(req));
    return attachment(
        workflow::markdown_export(s.group_name, *s.tpl, s.items, iso_utc(app.clock.now_ms())),
        "text/markdown; charset=utf-8", "deliverables_" + id + ".md");
  });
  r.get(base + "/export-zip", Access::need(perm::kWorkflowsRead), [&app](Request& req) {
    const auto s = snapshot(app, req);
    const auto id = std::to_string(group_id_param(req));
    return attachment(workflow::zip_export(s.group_name, *s.tpl, s.items), "application/zip",
                      "deliverables_" + id + ".zip");
  });
}

}  // namespace orvanta
