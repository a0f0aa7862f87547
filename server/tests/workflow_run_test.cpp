// Project workflows on the demo gateway: a whole run from start through the
// automatic hand-offs and both verdicts to "completed", the loops back from
// the tester's assignment and the user's rejection, deliverables and their
// exports, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "chat_support.h"
#include "harness.h"
#include "workflow_support.h"
#include "ws_client.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

// Drives complete workflow runs over HTTP against one demo server that the whole suite shares,
// with its admin token, a second account and the demo group's members kept in static fields. A run
// begins with a start request and a chat message that makes the first actor answer; the server
// then calls the following stages itself, so tests poll the status until the run waits for a
// verdict, and post that verdict. The first test uses the demo group itself, while the others
// create groups of their own, because a group whose run is in progress refuses another start.
class WorkflowRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 lets the system pick a free port for the gateway, so parallel test processes do not
    // collide on it.
    server = new PlatformServer(
        {"--demo", "--gateway-listen", "127.0.0.1:0", "--gateway-stream-interval", "0"});
    admin = server->admin_token();
    stranger = server->sign_in("13900000301");
    const auto groups = server->client().get("/api/groups", admin);
    for (const auto& g : groups.arr()) {
      if (g.at("name") == "演示协作群") {
        // The list gives the id as a number, but paths and socket messages need it as text. If no
        // group has this name, the id stays empty, and the first test asserts on that before using
        // it.
        demo_group = std::to_string(g.at("id").as_int64());
        demo_members = g.at("members").as_array();
      }
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // A new group of the demo members (or of `members`), owned by the admin.
  static std::string new_group(const std::string& name, const json::array* members = nullptr) {
    return ChatSetup{server->port(), admin}.group(name, members ? *members : demo_members);
  }

  // Starts the run and lets the first stage's actor answer in the chat, as
  // the chat screen does: "@" + name + " " + prompt.
  static json::object start(const std::string& group, const std::string& need) {
    const auto c = server->client();
    const auto r = c.post(wf_path(group, "start"), json::object{{"user_input", need}}, admin);
    EXPECT_EQ(success_of(r), "ok");
    const auto answer = r.obj();
    // The answer names the actor by id, while the mention needs the display name, so it is looked
    // up in demo_members. The group being started must therefore be made of those members: an
    // unknown id would leave the name empty and the mention blank.
    std::string name;
    for (const auto& m : demo_members) {
      if (m.at("id") == answer.at("actor_id")) name = m.at("name").as_string();
    }
    EventStream s(
        server->port(), "/api/chat/groups/" + group + "/chat/stream",
        chat_body("@" + name + " " + text_of(answer, "prompt"), {text_of(answer, "actor_id")}),
        admin);
    // The stream is read to its end before returning, and its last event must be member_done, so
    // the first actor has finished answering when a caller begins to poll for later stages.
    const auto events = s.rest();
    EXPECT_TRUE(!events.empty() && events.back().name == "member_done");
    return answer;
  }

  // Returns just the body and does not check the HTTP status, so callers compare the "success"
  // field themselves.
  static json::object post(const std::string& group, const std::string& what,
                           const json::object& body = {}) {
    return server->client().post(wf_path(group, what), body, admin).obj();
  }

  // Static because the test framework builds a new fixture object for every test, while the server
  // and what was read from it have to outlive them all.
  static PlatformServer* server;
  static std::string admin, stranger, demo_group;
  static json::array demo_members;
};

PlatformServer* WorkflowRunTest::server = nullptr;
std::string WorkflowRunTest::admin, WorkflowRunTest::stranger, WorkflowRunTest::demo_group;
json::array WorkflowRunTest::demo_members;

// Returns what the command wrote to standard output, or an empty string if it could not be
// launched. Callers search this text, so a failed launch shows up as a missing match.
std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The close call returns the command's wait status, which is zero only for a clean exit. Any
    // other result is appended to the text, so it is printed along with a failed expectation.
    if (::pclose(p) != 0) out += "\n(exit status not 0)";
  }
  return out;
}

TEST_F(WorkflowRunTest, DemoRunGoesFromStartToCompletedWithDeliverables) {
  ASSERT_FALSE(demo_group.empty());
  const auto c = server->client();
  const auto templates = c.get("/api/workflows/templates", admin);
  ASSERT_EQ(templates.status, 200u);
  const auto& first = templates.obj().at("templates").as_array().at(0).as_object();
  EXPECT_EQ(first.at("name"), "软件开发");
  EXPECT_EQ(first.at("stages").as_array().size(), 5u);

  // The socket joins the group, and a round trip completes, before the run is started; otherwise
  // the architect's messages could be pushed before this client is listening.
  WsClient ws(server->port(), "/ws?token=" + admin);
  ws.send(json::object{{"type", "join_group"}, {"group_id", demo_group}});
  ASSERT_TRUE(ws.round_trip());

  const auto started = start(demo_group, "做一个待办应用");
  EXPECT_EQ(started.at("stage_name"), "需求分析");
  EXPECT_EQ(started.at("actor_id"), "instance.product-member");
  EXPECT_NE(text_of(started, "prompt").find("项目需求：做一个待办应用"), std::string::npos);

  // A second start while the run goes on is refused.
  const auto again = c.post(wf_path(demo_group, "start"), json::object{{"user_input", "x"}}, admin);
  EXPECT_EQ(success_of(again), "refused: 工作流正在运行中，请先完成或重置");

  // Design and development are called by the server; testing waits for a verdict.
  auto status = wait_status(c, admin, demo_group, waiting_in("testing"));
  EXPECT_EQ(completed_stages(status),
            (std::vector<std::string>{"requirements", "design", "development"}));
  EXPECT_EQ(status.at("current_stage").at("name"), "测试验证");
  EXPECT_EQ(status.at("next_stage").at("id"), "user_acceptance");

  // The architect's reply was pushed live and stored in the group.
  // (The product manager's typing came first, from the chat endpoint.)
  std::optional<json::object> typing;
  // Skips typing events of other members. When no further event comes, the result is empty, the
  // loop ends and the assertion below fails.
  while ((typing = ws.next("typing_start")) &&
         typing->at("data").at("member_id") != "instance.architect-member") {
  }
  ASSERT_TRUE(typing);
  // With the architect's typing_start consumed, the next message has to be the architect's,
  // followed by a typing_end.
  const auto pushed = ws.next("new_message");
  ASSERT_TRUE(pushed);
  const auto& message = pushed->at("data").at("message").as_object();
  EXPECT_EQ(message.at("senderId"), "instance.architect-member");
  EXPECT_NE(text_of(message, "content").find("```mermaid"), std::string::npos);
  EXPECT_TRUE(ws.next("typing_end"));
  std::set<std::string> senders;
  const auto stored = c.get("/api/groups/" + demo_group, admin);
  for (const auto& m : stored.obj().at("messages").as_array()) {
    senders.insert(text_of(m.as_object(), "senderId"));
  }
  // The tester is expected here although testing is not yet passed: the tester's reply is stored
  // first, and the run then waits for the verdict.
  for (const auto* id :
       {"instance.architect-member", "instance.developer-member", "instance.tester-member"}) {
    EXPECT_TRUE(senders.count(id)) << id;
  }

  EXPECT_EQ(success_of(c.post(wf_path(demo_group, "testing-pass"), json::object{}, admin)), "ok");
  wait_status(c, admin, demo_group, waiting_in("user_acceptance"));
  // The verdict travels in the query and the body stays empty. An empty issues value is accepted
  // when the user passes the run.
  EXPECT_EQ(success_of(c.post(wf_path(demo_group, "user-acceptance?passed=true&issues="),
                              json::object{}, admin)),
            "ok");
  // Read once without polling, so the run must already be completed when the acceptance request
  // has been answered.
  status = c.get(wf_path(demo_group, "status"), admin).obj();
  EXPECT_EQ(status.at("status"), "completed");
  EXPECT_EQ(completed_stages(status).size(), 5u);
  EXPECT_EQ(log_actions(status).back(), "complete");

  // Deliverables: kinds and codes by stage, counted words and validation.
  const auto d = c.get(wf_path(demo_group, "deliverables"), admin);
  ASSERT_EQ(d.status, 200u);
  // Each deliverable is flattened to "stage code type format", so the single comparison below
  // checks order, numbering, kinds and formats together and also catches extra or missing items.
  std::vector<std::string> seen;
  for (const auto& stage : d.obj().at("deliverables").as_array()) {
    for (const auto& item : stage.at("deliverables").as_array()) {
      const auto& o = item.as_object();
      seen.push_back(text_of(stage.as_object(), "stage_id") + " " + text_of(o, "code") + " " +
                     text_of(o, "type") + " " + text_of(o, "format"));
      EXPECT_GT(o.at("word_count").as_int64(), 0) << text_of(o, "code");
      EXPECT_FALSE(text_of(o, "content_preview").empty());
      EXPECT_FALSE(text_of(o, "produced_by").empty());
      const auto& v = o.at("validation").as_object();
      EXPECT_TRUE(v.at("passed").as_bool()) << text_of(o, "code");
      EXPECT_TRUE(v.at("warnings").as_array().empty()) << text_of(o, "code") << json::serialize(v);
    }
  }
  // Numbering restarts in each stage under that stage's own prefix: the design output gives
  // DES-001 for the document and DES-002 for its diagram. User acceptance is completed too but
  // adds nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "requirements REQ-001 document markdown",
                      "design DES-001 spec markdown",
                      "design DES-002 diagram mermaid",
                      "development DEV-001 document markdown",
                      "development DEV-002 code python",
                      "testing TEST-001 report markdown",
                  }));

  // The ZIP opens with a standard unzip and holds every deliverable and the index.
  const auto zip = c.get(wf_path(demo_group, "export-zip"), admin);
  ASSERT_EQ(zip.status, 200u);
  EXPECT_NE(zip.header("content-disposition").find("deliverables_" + demo_group + ".zip"),
            std::string::npos);
  // Written beside the server's data directory rather than inside it, with the group id in the
  // name, and removed once the checks are done.
  const auto path = server->data_dir() + "/../wf_export_" + demo_group + ".zip";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before unzip opens it. Binary mode keeps the archive's bytes unchanged.
  std::ofstream(path, std::ios::binary) << zip.raw;
  const auto listing = run_command("unzip -l '" + path + "'");
  // Entry names join the stage id and the code, and the ending follows the format: mermaid becomes
  // .mmd, python .py and markdown .md.
  for (const auto* name : {"README.md", "requirements_REQ-001.md", "design_DES-002.mmd",
                           "development_DEV-002.py", "testing_TEST-001.md"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  }
  // Listing reads just the directory of the archive; the test option unpacks every entry and
  // compares its checksum, so damaged contents are noticed here.
  EXPECT_NE(run_command("unzip -t '" + path + "'").find("No errors detected"), std::string::npos);
  const auto readme = run_command("unzip -p '" + path + "' README.md");
  EXPECT_NE(readme.find("| 需求分析 | REQ-001 | 需求文档 |"), std::string::npos) << readme;
  std::remove(path.c_str());

  const auto md = c.get(wf_path(demo_group, "export-markdown"), admin);
  ASSERT_EQ(md.status, 200u);
  EXPECT_NE(md.header("content-disposition").find("deliverables_" + demo_group + ".md"),
            std::string::npos);
  EXPECT_NE(md.raw.find("## 目录"), std::string::npos);
  for (const auto* code : {"REQ-001", "DES-002", "DEV-002", "TEST-001"}) {
    EXPECT_NE(md.raw.find(std::string("### ") + code), std::string::npos) << code;
  }
}

TEST_F(WorkflowRunTest, TesterAssignmentAndUserRejectionLoopBack) {
  const auto group = new_group("回路群");
  const auto c = server->client();
  start(group, "做一个记账应用");
  wait_status(c, admin, group, waiting_in("testing"));

  // Both requests must be turned down without moving the run, because the checks that follow need
  // it still waiting in testing. Issues made of spaces count as blank.
  const struct {
    const char* what;
    json::object body;
    const char* answer;
  } refusals[] = {
      {"blank issues", {{"issue_type", "frontend"}, {"issues", "  "}}, "refused: 请描述问题"},
      {"unknown type",
       {{"issue_type", "design"}, {"issues", "x"}},
       "refused: issue_type 只能是 frontend、backend 或 both"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(success_of(c.post(wf_path(group, "assign-issue"), r.body, admin)), r.answer)
        << r.what;
  }
  EXPECT_EQ(
      success_of(c.post(wf_path(group, "user-acceptance?passed=true"), json::object{}, admin)),
      "refused: 当前不在用户验收阶段");

  // The assignment sends the run back through development, then testing again.
  const auto assigned =
      post(group, "assign-issue", {{"issue_type", "frontend"}, {"issues", "登录按钮点击无响应"}});
  EXPECT_EQ(assigned.at("success"), true);
  // Waiting in testing was already true before the assignment, so that condition alone could be
  // met by the old state. Requiring the logged "assign" as well ties the result to the new pass.
  auto status = wait_status(c, admin, group, [](const json::object& s) {
    const auto actions = log_actions(s);
    return std::count(actions.begin(), actions.end(), "assign") == 1 && waiting_in("testing")(s);
  });
  const auto logs = status.at("logs").as_array();
  std::vector<std::string> after_assign;
  // Completions logged before the assignment belong to the first pass and are ignored, which
  // leaves development and then testing. Testing logs its completion when the tester has replied,
  // while the stage still waits for a verdict.
  bool seen_assign = false;
  for (const auto& l : logs) {
    seen_assign = seen_assign || l.at("action") == "assign";
    if (seen_assign && l.at("action") == "complete") {
      after_assign.push_back(text_of(l.as_object(), "message"));
    }
  }
  EXPECT_EQ(after_assign,
            (std::vector<std::string>{"「开发实现」阶段完成", "「测试验证」阶段完成"}));
  // The assigned issue becomes a task of its own, named with a fixed prefix and the issue text,
  // and it is done once development has run again. Testing alone remains in progress, at 90 rather
  // than 100 because its verdict is still open.
  const auto kanban = c.get("/api/groups/" + group + "/tasks/kanban", admin).obj().at("kanban");
  bool issue_done = false;
  for (const auto& t : kanban.at("completed").as_array()) {
    issue_done = issue_done || text_of(t.as_object(), "name") == "修复问题：登录按钮点击无响应";
  }
  EXPECT_TRUE(issue_done) << json::serialize(kanban);
  ASSERT_EQ(kanban.at("in_progress").as_array().size(), 1u);
  EXPECT_EQ(kanban.at("in_progress").at(0).at("name"), "测试验证");
  EXPECT_EQ(kanban.at("in_progress").at(0).at("progress"), 90);

  // A rejection goes back to the tester with the user's issues (percent-
  // encoded in the query), or with the default text when there are none.
  const struct {
    const char* query;
    const char* logged;
  } rejections[] = {
      {"%E9%A1%B5%E9%9D%A2%E5%8A%A0%E8%BD%BD%E5%A4%AA%E6%85%A2", "用户验收未通过：页面加载太慢"},
      {"", "用户验收未通过：用户验收发现问题"},
  };
  // Both rounds use the same run and its log keeps earlier rejections, so the wait compares with a
  // running total: 1 in the first round, 2 in the second.
  long rejected = 0;
  for (const auto& r : rejections) {
    SCOPED_TRACE(r.logged);
    // Each round starts with the run waiting in testing, as the previous round left it, so testing
    // has to be passed again before the user can reject.
    EXPECT_EQ(post(group, "testing-pass").at("success"), true);
    wait_status(c, admin, group, waiting_in("user_acceptance"));
    EXPECT_EQ(
        post(group, std::string("user-acceptance?passed=false&issues=") + r.query).at("success"),
        true);
    ++rejected;
    status = wait_status(c, admin, group, [rejected](const json::object& s) {
      const auto actions = log_actions(s);
      return std::count(actions.begin(), actions.end(), "reject") == rejected &&
             waiting_in("testing")(s);
    });
    bool logged = false;
    // The whole log is searched, but the two expected texts differ, so a match cannot come from
    // the other round.
    for (const auto& l : status.at("logs").as_array()) {
      logged = logged || l.at("message") == r.logged;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(status.at("status"), "running");
    // The rejection takes testing off the completed list again, which leaves development as its
    // last entry.
    EXPECT_EQ(completed_stages(status).back(), "development");
  }
}

TEST_F(WorkflowRunTest, RefusalsAndOtherUsersGroups) {
  const auto c = server->client();
  const auto group = new_group("拒绝群");

  // Another user's group is 404 on every endpoint.
  const struct {
    const char* method;
    std::string path;
  } endpoints[] = {
      {"GET", wf_path(group, "status")},
      {"GET", wf_path(group, "interrupted")},
      {"GET", "/api/groups/" + group + "/tasks/kanban"},
      {"POST", wf_path(group, "start")},
      {"POST", wf_path(group, "retry")},
      {"POST", wf_path(group, "reset")},
      {"POST", wf_path(group, "testing-pass")},
      {"POST", wf_path(group, "assign-issue")},
      {"POST", wf_path(group, "user-acceptance?passed=true")},
      {"GET", wf_path(group, "deliverables")},
      {"GET", wf_path(group, "export-markdown")},
      {"GET", wf_path(group, "export-zip")},
  };
  // The stranger is a signed-in account, so the 404 comes from not owning the group and not from a
  // missing sign-in. Every POST gets the same body, whether or not the endpoint uses it.
  for (const auto& e : endpoints) {
    const auto r = std::string(e.method) == "GET"
                       ? c.get(e.path, stranger)
                       : c.post(e.path, json::object{{"issue_type", "frontend"}}, stranger);
    EXPECT_EQ(r.status, 404u) << e.method << " " << e.path;
  }

  // Actions that do not fit an idle run.
  const struct {
    const char* what;
    const char* answer;
  } idle[] = {
      {"reset", "refused: 工作流尚未启动，无需重置"},
      {"retry", "refused: 工作流尚未启动，无法重试"},
      {"testing-pass", "refused: 工作流尚未启动"},
  };
  // Sent by the owner, so these requests get past the ownership check and are refused for the
  // state of the run.
  for (const auto& a : idle) {
    EXPECT_EQ(success_of(c.post(wf_path(group, a.what), json::object{}, admin)), a.answer);
  }
  // Still idle also shows that the stranger's start request above had no effect. The template name
  // is already there before a start, chosen from the members' roles.
  const auto status = c.get(wf_path(group, "status"), admin).obj();
  EXPECT_EQ(status.at("status"), "idle");
  EXPECT_EQ(status.at("template_name"), "软件开发");

  // A group without a tester starts: the closest member plays testing, and the
  // board says so. Only a group without an active member is refused.
  json::array no_tester, inactive;
  for (const auto& m : demo_members) {
    if (m.at("roleName") != "测试工程师") no_tester.push_back(m);
    // Works on a copy, so the shared demo_members keep their active flag for other tests; the
    // inactive group differs from the demo group in nothing else.
    auto off = m.as_object();
    off["is_active"] = false;
    inactive.push_back(std::move(off));
  }
  const auto partial = new_group("缺角色群", &no_tester);
  EXPECT_EQ(success_of(c.post(wf_path(partial, "start"), json::object{{"user_input", "x"}}, admin)),
            "ok");
  // Stays empty if the casting has no entry for testing, which makes the prefix check below fail.
  // Just the prefix is compared, so the test does not depend on which member stands in for the
  // tester.
  std::string testing_reason;
  const auto partial_status = c.get(wf_path(partial, "status"), admin).obj();
  for (const auto& cast : partial_status.at("casting").as_array()) {
    if (cast.at("stage_id") == "testing") testing_reason = cast.at("reason").as_string().c_str();
  }
  EXPECT_TRUE(testing_reason.starts_with("群组没有「测试工程师」")) << testing_reason;
  const auto idle_only = new_group("无人群", &inactive);
  EXPECT_EQ(
      success_of(c.post(wf_path(idle_only, "start"), json::object{{"user_input", "x"}}, admin)),
      "refused: 群组中没有可参与的成员，无法启动「软件开发」工作流");
}

}  // namespace
