// Accounts made or edited by the super administrator with a phone sign in by
// text-message code as themselves.
#include <gtest/gtest.h>

#include "harness.h"

namespace orvanta::test {
namespace {

class UsersPhoneTest : public ::testing::Test {
 protected:
  PlatformServer server_;
  HttpClient client_ = server_.client();
  std::string admin_ = server_.admin_token();

  HttpResult create(const std::string& username, json::object extra = {}) {
    extra["username"] = username;
    extra["password"] = "secret-pass";
    return client_.post("/api/users", extra, admin_);
  }
  std::string path_of(const HttpResult& created) {
    return "/api/users/" + std::to_string(created.obj().at("id").as_int64());
  }
};

TEST_F(UsersPhoneTest, AnAccountMadeWithAPhoneSignsInWithIt) {
  auto made = create("wang", {{"phone", "13700000001"}});
  ASSERT_EQ(made.status, 201u) << made.raw;
  EXPECT_EQ(made.obj().at("phone"), "13700000001");
  auto signed_in = server_.sign_in_result("13700000001");
  EXPECT_EQ(signed_in.at("user").as_object().at("username"), "wang");

  // Given later on the edit dialog, a phone works the same way.
  auto later = create("zhao");
  ASSERT_EQ(later.status, 201u) << later.raw;
  EXPECT_TRUE(later.obj().at("phone").is_null());
  auto edited = client_.put(path_of(later), json::object{{"phone", "13700000002"}}, admin_);
  ASSERT_EQ(edited.status, 200u) << edited.raw;
  EXPECT_EQ(server_.sign_in_result("13700000002").at("user").as_object().at("username"), "zhao");
}

TEST_F(UsersPhoneTest, APhoneIsCheckedAndBelongsToOneAccount) {
  ASSERT_EQ(create("first", {{"phone", "13700000011"}}).status, 201u);
  auto second = create("second", {{"phone", "13700000012"}});
  ASSERT_EQ(second.status, 201u);
  struct Case {
    std::string phone;
    unsigned status;
    std::string detail;
  };
  const Case cases[] = {
      {"1370000001", 400u, "请输入正确的手机号"},   // ten digits
      {"23700000011", 400u, "请输入正确的手机号"},  // not a mobile number
      {"1370000001a", 400u, "请输入正确的手机号"},  // a letter
      {"13700000011", 409u, "手机号已注册"},        // another account's
      {"13800000000", 409u, "手机号已注册"},        // the super administrator's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phone);
    auto made = create("new-" + c.phone, {{"phone", c.phone}});
    EXPECT_EQ(made.status, c.status) << made.raw;
    EXPECT_EQ(made.detail(), c.detail);
    auto edited = client_.put(path_of(second), json::object{{"phone", c.phone}}, admin_);
    EXPECT_EQ(edited.status, c.status) << edited.raw;
    EXPECT_EQ(edited.detail(), c.detail);
  }
  // Nothing was made or changed by a refused phone; its own phone again and an
  // empty one leave it as it was.
  EXPECT_EQ(client_.get("/api/users", admin_).arr().size(), 3u);
  for (const char* phone : {"13700000012", ""}) {
    auto kept = client_.put(path_of(second), json::object{{"phone", phone}}, admin_);
    ASSERT_EQ(kept.status, 200u) << kept.raw;
    EXPECT_EQ(kept.obj().at("phone"), "13700000012");
  }
  EXPECT_EQ(create("blank", {{"phone", ""}}).obj().at("phone"), nullptr);
}

}  // namespace
}  // namespace orvanta::test
