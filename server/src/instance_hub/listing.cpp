// The hub's list of the signed-in user's instances and their console links.
#include "instance_hub/listing.h"

#include <algorithm>

#include "app.h"
#include "instance_hub/hub.h"
#include "instances/store.h"
#include "permissions/catalogue.h"
#include "permissions/store.h"

namespace orvanta::hub {

namespace json = boost::json;

namespace {

// Percent-encodes everything but the characters a URI component may hold as
// they are (A-Z a-z 0-9 - _ . ! ~ * ' ( )).
std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos;
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool is_web_address(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
             return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
           });
  };
  return starts("http://") || starts("https://");
}

json::object entry(std::string_view name, const json::value& status,
                   const std::optional<std::string>& link) {
  return {{"name", name},
          {"status", status},
          {"console_url", link ? json::value(*link) : json::value(nullptr)}};
}

}  // namespace

std::optional<std::string> console_url(std::string_view connection_mode,
                                       std::string_view instance_url, std::string_view host,
                                       std::int64_t port, std::string_view token) {
  if (connection_mode == "url" && !instance_url.empty()) {
    if (!is_web_address(instance_url)) return std::nullopt;
    return std::string(instance_url);
  }
  if (host.empty()) return std::nullopt;
  std::string base = "http://" + std::string(host) + ":" + std::to_string(port);
  if (token.empty()) return base;
  return base + "/?token=" + encode_component(token);
}

json::object listing(App& app, const http::AuthUser& user, const OwnManaged& own_managed) {
  const auto codes =
      app.db.run([&](db::Connection& c) { return perm::codes_of_role(c, user.role); });
  auto may = [&](std::string_view code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  json::array own, managed;
  if (may(perm::kInstancesRead)) {
    for (const auto& i : instances::own_instances(app, user.id)) {
      own.push_back(entry(i.name, i.record.at("status"),
                          console_url(i.connection_mode, i.instance_url, i.host, i.port, i.token)));
    }
  }
  if (may(perm::kPlatformInstancesRead)) {
    for (const auto& v : own_managed(user.id)) {
      const auto& m = v.as_object();
      const auto port = m.at("port").to_number<std::int64_t>();
      managed.push_back(entry(m.at("name").as_string(), m.at("status"),
                              console_url("host-port", "", "127.0.0.1", port, "")));
    }
  }
  return {{"instances", std::move(own)}, {"managed", std::move(managed)}};
}

}  // namespace orvanta::hub
