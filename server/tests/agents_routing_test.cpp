// Routing decisions, upstream requests and prompts of group members.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "agents/prompt.h"
#include "agents/routing.h"
#include "agents/upstream.h"

namespace {

namespace json = boost::json;
using namespace orvanta::agents;

// Builds a configuration complete enough to be chosen for routing. The first listed model becomes
// the default, and an empty key must be passed explicitly.
ModelConfigKey config(std::int64_t id, std::string provider, std::vector<std::string> models,
                      std::string key = "sk-test") {
  ModelConfigKey c;
  c.id = id;
  c.name = "配置" + std::to_string(id);
  c.provider = std::move(provider);
  c.base_url = "https://api.example.com/v1";
  c.api_key = std::move(key);
  c.models = std::move(models);
  // Reads c.models, because the parameter has been moved from by now. Calling front() on an empty
  // list is undefined, hence the guard.
  c.default_model = c.models.empty() ? "" : c.models.front();
  return c;
}

// Everything but the status is fixed. The address is what the gateway test expects to find again
// in the URL and the bearer token.
InstanceInfo instance(std::string status) {
  InstanceInfo i;
  i.id = 7;
  i.name = "开发机";
  i.status = std::move(status);
  i.address = orvanta::probe::InstanceAddress{"http", "127.0.0.1", 18789, "/v1", "inst-token"};
  return i;
}

TEST(Routing, MemberTypeFollowsRoleKeyThenRoleName) {
  // A given role key outranks the name: "文案撰写师" alone is an advisor, but with the key "custom" the
  // member is hybrid. The name decides where the key is empty, and with neither one the result is
  // hybrid.
  const struct {
    std::string role, role_name;
    MemberType type;
  } cases[] = {
      {"backend", "后端开发", MemberType::executor},
      {"tester", "", MemberType::executor},
      {"devops", "运维工程师", MemberType::executor},
      {"product", "产品经理", MemberType::advisor},
      {"architect", "", MemberType::advisor},
      {"custom", "文案撰写师", MemberType::hybrid},  // a custom role stays hybrid
      {"", "数据工程师", MemberType::executor},      // builds, though "数据"
      {"", "数据分析师", MemberType::advisor},
      {"", "文案撰写师", MemberType::advisor},
      {"", "客服主管", MemberType::hybrid},
      {"", "", MemberType::hybrid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_role(c.role, c.role_name), c.type) << c.role << "/" << c.role_name;
  }
}

// Executors use the gateway of their instance even when it is offline, and go direct only without
// one. Advisors go direct if a usable configuration exists. Hybrids follow the instance's status.
TEST(Routing, DecisionByMemberTypeInstanceAndConfigurations) {
  // All three offer gpt-4o, so the model does not decide between them. Only the key and the
  // provider differ: ollama is usable without a key, openai is not.
  const auto gpt = config(1, "openai", {"gpt-4o"});
  const auto keyless = config(2, "openai", {"gpt-4o"}, "");
  const auto ollama = config(3, "ollama", {"gpt-4o"}, "");
  const struct {
    const char* name;
    std::string role;
    std::optional<InstanceInfo> inst;
    std::vector<ModelConfigKey> configs;
    // An openclaw route can still carry a direct target, kept for a later fallback; this is why
    // the first case expects config_id 1.
    Route route;
    bool possible;
    std::int64_t config_id;  // of the direct target, 0 for none
  } cases[] = {
      {"executor uses its gateway", "backend", instance("online"), {gpt}, Route::openclaw, true, 1},
      {"offline executor still asks its gateway",
       "tester",
       instance("offline"),
       {gpt},
       Route::openclaw,
       true,
       1},
      {"executor without instance goes direct",
       "backend",
       std::nullopt,
       {gpt},
       Route::direct,
       true,
       1},
      {"advisor goes direct", "product", instance("online"), {gpt}, Route::direct, true, 1},
      {"advisor skips a keyless configuration",
       "product",
       instance("online"),
       {keyless, gpt},
       Route::direct,
       true,
       1},
      {"advisor without usable configuration",
       "product",
       instance("online"),
       {keyless},
       Route::openclaw,
       true,
       0},
      {"local configuration needs no key",
       "architect",
       std::nullopt,
       {ollama},
       Route::direct,
       true,
       3},
      {"hybrid online uses the gateway",
       "custom",
       instance("online"),
       {gpt},
       Route::openclaw,
       true,
       1},
      {"hybrid offline goes direct", "custom", instance("offline"), {gpt}, Route::direct, true, 1},
      {"hybrid offline without configuration",
       "custom",
       instance("offline"),
       {},
       Route::openclaw,
       true,
       0},
      {"nothing to route to", "product", std::nullopt, {keyless}, Route::openclaw, false, 0},
  };
  for (const auto& c : cases) {
    RouteInput in;
    in.role = c.role;
    in.role_name = "角色";
    in.model = "gpt-4o";
    in.instance = c.inst;
    in.configs = c.configs;
    const auto d = decide_route(in);
    EXPECT_EQ(d.route, c.route) << c.name;
    // With nothing to route to, route still reads openclaw, so possible() must be asked before
    // route is used.
    EXPECT_EQ(d.possible(), c.possible) << c.name;
    EXPECT_EQ(d.direct ? d.direct->config.id : 0, c.config_id) << c.name;
    EXPECT_FALSE(d.reason.empty()) << c.name;
    if (!c.possible) {
      EXPECT_NE(d.reason.find("无法路由"), std::string::npos);
    }
  }
}

TEST(Routing, MemberWithoutModelUsesTheBoundConfigurationsDefault) {
  RouteInput in;
  in.role = "product";
  auto inst = instance("online");
  inst.bound_config_id = 2;
  in.instance = inst;
  // The bound configuration stands second, so picking its default shows that the binding counts
  // and not the position. The model is left empty in the input; it becomes "deepseek-chat", which
  // only configuration 2 offers.
  in.configs = {config(1, "openai", {"gpt-4o"}), config(2, "deepseek", {"deepseek-chat"})};
  const auto d = decide_route(in);
  EXPECT_EQ(d.model, "deepseek-chat");
  ASSERT_EQ(d.route, Route::direct);
  EXPECT_EQ(d.direct->config.id, 2);
}

TEST(Routing, FallbackNamesTheOtherRouteOnce) {
  RouteInput in;
  in.role = "backend";
  in.model = "gpt-4o";
  in.instance = instance("online");
  in.configs = {config(1, "openai", {"gpt-4o"})};
  const auto first = decide_route(in);
  ASSERT_EQ(first.route, Route::openclaw);
  // The result is a new decision for the other route, with the failure text added to its reason.
  // It is empty when the decision already is a fallback or has no direct target.
  const auto second = first.fallback("连接被拒绝");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->route, Route::direct);
  EXPECT_TRUE(second->is_fallback);
  EXPECT_NE(second->reason.find("连接被拒绝"), std::string::npos);
  EXPECT_FALSE(second->fallback("超时"));  // tried once only

  in.configs.clear();  // no direct target: nothing to fall back to
  EXPECT_FALSE(decide_route(in).fallback("超时"));
}

// Two user messages in a row, because the protocols treat them differently: the OpenAI form keeps
// both, the Anthropic form merges them.
Prompt small_prompt(std::vector<std::string> images = {}) {
  Prompt p;
  p.system = "你是测试工程师";
  p.messages = {{"user", "产品经理：需求如下"}, {"user", "用户：请测试登录"}};
  p.images = std::move(images);
  return p;
}

RouteDecision direct_to(const std::string& provider, const std::string& base_url,
                        const std::string& key = "sk-1") {
  RouteDecision d;
  d.route = Route::direct;
  d.model = "model-x";
  auto c = config(1, provider, {"model-x"}, key);
  c.base_url = base_url;
  d.direct = DirectTarget{c};
  return d;
}

std::string header(const UpstreamRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

TEST(Upstream, GatewayRequestCarriesTokenAndMemberModel) {
  RouteDecision d;
  d.route = Route::openclaw;
  d.model = "gpt-4o";
  d.gateway = GatewayTarget{7, "开发机", instance("online").address.value()};
  const auto r = build_upstream_request(d, small_prompt());
  EXPECT_EQ(r.url, "http://127.0.0.1:18789/v1/chat/completions");
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.protocol, Protocol::openai);
  EXPECT_EQ(header(r, "Authorization"), "Bearer inst-token");
  EXPECT_EQ(header(r, "x-openclaw-model"), "gpt-4o");
  const auto body = json::parse(r.body).as_object();
  // The body names the fixed model "openclaw"; the member's own model travels in the header
  // checked above.
  EXPECT_EQ(body.at("model"), "openclaw");
  EXPECT_EQ(body.at("stream"), true);
  const auto& messages = body.at("messages").as_array();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].at("role"), "system");
  EXPECT_EQ(messages[2].at("content"), "用户：请测试登录");
}

TEST(Upstream, OpenAiCompatibleAddressesByBaseUrl) {
  // The port is written out even when it is the scheme's default. A trailing slash is dropped, a
  // base without a path gets /v1, an existing version such as /v4 stays, and an address that
  // already ends in /chat/completions is not extended.
  const struct {
    std::string base_url, url;
  } cases[] = {
      {"https://api.example.com/v1", "https://api.example.com:443/v1/chat/completions"},
      {"https://open.example.cn/api/paas/v4/",
       "https://open.example.cn:443/api/paas/v4/chat/completions"},
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434/v1/chat/completions"},
      {"http://[::1]:8080/v1/chat/completions", "http://[::1]:8080/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    const auto r = build_upstream_request(direct_to("openai", c.base_url), small_prompt());
    EXPECT_EQ(r.url, c.url) << c.base_url;
    EXPECT_EQ(header(r, "Authorization"), "Bearer sk-1");
    const auto body = json::parse(r.body).as_object();
    EXPECT_EQ(body.at("model"), "model-x");
    EXPECT_EQ(body.at("stream"), true);
  }
}

TEST(Upstream, AnthropicMessagesProtocol) {
  const auto r = build_upstream_request(direct_to("anthropic", "https://api.anthropic.example/v1"),
                                        small_prompt({"data:image/png;base64,iVBORw0KGgo="}));
  EXPECT_EQ(r.protocol, Protocol::anthropic);
  EXPECT_EQ(r.target, "/v1/messages");
  EXPECT_EQ(header(r, "x-api-key"), "sk-1");
  EXPECT_EQ(header(r, "anthropic-version"), kAnthropicVersion);
  EXPECT_EQ(header(r, "Authorization"), "<none>");
  const auto body = json::parse(r.body).as_object();
  EXPECT_EQ(body.at("system"), "你是测试工程师");
  EXPECT_EQ(body.at("max_tokens").to_number<unsigned>(), kAnthropicMaxTokens);
  // Two user turns in a row become one turn, the image before its text.
  const auto& messages = body.at("messages").as_array();
  ASSERT_EQ(messages.size(), 1u);
  const auto& parts = messages[0].at("content").as_array();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].at("source").at("media_type"), "image/png");
  EXPECT_EQ(parts[0].at("source").at("data"), "iVBORw0KGgo=");
  EXPECT_EQ(parts[1].at("text"), "产品经理：需求如下\n\n用户：请测试登录");
}

TEST(Upstream, ImagesBecomeImagePartsOfTheNewMessage) {
  const auto r = build_upstream_request(direct_to("deepseek", "https://api.example.com/v1"),
                                        small_prompt({"https://img.example.com/a.png"}));
  const auto messages = json::parse(r.body).at("messages").as_array();
  // Index 0 is the system text and 1 the earlier user message, which stays a plain string. Images
  // go to the last message alone, after its text, the reverse of the Anthropic order.
  EXPECT_TRUE(messages[1].at("content").is_string());
  const auto& parts = messages.back().at("content").as_array();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].at("text"), "用户：请测试登录");
  EXPECT_EQ(parts[1].at("image_url").at("url"), "https://img.example.com/a.png");
}

TEST(Upstream, RefusesUnsafeHeadersAndAddresses) {
  auto gateway = [](std::string token, std::string model) {
    RouteDecision d;
    d.route = Route::openclaw;
    d.model = std::move(model);
    auto address = instance("online").address.value();
    address.token = std::move(token);
    d.gateway = GatewayTarget{7, "开发机", address};
    return d;
  };
  // A CR, LF or other control byte in a value would break the header it is put into. The key with
  // NUL is built with an explicit length of 7, because a plain literal would end at the NUL.
  const struct {
    const char* name;
    RouteDecision decision;
  } cases[] = {
      {"token with CR LF", gateway("secret\r\nX-Evil: 1", "gpt-4o")},
      {"model with a control byte", gateway("secret", "gpt\x01")},
      {"key with LF", direct_to("openai", "https://api.example.com/v1", "secret\nX: y")},
      {"anthropic key with NUL",
       direct_to("anthropic", "https://api.example.com", std::string("sec\0ret", 7))},
      {"not http", direct_to("openai", "ftp://api.example.com/v1")},
      {"credentials in the address", direct_to("openai", "https://u:p@api.example.com/v1")},
      {"space in the address", direct_to("openai", "https://api.example.com /v1")},
  };
  for (const auto& c : cases) {
    try {
      build_upstream_request(c.decision, small_prompt());
      ADD_FAILURE() << c.name << ": not refused";
    } catch (const UpstreamError& e) {
      // The text must report the problem without repeating the token or key.
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << c.name;
    }
  }
}

// Sets no is_active, and such a member counts as active: the system text lists 产品小云.
json::object member(std::string id, std::string name, std::string role, std::string role_name) {
  return json::object{{"id", id}, {"name", name}, {"role", role}, {"roleName", role_name}};
}

// The stored name matches no current member. A sender still in the group is shown under the name
// found by id, and "旧名" appears only for one who has left.
json::object message(std::string sender, std::string content) {
  return json::object{{"senderId", sender}, {"senderName", "旧名"}, {"content", content}};
}

// Field order matters: group copies tester and product while it is being built, so both must be
// declared first. Changing tester later does not change the copy in the group.
struct PromptFixture {
  json::object tester = member("m1", "测试小琳", "tester", "测试工程师");
  json::object product = member("m2", "产品小云", "product", "产品经理");
  json::object group{
      {"name", "登录项目"},
      {"description", "做一个登录页"},
      {"members",
       json::array{tester, product,
                   json::object{{"id", "m3"}, {"name", "停用成员"}, {"is_active", false}}}}};
};

TEST(Prompt, SystemTextNamesTheMemberAndTheGroup) {
  PromptFixture f;
  PromptInput in;
  // The input holds pointers, so f must outlive it, and the change to f.tester further down is
  // seen by the next build_prompt.
  in.member = &f.tester;
  in.group = &f.group;
  in.message = "开始吧";
  const auto made = build_prompt(in).system;
  EXPECT_TRUE(made.starts_with("你是团队中的测试工程师「测试小琳」。你的职责：负责测试用例设计"))
      << made;
  EXPECT_NE(made.find("你所在的协作群：登录项目"), std::string::npos);
  EXPECT_NE(made.find("群组简介：做一个登录页"), std::string::npos);
  EXPECT_NE(made.find("- 产品小云（产品经理）"), std::string::npos);
  EXPECT_EQ(made.find("停用成员"), std::string::npos);

  // A prompt of the member's own replaces the opening sentence and the duties; the group section
  // still follows after a blank line.
  f.tester["system_prompt"] = "你是严格的测试工程师。";
  EXPECT_TRUE(
      build_prompt(in).system.starts_with("你是严格的测试工程师。\n\n你所在的协作群：登录项目"));
}

TEST(Prompt, HistoryWithSendersThenTurnRepliesThenTheNewMessage) {
  PromptFixture f;
  const json::array history{
      message("user", "上次的问题"),
      message("m2", "需求如下"),
      message("m1", "我测过了"),
      message("m1", "💭 正在思考..."),
      message("gone", "离开的人说的话"),
      message("user", "💬 引用 产品小云\n请测试登录 \n📎 2 个附件"),  // the stored copy
  };
  PromptInput in;
  in.member = &f.tester;
  in.group = &f.group;
  in.history = &history;
  in.message = "【引用 产品小云 的消息】\n> 需求如下\n\n请测试登录\n\n---\n**附件内容:**";
  in.turn_replies = {{"产品小云", "补充一点"}};
  const auto p = build_prompt(in);
  // The member's own replies become "assistant" turns without a name, and those of others become
  // "user" turns that start with one. Six stored messages lose two, the placeholder and the stored
  // copy of the new message; one turn reply and the new message bring the count back to six.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"user", "用户：上次的问题"},     {"user", "产品小云：需求如下"}, {"assistant", "我测过了"},
      {"user", "旧名：离开的人说的话"}, {"user", "产品小云：补充一点"}, {"user", in.message},
  };
  ASSERT_EQ(p.messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(p.messages[i].role, expected[i].first) << i;
    EXPECT_EQ(p.messages[i].content, expected[i].second) << i;
  }
}

TEST(Prompt, HistoryBudgetKeepsTheNewestWholeMessagesWithoutGaps) {
  PromptFixture f;
  // As sent: "用户：" + content, so each is 3 + content characters.
  const json::array history{message("user", "一二"), message("user", std::string(40, 'x')),
                            message("user", "三四五"), message("user", "六七八九")};
  // The two newest cost 6 and 7 characters, 13 together. The long one costs 3 + 40 = 43 and the
  // oldest 3 + 2 = 5, so the totals to reach are 7, 13, 56 and 61. Characters are counted, not
  // bytes.
  const std::size_t last_two = (3 + 3) + (3 + 4);
  const struct {
    std::size_t budget;
    std::size_t kept;
  } cases[] = {
      {0, 0},
      {3 + 4 - 1, 0},
      {3 + 4, 1},
      {last_two - 1, 1},
      {last_two, 2},
      {last_two + 42, 2},  // the long one does not fit, and the older short one is not taken
      {last_two + 43, 3},
      {last_two + 43 + 4, 3},
      {last_two + 43 + 5, 4},
  };
  for (const auto& c : cases) {
    PromptInput in;
    in.member = &f.tester;
    in.group = &f.group;
    in.history = &history;
    in.message = "新消息";
    in.budget_chars = c.budget;
    const auto p = build_prompt(in);
    // The extra one is the new message, which is sent even with a budget of 0.
    ASSERT_EQ(p.messages.size(), c.kept + 1) << c.budget;
    EXPECT_EQ(p.messages.back().content, "新消息");
    if (c.kept > 0) {
      EXPECT_EQ(p.messages[c.kept - 1].content, "用户：六七八九") << c.budget;
    }
  }
}

TEST(Prompt, ImagesOfAttachments) {
  const json::array attachments{
      json::object{{"type", "image"}, {"base64", "data:image/png;base64,AAA"}, {"url", "x"}},
      json::object{{"type", "image"}, {"url", "https://img.example.com/b.jpg"}},
      json::object{{"type", "file"}, {"url", "https://files.example.com/c.txt"}},
      json::object{{"type", "image"}},
  };
  // Inline data wins over the url when both are given. A file, and an image with neither,
  // contribute nothing.
  EXPECT_EQ(
      attachment_images(attachments),
      (std::vector<std::string>{"data:image/png;base64,AAA", "https://img.example.com/b.jpg"}));
}

}  // namespace
