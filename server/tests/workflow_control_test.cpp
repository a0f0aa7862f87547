// Project workflows against a model upstream the test controls: a blocked
// stage and its retry, a reset or a deleted group cancelling the call in
// flight, a restart or stop mid-run or a long silence reported as
// interrupted, and a second server on the same data directory refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "chat_support.h"
#include "harness.h"
#include "workflow_support.h"
#include "ws_client.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

enum class Architect { replies, fails, holds };

// Every member replies with a short document at once; the architect and the
// tester do what the test says.
struct Upstream {
  std::atomic<Architect> architect{Architect::replies};
  std::atomic<Architect> tester{Architect::replies};
  std::atomic<int> cut{0};  // held calls the server closed

  bool wait_cut(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (cut < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cut >= n;
  }
  FakeUpstream up{[this](const UpstreamCall& call, UpstreamPeer& peer) {
    const auto mode = call.body.find("你是团队中的架构师") != std::string::npos ? architect.load()
                      : call.body.find("你是团队中的测试工程师") != std::string::npos
                          ? tester.load()
                          : Architect::replies;
    if (mode == Architect::fails) {
      peer.reply(500, R"({"error":{"message":"upstream broke"}})");
      return;
    }
    if (mode == Architect::holds) {
      peer.begin_sse();
      peer.delta("思考中");
      if (peer.wait_closed(std::chrono::seconds(30))) ++cut;
      return;
    }
    peer.begin_sse();
    peer.delta("# 文档\n## 功能需求\n## 验收标准\n## 架构设计\n## 接口设计\n## 测试结论\n");
    peer.done();
  }};
};

// A group of four members on the upstream; its id.
std::string team(PlatformServer& server, const std::string& token, const std::string& name,
                 unsigned short port) {
  ChatSetup s{server.port(), token};
  const auto inst = s.instance(name + "实例", port);
  return s.group(name, {chat_member("pm", "产品经理", "product", inst),
                        chat_member("arch", "架构师", "architect", inst),
                        chat_member("dev", "后端工程师", "backend", inst),
                        chat_member("qa", "测试工程师", "tester", inst)});
}

// Starts the run and has the product manager answer in the chat.
void start_and_hand_off(PlatformServer& server, const std::string& token,
                        const std::string& group) {
  const auto r = server.client().post(wf_path(group, "start"),
                                      json::object{{"user_input", "做一个博客"}}, token);
  ASSERT_EQ(success_of(r), "ok");
  EventStream s(server.port(), "/api/chat/groups/" + group + "/chat/stream",
                chat_body("@产品经理 " + text_of(r.obj(), "prompt"), {"pm"}), token);
  s.rest();
}

// A run of a new team whose design stage is calling the architect, who holds
// the call.
std::string held_in_design(PlatformServer& server, Upstream& u, const std::string& owner,
                           const std::string& name) {
  u.architect = Architect::holds;
  const auto group = team(server, owner, name, u.up.port());
  start_and_hand_off(server, owner, group);
  EXPECT_TRUE(u.up.wait_calls(2));
  return group;
}

json::array interrupted(PlatformServer& server, const std::string& token,
                        const std::string& group) {
  const auto r = server.client().get(wf_path(group, "interrupted"), token);
  EXPECT_EQ(r.status, 200u);
  return r.obj().at("interrupted").as_array();
}

void expect_blocked_in_design(const json::array& list, const std::string& reason) {
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at(0).at("stage_id"), "design");
  EXPECT_EQ(list.at(0).at("status"), "blocked");
  EXPECT_EQ(text_of(list.at(0).as_object(), "blocked_reason"), reason);
}

// The "workflow_update" frames received up to the first for `stage` and
// `step`, each as "status stage step"; fails the test when none comes.
std::vector<std::string> workflow_updates_until(WsClient& ws, const std::string& stage,
                                                const std::string& step) {
  std::vector<std::string> seen;
  while (auto frame = ws.next("workflow_update")) {
    const auto& d = frame->at("data").as_object();
    seen.push_back(text_of(d, "status") + " " + text_of(d, "stage") + " " + text_of(d, "step"));
    if (text_of(d, "stage") == stage && text_of(d, "step") == step) return seen;
  }
  ADD_FAILURE() << "no workflow_update for " << stage << " " << step << " after " << seen.size()
                << " frames";
  return seen.empty() ? std::vector<std::string>{""} : seen;
}

class WorkflowControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new PlatformServer();
    owner = server->sign_in("13900000311");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static PlatformServer* server;
  static std::string owner;
};

PlatformServer* WorkflowControlTest::server = nullptr;
std::string WorkflowControlTest::owner;

TEST_F(WorkflowControlTest, BlockedStageIsReportedAndRetried) {
  Upstream u;
  u.architect = Architect::fails;
  const auto group = team(*server, owner, "阻塞群", u.up.port());
  const auto c = server->client();
  WsClient ws(server->port(), "/ws?token=" + owner);
  ws.send(json::object{{"type", "join_group"}, {"group_id", group}});
  ASSERT_TRUE(ws.round_trip());
  start_and_hand_off(*server, owner, group);
  wait_status(c, owner, group, blocked_in("design"));
  // An open board hears of every change as it happens, the block included.
  EXPECT_EQ(workflow_updates_until(ws, "design", "blocked"),
            (std::vector<std::string>{"running requirements awaiting_user",
                                      "running design calling", "running design blocked"}));

  const auto list = interrupted(*server, owner, group);
  ASSERT_EQ(list.size(), 1u);
  const auto& entry = list.at(0).as_object();
  EXPECT_EQ(entry.at("stage_id"), "design");
  EXPECT_EQ(entry.at("status"), "blocked");
  EXPECT_EQ(entry.at("actor_role"), "架构师");
  EXPECT_EQ(text_of(entry, "blocked_reason").rfind("架构师：", 0), 0u) << entry;

  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), json::object{{"output", "deploy"}}, owner)),
            "refused: 工作流中没有阶段「deploy」");
  u.architect = Architect::replies;
  const auto retried = c.post(wf_path(group, "retry"), json::object{{"output", "design"}}, owner);
  EXPECT_EQ(success_of(retried), "ok");
  EXPECT_EQ(retried.obj().at("message"), "已重新执行「技术设计」阶段");
  wait_status(c, owner, group, waiting_in("testing"));
  EXPECT_TRUE(interrupted(*server, owner, group).empty());
  EXPECT_EQ(workflow_updates_until(ws, "testing", "waiting_gate"),
            (std::vector<std::string>{"running design calling", "running development calling",
                                      "running testing calling", "running testing waiting_gate"}));
  EXPECT_EQ(success_of(c.post(wf_path(group, "testing-pass"), json::object{}, owner)), "ok");
  EXPECT_EQ(workflow_updates_until(ws, "user_acceptance", "waiting_gate").size(), 1u);
}

TEST_F(WorkflowControlTest, ResetOrDeletingTheGroupCancelsTheCallInFlight) {
  Upstream u;
  u.architect = Architect::holds;
  const auto c = server->client();
  const auto group = team(*server, owner, "重置群", u.up.port());
  start_and_hand_off(*server, owner, group);
  ASSERT_TRUE(u.up.wait_calls(2));  // the product manager, then the architect

  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), json::object{}, owner)),
            "refused: 当前阶段正在执行中，请稍候");
  EXPECT_EQ(success_of(c.post(wf_path(group, "reset"), json::object{}, owner)), "ok");
  EXPECT_TRUE(u.wait_cut(1)) << "the architect's call was not cancelled";
  const auto status = c.get(wf_path(group, "status"), owner).obj();
  EXPECT_EQ(status.at("status"), "idle");
  const auto stored = c.get("/api/groups/" + group, owner);
  for (const auto& m : stored.obj().at("messages").as_array()) {
    EXPECT_NE(text_of(m.as_object(), "senderId"), "arch");
  }

  // A deleted group's call ends too.
  const auto doomed = team(*server, owner, "删除群", u.up.port());
  start_and_hand_off(*server, owner, doomed);
  ASSERT_TRUE(u.up.wait_calls(4));
  ASSERT_EQ(c.del("/api/groups/" + doomed, owner).status, 200u);
  EXPECT_TRUE(u.wait_cut(2)) << "the deleted group's call was not cancelled";
}

TEST(WorkflowRestartTest, CutAndSilentStagesAreInterrupted) {
  PlatformServer server;
  const auto owner = server.sign_in("13900000321");
  Upstream u;
  u.architect = Architect::holds;
  const auto cut = team(server, owner, "重启群", u.up.port());
  start_and_hand_off(server, owner, cut);
  ASSERT_TRUE(u.up.wait_calls(2));
  const auto silent = team(server, owner, "沉默群", u.up.port());
  ASSERT_EQ(success_of(server.client().post(wf_path(silent, "start"), json::object{}, owner)),
            "ok");

  server.kill_hard();  // a crash: nothing is recorded on the way out
  server.start();
  expect_blocked_in_design(interrupted(server, owner, cut), "服务重启，阶段执行被中断");
  // The first stage waits for the user, who has not asked for 12 minutes.
  EXPECT_TRUE(interrupted(server, owner, silent).empty());
  server.set_clock_offset(12 * 60 + 5);
  const auto late = interrupted(server, owner, silent);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late.at(0).at("stage_id"), "requirements");
  EXPECT_EQ(late.at(0).at("status"), "timeout");
  EXPECT_EQ(late.at(0).at("time_since_last"), "12 分钟");
}

// A testing stage cut by a restart waits for no one: the tester's verdicts
// say why it stopped and that only a retry helps, and after the retry the
// verdicts are taken again.
TEST(WorkflowRestartTest, VerdictsOnACutTestingStageAskForARetry) {
  PlatformServer server;
  const auto owner = server.sign_in("13900000324");
  Upstream u;
  u.tester = Architect::holds;
  const auto group = team(server, owner, "测试中断群", u.up.port());
  start_and_hand_off(server, owner, group);
  wait_status(server.client(), owner, group, [](const json::object& st) {
    return text_of(st, "stage") == "testing" && text_of(st, "step") == "calling";
  });

  server.kill_hard();
  u.tester = Architect::replies;
  server.start();
  const auto c = server.client();
  const auto status = c.get(wf_path(group, "status"), owner).obj();
  ASSERT_EQ(text_of(status, "stage"), "testing") << status;
  ASSERT_EQ(text_of(status, "step"), "blocked") << status;

  const std::string cut =
      "refused: 「测试验证」阶段已中断：服务重启，阶段执行被中断。请点击「重试此阶段」重新执行";
  const struct {
    const char* what;
    json::object body;
  } verdicts[] = {
      {"testing-pass", {}},
      {"assign-issue", {{"issue_type", "backend"}, {"issues", "登录失败"}}},
  };
  for (const auto& v : verdicts) {
    EXPECT_EQ(success_of(c.post(wf_path(group, v.what), v.body, owner)), cut) << v.what;
  }
  // The refusals changed nothing; the retry runs the tester again.
  EXPECT_EQ(text_of(c.get(wf_path(group, "status"), owner).obj(), "step"), "blocked");
  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), json::object{{"output", "testing"}}, owner)),
            "ok");
  wait_status(c, owner, group, waiting_in("testing"));
  EXPECT_EQ(success_of(c.post(wf_path(group, "testing-pass"), json::object{}, owner)), "ok");
}

// A stop records the stage in flight as cut by the stop; the next start
// offers it for retry, and the retry goes on.
TEST(WorkflowRestartTest, StopRecordsTheStageInFlightForRetry) {
  PlatformServer server;
  const auto owner = server.sign_in("13900000322");
  Upstream u;
  const auto group = held_in_design(server, u, owner, "停止群");

  server.stop();
  EXPECT_TRUE(u.wait_cut(1)) << "the architect's call outlived the server";
  u.architect = Architect::replies;
  server.start();
  expect_blocked_in_design(interrupted(server, owner, group), "服务停止，阶段执行被中断");
  const auto c = server.client();
  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), json::object{}, owner)), "ok");
  wait_status(c, owner, group, waiting_in("testing"));
}

// A second server on the same data directory says it is in use and exits
// without touching it: the first one's stage in flight is not marked
// interrupted and its upload spool files stay.
TEST(WorkflowRestartTest, SecondServerOnTheDirectoryLeavesTheFirstAlone) {
  PlatformServer server;
  const auto owner = server.sign_in("13900000323");
  Upstream u;
  const auto group = held_in_design(server, u, owner, "独占群");
  const auto spool = std::filesystem::path(server.data_dir()) / "files" / ".spool-in-progress";
  std::ofstream(spool) << "half an upload";

  const auto second = run_platform({"--listen", "127.0.0.1:0", "--data", server.data_dir()},
                                   std::chrono::seconds(30));
  EXPECT_TRUE(WIFEXITED(second.status) && !second.exited(0)) << "status " << second.status;
  EXPECT_NE(second.err.find(server.data_dir()), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;

  EXPECT_TRUE(std::filesystem::exists(spool));
  EXPECT_TRUE(interrupted(server, owner, group).empty());
  const auto status = server.client().get(wf_path(group, "status"), owner).obj();
  EXPECT_EQ(text_of(status, "step"), "calling") << status;
  EXPECT_EQ(u.cut.load(), 0);
}

}  // namespace
