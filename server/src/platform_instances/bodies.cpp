#include "platform_instances/bodies.h"

#include "model_configs/model_configs.h"
#include "outbound/headers.h"
#include "text/fields.h"

namespace orvanta::platform_instances {

namespace json = boost::json;

NewManaged read_new(db::Connection& c, const http::Request& req) {
  const auto f = req.fields();
  NewManaged b;
  b.name = limited_text(f, "name", 100).value_or("");
  if (b.name.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw http::bad_request("请输入实例名称");
  }
  b.provider = limited_text(f, "model_provider", 50).value_or("");
  if (b.provider.empty()) throw http::bad_request("请选择模型提供商");
  if (b.provider == "shared") {
    const auto& obj = f.object();
    const auto* id = obj.if_contains("model_config_id");
    if (id && id->is_string()) {
      try {
        b.model_config_id = std::stoll(std::string(id->get_string()));
      } catch (const std::exception&) {
        throw http::bad_request("共享模型不存在");
      }
    } else {
      b.model_config_id = f.opt_integer("model_config_id");
    }
    if (!b.model_config_id) throw http::bad_request("请选择共享模型");
    // A configuration hidden from the caller answers as one that does not exist.
    const auto config = usable_model_config(c, req.auth(), *b.model_config_id);
    if (!config) throw http::bad_request("共享模型不存在或不可用");
    b.base_url = text::field(*config, "base_url");
    b.default_model = text::field(*config, "default_model");
    if (const auto* models = config->if_contains("models"); models && models->is_array()) {
      for (const auto& m : models->as_array()) {
        if (m.is_string()) b.models.push_back(m);
        if (const auto* o = m.if_object(); o && o->contains("id")) b.models.push_back(o->at("id"));
      }
    }
    return b;
  }
  // The provider key is checked for presence only: the managed instance runs
  // on the platform's own gateway and the key is not kept.
  const auto api_key = limited_text(f, "api_key", 1024).value_or("");
  if (api_key.empty()) throw http::bad_request("请输入 API Key");
  outbound::require_header_safe("api_key", api_key);
  b.base_url = limited_text(f, "base_url", 2048).value_or("");
  outbound::require_header_safe("base_url", b.base_url);
  if (b.base_url.rfind("http://", 0) != 0 && b.base_url.rfind("https://", 0) != 0) {
    throw http::bad_request("Base URL 必须以 http:// 或 https:// 开头");
  }
  for (const auto& m : f.opt_string_list("models").value_or(std::vector<std::string>{})) {
    outbound::require_header_safe("models", m);
    b.models.emplace_back(m);
  }
  b.default_model = limited_text(f, "default_model", 200).value_or("");
  outbound::require_header_safe("default_model", b.default_model);
  return b;
}

ManagedChanges read_changes(const http::Request& req) {
  const auto f = req.fields();
  ManagedChanges ch;
  ch.name = limited_text(f, "name", 100);
  if (ch.name && ch.name->find_first_not_of(" \t\r\n") == std::string::npos) {
    throw http::bad_request("请输入实例名称");
  }
  ch.default_model = limited_text(f, "default_model", 200);
  outbound::require_header_safe("default_model", ch.default_model);
  ch.models = f.opt_string_list("models");
  for (const auto& model : ch.models.value_or(std::vector<std::string>{})) {
    outbound::require_header_safe("models", model);
  }
  return ch;
}

}  // namespace orvanta::platform_instances
