// A user's running managed instance serves wherever an own instance does: in
// the instance list and its status check, as the team builder's instance, and
// as a group member's instance in the chat.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "chat_support.h"
#include "harness.h"
#include "quick_groups_support.h"

namespace orvanta::test {
namespace {

// A pool of two ports of its own, so that test processes side by side do not meet.
std::string random_pool() {
  std::mt19937 rng(std::random_device{}());
  const auto first = std::uniform_int_distribution<int>(31100, 32700)(rng);
  return std::to_string(first) + "-" + std::to_string(first + 1);
}

const json::object* find_by_id(const json::array& list, const std::string& id) {
  for (const auto& v : list) {
    if (text_of(v.as_object(), "id") == id) return &v.as_object();
  }
  return nullptr;
}

class ManagedMembersTest : public ::testing::Test {
 protected:
  PlatformServer server_{{"--port-pool", random_pool()}};
  HttpClient client_ = server_.client();
  Builder owner_{server_, server_.sign_in("13900000401")};

  // A running managed instance of the owner on one of its model configurations; its list id.
  std::string running_managed(std::int64_t config) {
    const auto made = client_.post(
        "/api/platform-instances",
        json::object{
            {"name", "托管一号"}, {"model_provider", "shared"}, {"model_config_id", config}},
        owner_.token);
    EXPECT_EQ(made.status, 201u) << made.raw;
    const auto id = std::to_string(made.obj().at("id").as_int64());
    for (int i = 0; i < 100; ++i) {
      const auto r = client_.get("/api/platform-instances/" + id, owner_.token);
      if (text_of(r.obj(), "status") == "running") return "managed-" + id;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the managed instance never ran";
    return {};
  }
};

TEST_F(ManagedMembersTest, IsListedAndCheckedForItsOwnerOnly) {
  const auto config = owner_.config({"orvanta-demo"}, "http://127.0.0.1:9/v1");
  const auto id = running_managed(config);
  const auto list = client_.get("/api/instances", owner_.token).arr();
  const auto* record = find_by_id(list, id);
  ASSERT_NE(record, nullptr) << json::serialize(list);
  EXPECT_EQ(record->at("managed"), true);
  EXPECT_EQ(record->at("group"), "托管");
  EXPECT_EQ(record->at("status"), "online");
  EXPECT_EQ(record->at("bound_model_config_id"), config);
  // The platform keeps the instance's token; the browser never gets it.
  EXPECT_FALSE(record->contains("token"));

  const auto checked =
      client_.post("/api/instances/check-all-status", json::object{}, owner_.token);
  ASSERT_EQ(checked.status, 200u) << checked.raw;
  bool online = false;
  for (const auto& r : checked.obj().at("results").as_array()) {
    online |=
        text_of(r.as_object(), "instance_id") == id && text_of(r.as_object(), "status") == "online";
  }
  EXPECT_TRUE(online) << checked.raw;

  const auto stranger = server_.sign_in("13900000402");
  EXPECT_TRUE(client_.get("/api/instances", stranger).arr().empty());

  // Stopped, it is no longer offered.
  const auto managed = id.substr(std::string("managed-").size());
  ASSERT_EQ(
      client_.post("/api/platform-instances/" + managed + "/stop", json::object{}, owner_.token)
          .status,
      200u);
  EXPECT_EQ(find_by_id(client_.get("/api/instances", owner_.token).arr(), id), nullptr);
}

TEST_F(ManagedMembersTest, TheTeamBuilderPutsMembersOnItAndTheyAnswerThroughIt) {
  // The configuration has no key, so a reply can only come through the instance.
  const auto config = owner_.config({"orvanta-demo"}, "http://127.0.0.1:9/v1");
  const auto id = running_managed(config);
  const auto built = owner_.build(json::object{
      {"task_description", "做一个待办应用"},
      {"preset_members",
       json::array{preset("前端开发", "小前", "负责页面"), preset("测试工程师", "小测")}}});
  ASSERT_EQ(built.status, 201u) << built.raw;
  const auto group_id = built.obj().at("group").at("id").as_int64();
  const auto group = owner_.group(group_id);
  const auto& members = group.at("members").as_array();
  ASSERT_EQ(members.size(), 2u);
  for (const auto& m : members) EXPECT_EQ(text_of(m.as_object(), "instance_id"), id);

  const auto member = text_of(members[0].as_object(), "id");
  const auto r = client_.post("/api/chat/groups/" + std::to_string(group_id) + "/chat",
                              chat_body("@小前 做一个登录页", {member}), owner_.token);
  ASSERT_EQ(r.status, 200u) << r.raw;
  const auto content = text_of(r.obj().at("responses").at(0).as_object(), "content");
  EXPECT_TRUE(content.starts_with("【前端开发】")) << content;
}

}  // namespace
}  // namespace orvanta::test
