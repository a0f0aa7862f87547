// Model configurations: owner scope, sharing, platform configurations, keys.
#include <gtest/gtest.h>

#include "harness.h"

namespace orvanta::test {
namespace {

// GoogleTest builds a new fixture for each test, so each gets its own server object and its own
// sign-ins: two ordinary users and an administrator.
class ModelConfigsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = server_.sign_in("13900020001");
    bob_ = server_.sign_in("13900020002");
    admin_ = server_.admin_token();
  }

  // Fields in extra replace the defaults of the same name or are added to them, so a test names
  // only what differs. The 201 check is not fatal: on a refusal the test goes on with whatever
  // object came back.
  json::object create(const std::string& token, json::object extra = {}) {
    json::object body{{"name", "OpenAI 主账号"},
                      {"provider", "openai"},
                      {"api_key", "sk-alice-secret"},
                      {"base_url", "https://api.openai.com/v1"},
                      {"models", json::array{json::object{
                                     {"id", "gpt-4o"}, {"name", "gpt-4o"}, {"reasoning", false}}}},
                      {"default_model", "gpt-4o"},
                      {"enable_tools", true},
                      {"enable_thinking", false}};
    for (auto& kv : extra) body[kv.key()] = kv.value();
    auto r = client_.post("/api/model-configs", body, token);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.obj();
  }

  // The list entry with the id, or nullptr.
  std::optional<json::object> listed(const std::string& token, std::int64_t id) {
    auto r = client_.get("/api/model-configs", token);
    EXPECT_EQ(r.status, 200u);
    for (const auto& v : r.arr())
      if (v.as_object().at("id").as_int64() == id) return v.as_object();
    return std::nullopt;
  }

  static std::string path(std::int64_t id) { return "/api/model-configs/" + std::to_string(id); }
  static std::string share(std::int64_t id, const char* what) {
    return "/api/model-share/" + std::to_string(id) + "/" + what;
  }

  // Must stay above client_, whose initialiser calls server_.client(); members are built in the
  // order they are declared.
  PlatformServer server_;
  HttpClient client_ = server_.client();
  std::string alice_, bob_, admin_;
};

TEST_F(ModelConfigsTest, OwnerCreatesUpdatesAndDeletes) {
  auto rec = create(alice_);
  EXPECT_FALSE(rec.contains("api_key")) << "the key is never sent back, not even to its owner";
  EXPECT_EQ(rec.at("has_api_key"), true);
  EXPECT_EQ(rec.at("is_public"), false);
  EXPECT_FALSE(rec.at("user_id").is_null());
  for (const char* key :
       {"id", "name", "provider", "base_url", "models", "default_model", "enable_tools",
        "enable_thinking", "is_active", "allowed_roles", "created_at", "updated_at"})
    EXPECT_TRUE(rec.contains(key)) << key;
  std::int64_t id = rec.at("id").as_int64();

  // Only two fields are sent, and the rest must survive, the stored key included. The models were
  // created as objects and are replaced here by plain names; the reply must give them back in the
  // form they were sent.
  auto updated = client_.put(
      path(id),
      json::object{{"default_model", "gpt-4.1"}, {"models", json::array{"gpt-4.1", "o3"}}}, alice_);
  ASSERT_EQ(updated.status, 200u) << updated.raw;
  EXPECT_EQ(updated.obj().at("default_model"), "gpt-4.1");
  EXPECT_EQ(updated.obj().at("models"), (json::array{"gpt-4.1", "o3"}));
  EXPECT_EQ(updated.obj().at("name"), "OpenAI 主账号") << "fields not sent stay";
  EXPECT_FALSE(updated.obj().contains("api_key"));
  EXPECT_EQ(updated.obj().at("has_api_key"), true);

  EXPECT_EQ(client_.del(path(id), alice_).status, 200u);
  EXPECT_FALSE(listed(alice_, id));
  // A second delete finds nothing and answers 404, so deleting is not silently repeatable.
  EXPECT_EQ(client_.del(path(id), alice_).status, 404u);
}

// To another user a private configuration answers just as one that does not exist: 404 with the
// same text for every call, not 403, which would reveal that the id is taken.
TEST_F(ModelConfigsTest, OtherUsersPrivateConfigurationIsInvisible) {
  std::int64_t id = create(alice_).at("id").as_int64();
  EXPECT_FALSE(listed(bob_, id));

  struct Call {
    std::string method;
    std::string target;
    // Left empty for calls sent without a body, here DELETE and unshare.
    std::optional<std::string> body;
  };
  for (const auto& c : std::vector<Call>{
           {"PUT", path(id), R"({"name":"taken"})"},
           {"PUT", path(id), R"({"api_key":"sk-bob"})"},
           {"DELETE", path(id), {}},
           {"POST", share(id, "share"), R"({"is_public":true})"},
           {"POST", share(id, "unshare"), {}},
       }) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.value_or(""));
    auto r = client_.request(c.method, c.target, c.body, bob_);
    EXPECT_EQ(r.status, 404u) << r.raw;
    EXPECT_EQ(r.detail(), "模型配置不存在");
  }
  // Read back as the owner, since a refused call could still have written something. Name, key
  // flag and sharing must be as created.
  auto mine = listed(alice_, id);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->at("name"), "OpenAI 主账号");
  EXPECT_FALSE(mine->contains("api_key"));
  EXPECT_EQ(mine->at("has_api_key"), true);
  EXPECT_EQ(mine->at("is_public"), false);
}

// Sharing grants reading only. Now that bob can see the configuration, his attempts to change it
// get 403, where a private one gives 404.
TEST_F(ModelConfigsTest, SharedConfigurationIsVisibleWithoutKeyAndStaysTheOwners) {
  std::int64_t id = create(alice_).at("id").as_int64();
  auto shared = client_.post(share(id, "share"), json::object{{"is_public", true}}, alice_);
  ASSERT_EQ(shared.status, 200u) << shared.raw;
  EXPECT_EQ(shared.obj().at("is_public"), true);

  auto seen = listed(bob_, id);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->contains("api_key")) << "the key is never sent back";
  EXPECT_EQ(seen->at("name"), "OpenAI 主账号");

  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", path(id)}, {"DELETE", path(id)}, {"POST", share(id, "unshare")}}) {
    SCOPED_TRACE(method + " " + target);
    // The same body goes with all three calls, though only PUT has a use for a name; the refusal
    // must come from who is asking.
    auto r = client_.request(method, target, std::string(R"({"name":"bob's"})"), bob_);
    EXPECT_EQ(r.status, 403u) << r.raw;
  }
  EXPECT_EQ(listed(alice_, id)->at("name"), "OpenAI 主账号");

  // Unsharing takes effect at once: the next list bob asks for no longer has the entry.
  ASSERT_EQ(client_.post(share(id, "unshare"), json::object{}, alice_).status, 200u);
  EXPECT_FALSE(listed(bob_, id));
}

TEST_F(ModelConfigsTest, PlatformConfigurationsAreManagedByAdministrators) {
  // An ordinary user is turned away with 403 for asking for is_platform, not given a private
  // configuration instead.
  auto refused = client_.post(
      "/api/model-configs",
      json::object{{"name", "x"}, {"provider", "openai"}, {"is_platform", true}}, alice_);
  EXPECT_EQ(refused.status, 403u);

  auto rec = create(admin_,
                    {{"name", "平台 DeepSeek"}, {"api_key", "sk-platform"}, {"is_platform", true}});
  // A platform configuration belongs to no user, not even to the administrator who created it, so
  // user_id is null.
  EXPECT_TRUE(rec.at("user_id").is_null());
  std::int64_t id = rec.at("id").as_int64();

  auto seen = listed(alice_, id);
  ASSERT_TRUE(seen) << "platform configurations are listed for everyone";
  EXPECT_FALSE(seen->contains("api_key"));
  EXPECT_EQ(client_.put(path(id), json::object{{"name", "mine"}}, alice_).status, 403u);
  EXPECT_EQ(client_.del(path(id), alice_).status, 403u);

  // The update does not mention the key, and has_api_key must still be true afterwards: a missing
  // api_key means keep, not clear.
  auto renamed = client_.put(path(id), json::object{{"name", "平台 DeepSeek V3"}}, admin_);
  ASSERT_EQ(renamed.status, 200u);
  EXPECT_FALSE(renamed.obj().contains("api_key"));
  EXPECT_EQ(renamed.obj().at("has_api_key"), true);

  // allowed_roles narrows who sees it.
  ASSERT_EQ(
      client_.put(path(id), json::object{{"allowed_roles", json::array{"admin"}}}, admin_).status,
      200u);
  EXPECT_FALSE(listed(alice_, id));
  // The same call gave 403 above. Once the roles hide the configuration from alice it gives 404,
  // so visibility is decided before the right to edit.
  EXPECT_EQ(client_.put(path(id), json::object{{"name", "mine"}}, alice_).status, 404u);
  EXPECT_TRUE(listed(admin_, id));
}

// Each body is sent as an update to one valid configuration and must bring 400 with its exact
// message. As all cases share that configuration, the check after the loop covers them together.
TEST_F(ModelConfigsTest, InvalidBodiesAreRefusedAndChangeNothing) {
  std::int64_t id = create(alice_).at("id").as_int64();
  struct Case {
    json::object body;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{{"models", json::array{1, 2}}}, "字段 models 必须是模型名称或带 id 的模型对象的列表"},
      {{{"enable_tools", "true"}}, "字段 enable_tools 必须是布尔值"},
      {{{"allowed_roles", json::array{"root"}}}, "allowed_roles 中的角色无效: root"},
      {{{"base_url", "file:///etc/passwd"}}, "Base URL 必须以 http:// 或 https:// 开头"},
      {{{"name", ""}}, "配置名称无效"},
      // A valid field next to an invalid one is not written either.
      {{{"name", "changed"}, {"default_model", 42}}, "字段 default_model 必须是文本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.body));
    auto r = client_.put(path(id), c.body, alice_);
    EXPECT_EQ(r.status, 400u) << r.raw;
    EXPECT_EQ(r.detail(), c.detail);
  }
  // The last case paired a valid new name with a numeric default_model. Finding the old name here
  // shows that an update is checked as a whole before anything is written.
  auto after = listed(alice_, id);
  EXPECT_EQ(after->at("name"), "OpenAI 主账号");
  EXPECT_EQ(after->at("default_model"), "gpt-4o");

  // A missing name is an error only when creating, since an update may leave fields out. Its
  // message also differs from the one for an empty name in the cases above.
  auto missing_name =
      client_.post("/api/model-configs", json::object{{"provider", "openai"}}, alice_);
  EXPECT_EQ(missing_name.status, 400u);
  EXPECT_EQ(missing_name.detail(), "请输入配置名称");
}

}  // namespace
}  // namespace orvanta::test
