// Roles and permissions: the role endpoints, and every route refusing callers
// whose role lacks its permission, from their next call on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace orvanta::test {
namespace {

// Each test gets a new fixture, hence its own server, so role names and counts do not carry over
// between tests. The helpers work through the HTTP API with the administrator's token, and the
// members are declared in the order in which they depend on each other.
class RolesTest : public ::testing::Test {
 protected:
  PlatformServer server_;
  HttpClient client_ = server_.client();
  // Belongs to an account whose role is "super_admin", which several tests read back to see that
  // it was not changed.
  std::string admin_ = server_.admin_token();

  // The record of the list at `path` whose `key` is `value`.
  json::object find(const std::string& path, const char* key, const json::value& value) {
    // The list is fetched anew on each call, so a lookup after a change sees the current state.
    const auto list = client_.get(path, admin_);
    for (const auto& item : list.arr())
      if (item.at(key) == value) return item.as_object();
    ADD_FAILURE() << "nothing in " << path << " with " << key << " " << value;
    return {{"id", 0}};
  }
  std::int64_t permission_id(const std::string& code) {
    return find("/api/permissions/permissions", "code", code.c_str()).at("id").as_int64();
  }
  // Keeps the order of `codes`. Ids are looked up by code so that the tests do not depend on how
  // the server numbers its permissions.
  json::array ids(const std::vector<std::string>& codes) {
    json::array out;
    for (const auto& c : codes) out.push_back(permission_id(c));
    return out;
  }
  // Creates a role and returns its id.
  std::int64_t create_role(const std::string& name, const std::vector<std::string>& codes) {
    auto r = client_.post("/api/permissions/roles",
                          json::object{{"name", name},
                                       {"display_name", name + " 角色"},
                                       {"description", ""},
                                       {"permission_ids", ids(codes)}},
                          admin_);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.is_json() ? r.obj().at("id").as_int64() : 0;
  }
  std::int64_t role_id(const std::string& name) {
    return find("/api/permissions/roles", "name", name.c_str()).at("id").as_int64();
  }
  // Returns the whole record, so two calls can be compared to show that nothing in it changed.
  json::object role(std::int64_t id) { return find("/api/permissions/roles", "id", id); }
  // Creates an account with the role; returns {id, token}.
  std::pair<std::int64_t, std::string> account(const std::string& username,
                                               const std::string& role) {
    // The administrator creates the account, then the account logs in for itself to get a token.
    // The password is the same for all accounts made here, and tests that log in a second time
    // rely on it.
    auto created = client_.post(
        "/api/users",
        json::object{{"username", username}, {"password", "secret-pw"}, {"role", role}}, admin_);
    EXPECT_EQ(created.status, 201u) << created.raw;
    auto login = client_.post("/api/auth/login",
                              json::object{{"username", username}, {"password", "secret-pw"}});
    EXPECT_EQ(login.status, 200u) << login.raw;
    return {created.obj().at("id").as_int64(),
            std::string(login.obj().at("access_token").as_string())};
  }
  // Asks the server who the token belongs to, so the administrator's id need not be assumed.
  std::int64_t my_id(const std::string& token) {
    return client_.get("/api/auth/me", token).obj().at("id").as_int64();
  }
};

// A call that must be refused with 403 and the detail ("" where only its
// beginning is checked by the test).
struct RefusedCall {
  // Label for the trace, since several cases share one method and target.
  const char* name;
  std::string token;
  std::string method;
  std::string target;
  // Without a value the request has no body at all, which differs from an empty JSON object.
  std::optional<std::string> body;
  std::string detail;
};

// Keeps the order of the answer, so comparing the result with a vector checks the order as well as
// the content.
std::vector<std::string> codes_of(const json::array& permissions) {
  std::vector<std::string> out;
  for (const auto& p : permissions) out.emplace_back(p.at("code").as_string());
  return out;
}

TEST_F(RolesTest, PermissionTakenFromACustomRoleRefusesTheNextCall) {
  // The id is kept because the role is later assigned, cut and renamed through it.
  const auto reviewer = create_role("reviewer", {"groups.read", "groups.write"});
  // Given the role through the role endpoint, after being made a plain user.
  auto [id, token] = account("rita", "user");
  auto assigned = client_.post("/api/permissions/users/" + std::to_string(id) + "/role",
                               json::object{{"role_id", reviewer}}, admin_);
  ASSERT_EQ(assigned.status, 200u) << assigned.raw;
  EXPECT_EQ(assigned.obj().at("role"), "reviewer");
  auto login = client_.post("/api/auth/login",
                            json::object{{"username", "rita"}, {"password", "secret-pw"}});
  // Replaces the token from account(), which was issued while the role was still "user". From here
  // to the end of the test this one token is used, with no further login.
  token = std::string(login.obj().at("access_token").as_string());

  EXPECT_EQ(codes_of(client_.get("/api/permissions/my-permissions", token).arr()),
            (std::vector<std::string>{"groups.read", "groups.write"}));
  EXPECT_EQ(client_.get("/api/groups", token).status, 200u);
  auto made = client_.post("/api/groups", json::object{{"name", "评审组"}}, token);
  ASSERT_LT(made.status, 300u) << made.raw;
  // A route outside the role's two permissions is refused from the start, so the 200 answers above
  // are due to the permissions given.
  EXPECT_EQ(client_.get("/api/instances", token).status, 403u);  // never given

  // The list sent replaces the old one: it holds only "groups.read", so "groups.write" is taken
  // away.
  auto cut = client_.put("/api/permissions/roles/" + std::to_string(reviewer),
                         json::object{{"name", "reviewer"},
                                      {"display_name", "reviewer 角色"},
                                      {"description", ""},
                                      {"permission_ids", ids({"groups.read"})}},
                         admin_);
  ASSERT_EQ(cut.status, 200u) << cut.raw;

  // The same call with the same token succeeded before the cut. A refusal now shows that
  // permissions are looked up at the call, not fixed at login.
  auto refused = client_.post("/api/groups", json::object{{"name", "第二组"}}, token);
  EXPECT_EQ(refused.status, 403u) << refused.raw;
  EXPECT_FALSE(refused.detail().empty());
  // Reading still works, so the cut removed one permission and did not lock the account out.
  EXPECT_EQ(client_.get("/api/groups", token).status, 200u);
  EXPECT_EQ(codes_of(client_.get("/api/permissions/my-permissions", token).arr()),
            (std::vector<std::string>{"groups.read"}));

  // Renaming the role keeps its holders on it.
  auto renamed = client_.put("/api/permissions/roles/" + std::to_string(reviewer),
                             json::object{{"name", "auditor"}, {"display_name", "审计"}}, admin_);
  ASSERT_EQ(renamed.status, 200u) << renamed.raw;
  EXPECT_EQ(client_.get("/api/auth/me", token).obj().at("role"), "auditor");
  EXPECT_EQ(client_.get("/api/groups", token).status, 200u);
}

TEST_F(RolesTest, GuestReadsButCannotWrite) {
  auto [id, guest] = account("visitor", "guest");
  // The guest has to reach each of these lists, so the refusals further down cannot come from a
  // bad token or a blocked account.
  for (const char* path : {"/api/groups", "/api/instances", "/api/model-configs",
                           "/api/platform-instances", "/api/workflows/templates", "/api/files/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(client_.get(path, guest).status, 200u);
  }
  const auto mine = client_.get("/api/permissions/my-permissions", guest);
  // Checks the suffix instead of a fixed list, so a new read permission for guests passes while
  // one of any other kind fails.
  for (const auto& code : codes_of(mine.arr())) EXPECT_TRUE(code.ends_with(".read")) << code;

  struct Call {
    const char* method;
    const char* target;
    std::optional<std::string> body;
  };
  // One or more writes from each area a guest might try. This test creates no group, file or
  // instance, yet the paths with id 1 must answer 403, not 404: the permission is checked before
  // the target is looked up.
  const std::vector<Call> writes = {
      {"POST", "/api/groups", R"({"name":"g"})"},
      {"PUT", "/api/groups/1", R"({"name":"g"})"},
      {"DELETE", "/api/groups/1", {}},
      {"POST", "/api/instances", R"({"name":"i","url":"http://127.0.0.1:1"})"},
      {"POST", "/api/chat-sessions", R"({"instance_id":1})"},
      {"POST", "/api/model-configs", R"({"name":"m","provider":"openai"})"},
      {"POST", "/api/platform-instances", R"({"name":"p"})"},
      {"POST", "/api/chat/groups/1/chat", R"({"message":"hi"})"},
      {"POST", "/api/workflows/groups/1/start", R"({})"},
      {"POST", "/api/quick-groups", R"({"task":"t"})"},
      {"POST", "/api/users", R"({"username":"x","password":"123456"})"},
      {"POST", "/api/users/invite?role=user&expires_hours=24", {}},
      {"POST", "/api/permissions/roles", R"({"name":"r","display_name":"r"})"},
      {"POST", "/api/permissions/users/1/role", R"({"role_id":1})"},
      {"POST", "/api/files/paste", R"({"data":"data:text/plain;base64,aGk=","filename":"a.txt"})"},
      {"DELETE", "/api/files/1", {}},
  };
  for (const auto& c : writes) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = client_.request(c.method, c.target, c.body, guest);
    EXPECT_EQ(r.status, 403u) << r.raw;
    EXPECT_FALSE(r.detail().empty());
  }
  // One of the refused writes tries to change the role of user 1. The administrator's own role is
  // read afterwards to see that it still stands.
  EXPECT_EQ(client_.get("/api/auth/me", admin_).obj().at("role"), "super_admin");
}

TEST_F(RolesTest, WithoutFilePermissionsNoFileRouteAnswers) {
  // The role can read groups but holds no file permission. That makes it narrower than "guest",
  // which may list files.
  create_role("no_files", {"groups.read"});
  auto [id, token] = account("nofiles", "no_files");
  const std::vector<std::pair<const char*, const char*>> calls = {
      {"GET", "/api/files/"},
      {"POST", "/api/files/paste"},
      {"DELETE", "/api/files/1"},
      {"GET", "/api/files/1/content"},  // the owner's token, not a signed link
  };
  for (const auto& [method, target] : calls) {
    SCOPED_TRACE(target);
    // The same body goes with each call, even GET and DELETE. It is not a usable upload, but the
    // answer has to be the 403 with its fixed text, so the permission check comes before any look
    // at the body.
    auto r = client_.request(method, target, std::string(R"({"data":"x"})"), token);
    EXPECT_EQ(r.status, 403u) << r.raw;
    EXPECT_EQ(r.detail(), "没有权限执行此操作");
  }
}

TEST_F(RolesTest, SuperAdministratorKeepsTheRoleAndNobodyChangesTheirOwn) {
  // With "users.write" the manager passes the general permission check of these routes. The
  // refusals below therefore come from the special rules, each with its own text.
  create_role("user_admin", {"users.read", "users.write"});
  auto [manager_id, manager] = account("mona", "user_admin");
  const std::int64_t boss = my_id(admin_);
  const auto boss_path = "/api/users/" + std::to_string(boss);
  // Kept as text because it is pasted into the JSON bodies below.
  const auto user_role = std::to_string(role_id("user"));
  const auto role_path = [](std::int64_t id) {
    return "/api/permissions/users/" + std::to_string(id) + "/role";
  };
  // Some rows break two rules at once, and the expected text fixes which one answers. The super
  // administrator changing their own role is told that it is their own, not that the role is
  // protected. The manager asking for "super_admin" gets the same text, not the one about who may
  // grant that role. Demotion and self-promotion are tried through both routes that can set a
  // role, the account PUT and the role call.
  const std::vector<RefusedCall> cases = {
      {"demote by PUT", manager, "PUT", boss_path, R"({"role":"user"})",
       "不能修改超级管理员的角色"},
      {"demote by role call", manager, "POST", role_path(boss), R"({"role_id":)" + user_role + "}",
       "不能修改超级管理员的角色"},
      {"delete", manager, "DELETE", boss_path, {}, "不能删除超级管理员账号"},
      {"disable", manager, "PUT", boss_path, R"({"is_active":false})", "不能禁用超级管理员"},
      {"own role by super admin", admin_, "POST", role_path(boss),
       R"({"role_id":)" + user_role + "}", "不能修改自己的角色"},
      {"own role by PUT", manager, "PUT", "/api/users/" + std::to_string(manager_id),
       R"({"role":"super_admin"})", "不能修改自己的角色"},
      {"own role by role call", manager, "POST", role_path(manager_id),
       R"({"role_id":)" + std::to_string(role_id("super_admin")) + "}", "不能修改自己的角色"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client_.request(c.method, c.target, c.body, c.token);
    EXPECT_EQ(r.status, 403u) << r.raw;
    EXPECT_EQ(r.detail(), c.detail);
  }
  // After all the refusals both roles are read from the server, since a 403 alone would not show
  // that nothing was stored.
  EXPECT_EQ(client_.get("/api/auth/me", admin_).obj().at("role"), "super_admin");
  EXPECT_EQ(client_.get("/api/auth/me", manager).obj().at("role"), "user_admin");
}

TEST_F(RolesTest, RoleNamesFollowTheRule) {
  struct Case {
    std::string name;
    unsigned status;
  };
  // The order matters: the second "custom_role1" gets 409 because the first row created it.
  // "admin" clashes with a system role in the same way. Letters, digits and underscores pass; an
  // empty name, a space, a hyphen, punctuation, non-ASCII letters and a name of 65 characters get
  // 400.
  const std::vector<Case> cases = {
      {"custom_role1", 201},
      {"ABC_9", 201},
      {"custom_role1", 409},
      {"admin", 409},
      {"", 400},
      {"has space", 400},
      {"a-b", 400},
      {"../x", 400},
      {"角色", 400},
      {"x;drop", 400},
      {std::string(65, 'a'), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    auto r = client_.post("/api/permissions/roles",
                          json::object{{"name", c.name}, {"display_name", "自定义"}}, admin_);
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status != 201) {
      EXPECT_FALSE(r.detail().empty());
    }
  }
  // The name is valid and unused, so the 400 is due to the missing display name.
  auto no_display = client_.post("/api/permissions/roles", json::object{{"name", "n1"}}, admin_);
  EXPECT_EQ(no_display.status, 400u);
  // An unknown permission id refuses the whole request; the role is not created without it.
  auto bad_id = client_.post(
      "/api/permissions/roles",
      json::object{{"name", "n2"}, {"display_name", "n2"}, {"permission_ids", {999999}}}, admin_);
  EXPECT_EQ(bad_id.status, 400u);
  // Refused bodies leave nothing behind; custom names are valid account roles.
  EXPECT_EQ(client_.get("/api/permissions/roles", admin_).arr().size(), 6u);
  auto created = client_.post(
      "/api/users", json::object{{"username", "u9"}, {"password", "secret-pw"}, {"role", "ABC_9"}},
      admin_);
  EXPECT_EQ(created.status, 201u) << created.raw;
}

TEST_F(RolesTest, SystemRolesKeepTheirTextsAndCannotBeDeleted) {
  for (const char* name : {"super_admin", "admin", "user", "guest"}) {
    SCOPED_TRACE(name);
    const auto id = role_id(name);
    const auto path = "/api/permissions/roles/" + std::to_string(id);
    // Taken before the attempts and compared with a new fetch after them, so a change to any field
    // of the record is noticed, not only to the three tried.
    const auto before = role(id);
    EXPECT_TRUE(before.at("is_system").as_bool());
    EXPECT_EQ(client_.del(path, admin_).status, 403u);
    // One field per request, so each has to be refused by itself and cannot hide behind another.
    for (const char* field : {"name", "display_name", "description"}) {
      auto r = client_.put(path, json::object{{field, "changed"}}, admin_);
      EXPECT_EQ(r.status, 403u) << field << " " << r.raw;
    }
    EXPECT_EQ(role(id), before);
  }
  // Their permission sets may change, except that "super_admin" keeps all.
  const auto guest = role_id("guest");
  // The name and display name are sent with their present values and the request passes. Only a
  // real change of a system role's texts is refused, so a client may send the full record back.
  auto widened = client_.put("/api/permissions/roles/" + std::to_string(guest),
                             json::object{{"name", "guest"},
                                          {"display_name", role(guest).at("display_name")},
                                          {"permission_ids", ids({"groups.read", "files.write"})}},
                             admin_);
  ASSERT_EQ(widened.status, 200u) << widened.raw;
  // The set was replaced, not added to: the guest's other read permissions are gone. It may also
  // hold a write permission now.
  EXPECT_EQ(codes_of(widened.obj().at("permissions").as_array()),
            (std::vector<std::string>{"groups.read", "files.write"}));
  // Sends nothing but the permission set, so the refusal cannot come from the rule about texts.
  auto narrowed = client_.put("/api/permissions/roles/" + std::to_string(role_id("super_admin")),
                              json::object{{"permission_ids", ids({"roles.read"})}}, admin_);
  EXPECT_EQ(narrowed.status, 403u);
  // The administrator can still use the role endpoints, which would need a permission that the
  // refused request left in place.
  EXPECT_EQ(client_.get("/api/permissions/roles", admin_).status, 200u);

  // A custom role is deleted only once nobody holds it.
  const auto custom = create_role("temp_role", {"groups.read"});
  auto [id, token] = account("tim", "temp_role");
  const auto custom_path = "/api/permissions/roles/" + std::to_string(custom);
  // 409 because "tim" still holds the role; the deletion does not move holders elsewhere.
  EXPECT_EQ(client_.del(custom_path, admin_).status, 409u);
  // Moves the only holder to another role. ASSERT, because the deletion below can succeed only
  // after this.
  ASSERT_EQ(client_.put("/api/users/" + std::to_string(id), json::object{{"role", "user"}}, admin_)
                .status,
            200u);
  EXPECT_EQ(client_.del(custom_path, admin_).status, 200u);
  // The second deletion finds nothing, which shows that the first one really removed the role.
  EXPECT_EQ(client_.del(custom_path, admin_).status, 404u);
}

TEST_F(RolesTest, PermissionsAreListedByModule) {
  auto by_module = client_.get("/api/permissions/permissions/by-module", admin_);
  ASSERT_EQ(by_module.status, 200u);
  std::vector<std::string> modules;
  std::size_t count = 0;
  // The JSON object keeps its keys in the order received, so the comparison below also checks the
  // order in which the server lists the modules.
  for (const auto& [module, list] : by_module.obj()) {
    modules.emplace_back(module);
    count += list.as_array().size();
  }
  EXPECT_EQ(modules,
            (std::vector<std::string>{"账号管理", "邀请管理", "实例管理", "模型配置", "群组",
                                      "工作流", "文件管理", "路由统计", "角色权限"}));
  // Equal totals catch a permission that is left out of its module or listed under an additional
  // one.
  EXPECT_EQ(count, client_.get("/api/permissions/permissions", admin_).arr().size());
  // The super administrator holds as many permissions as exist.
  EXPECT_EQ(codes_of(client_.get("/api/permissions/my-permissions", admin_).arr()).size(), count);
}

// Nobody hands on more than they hold: each escalation is refused and changes
// nothing, while giving what one holds still works.
TEST_F(RolesTest, DelegatedPowerHasACeiling) {
  // The manager may change accounts and send invitations, and the role administrator may change
  // roles. Neither holds "files.write", which is what the attempts to hand on too much ask for.
  // "wide" has one permission more than the manager can give, "narrow" lies fully within the
  // manager's own.
  create_role("user_admin", {"users.read", "users.write", "invitations.write"});
  create_role("role_admin", {"roles.read", "roles.write"});
  const auto wide = create_role("wide", {"users.read", "files.write"});
  create_role("narrow", {"users.read"});
  auto [manager_id, manager] = account("mona", "user_admin");
  auto [roler_id, roler] = account("rolf", "role_admin");
  // An account the manager may change: its role holds nothing the manager lacks.
  auto [other_id, other] = account("otto", "narrow");
  // A second super administrator is the target, so the administrator's account that runs the
  // checks is not the one under test.
  auto [second_id, second] = account("sam", "super_admin");
  const auto user_path = [](std::int64_t id) { return "/api/users/" + std::to_string(id); };
  const auto role_path = [](std::int64_t id) {
    return "/api/permissions/users/" + std::to_string(id) + "/role";
  };
  // Turns permission codes into the text of a JSON id array, for bodies that are put together as
  // strings.
  const auto id_list = [this](const std::vector<std::string>& codes) {
    return json::serialize(ids(codes));
  };
  const auto super_role = std::to_string(role_id("super_admin"));
  const auto own_role = std::to_string(role_id("role_admin"));
  const std::string no_super = "只有超级管理员才能授予超级管理员角色";
  const std::string super_account = "只有超级管理员才能修改超级管理员账号";
  // Granting "super_admin" has its own text, which comes before the list of missing permissions. A
  // super administrator's account is closed to the manager even for a nickname or for enabling it.
  // Otherwise the text names what the caller lacks: the role administrator asks for roles.read,
  // files.write and users.read, holds the first, and is told the other two in the order asked. The
  // detail is empty where the target is a built-in role, whose missing permissions are not spelled
  // out here.
  const std::vector<RefusedCall> cases = {
      {"new super administrator", manager, "POST", "/api/users",
       R"({"username":"boss2","password":"secret-pw","role":"super_admin"})", no_super},
      {"promote by PUT", manager, "PUT", user_path(other_id), R"({"role":"super_admin"})",
       no_super},
      {"promote by role call", manager, "POST", role_path(other_id),
       R"({"role_id":)" + super_role + "}", no_super},
      {"super administrator's password", manager, "PUT", user_path(second_id),
       R"({"password":"taken-over"})", super_account},
      {"super administrator's name", manager, "PUT", user_path(second_id), R"({"nickname":"x"})",
       super_account},
      {"super administrator's email", manager, "PUT", user_path(second_id),
       R"({"email":"x@example.com"})", super_account},
      {"super administrator enabled", manager, "PUT", user_path(second_id), R"({"is_active":true})",
       super_account},
      {"new account with a wider role", manager, "POST", "/api/users",
       R"({"username":"w","password":"secret-pw","role":"wide"})",
       "不能授予超出自身权限的角色，缺少权限：files.write"},
      {"wider role by PUT", manager, "PUT", user_path(other_id), R"({"role":"admin"})", ""},
      {"wider role by role call", manager, "POST", role_path(other_id),
       R"({"role_id":)" + std::to_string(wide) + "}",
       "不能授予超出自身权限的角色，缺少权限：files.write"},
      {"invitation to a wider role",
       manager,
       "POST",
       "/api/users/invite?role=user&expires_hours=24",
       {},
       ""},
      {"users.write into one's own role", roler, "PUT", "/api/permissions/roles/" + own_role,
       R"({"permission_ids":)" + id_list({"roles.read", "roles.write", "users.write"}) + "}",
       "不能授予自己没有的权限：users.write"},
      {"new role wider than the caller's", roler, "POST", "/api/permissions/roles",
       R"({"name":"mine","display_name":"mine","permission_ids":)" +
           id_list({"roles.read", "files.write", "users.read"}) + "}",
       "不能授予自己没有的权限：files.write、users.read"},
  };
  // Taken after all accounts and roles are set up, so that the only requests between the two
  // readings are the refused ones.
  const auto users_before = client_.get("/api/users", admin_).body;
  const auto roles_before = client_.get("/api/permissions/roles", admin_).body;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client_.request(c.method, c.target, c.body, c.token);
    EXPECT_EQ(r.status, 403u) << r.raw;
    // With no exact text given, only the fixed beginning is compared, up to where the missing
    // permissions are listed.
    if (c.detail.empty())
      EXPECT_TRUE(r.detail().starts_with("不能授予超出自身权限的角色，缺少权限：")) << r.raw;
    else
      EXPECT_EQ(r.detail(), c.detail);
  }
  // Compares the raw text, so an added, removed, reordered or edited entry would show.
  EXPECT_EQ(client_.get("/api/users", admin_).body, users_before);
  EXPECT_EQ(client_.get("/api/permissions/roles", admin_).body, roles_before);
  // Invitations appear in neither of the two lists above, so the refused one is checked for
  // separately.
  EXPECT_EQ(client_.get("/api/users/invite/list", admin_).arr().size(), 0u);
  EXPECT_EQ(client_.get("/api/auth/me", second).status, 200u);  // password unchanged
  // Logging in with the old password shows that "taken-over" was not stored, which the still valid
  // token alone would not prove.
  EXPECT_EQ(
      client_.post("/api/auth/login", json::object{{"username", "sam"}, {"password", "secret-pw"}})
          .status,
      200u);

  // What the caller holds can still be given.
  auto made = client_.post(
      "/api/users",
      json::object{{"username", "nora"}, {"password", "secret-pw"}, {"role", "narrow"}}, manager);
  EXPECT_EQ(made.status, 201u) << made.raw;
  // Has to come before the role change below, while the account still holds the narrow role that
  // the manager's permissions cover.
  EXPECT_EQ(client_.put(user_path(other_id), json::object{{"nickname", "奥托"}}, manager).status,
            200u);
  // The limit includes the caller's own level: the manager may give the very role they hold, with
  // the same three permissions.
  auto given =
      client_.post(role_path(other_id), json::object{{"role_id", role_id("user_admin")}}, manager);
  EXPECT_EQ(given.status, 200u) << given.raw;
  EXPECT_EQ(given.obj().at("role"), "user_admin");
  // Editing one's own role is allowed as long as the set adds nothing. The refused case above sent
  // the same two permissions plus "users.write".
  auto kept = client_.put("/api/permissions/roles/" + own_role,
                          json::object{{"display_name", "角色管理"},
                                       {"permission_ids", ids({"roles.read", "roles.write"})}},
                          roler);
  EXPECT_EQ(kept.status, 200u) << kept.raw;
  // A new role with part of the caller's permissions passes; one of the two held is enough to show
  // it.
  auto smaller = client_.post(
      "/api/permissions/roles",
      json::object{
          {"name", "reader"}, {"display_name", "reader"}, {"permission_ids", ids({"roles.read"})}},
      roler);
  EXPECT_EQ(smaller.status, 201u) << smaller.raw;
  // The super administrator still manages every account.
  EXPECT_EQ(client_.put(user_path(second_id), json::object{{"nickname", "山姆"}}, admin_).status,
            200u);
  EXPECT_EQ(
      client_
          .post("/api/users",
                json::object{
                    {"username", "boss3"}, {"password", "secret-pw"}, {"role", "super_admin"}},
                admin_)
          .status,
      201u);
  (void)manager_id;
  (void)roler_id;
  (void)other;
}

}  // namespace
}  // namespace orvanta::test
