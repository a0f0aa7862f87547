/*
 * Answers search requests. read_query turns the request into a search::Query and throws on bad
 * input before the database is used; find then runs the query and builds the items inside one
 * app.db.run call. The position of the last hit of a page goes out as a cursor, which cursor_of
 * parses when the client sends it back as `before`. install_search prepares the index before it
 * registers the route, so no search meets a missing table.
 */
#include <array>
#include <charconv>

#include "app.h"
#include "groups/groups.h"
#include "modules.h"
#include "permissions/catalogue.h"
#include "search/search.h"
#include "search/store.h"
#include "text/utf8.h"

namespace orvanta {

namespace {

constexpr std::size_t kMaxQueryChars = 200;
constexpr std::int64_t kDefaultLimit = 20, kMaxLimit = 50;

struct KindRule {
  std::string_view kind, permission;
};
// The kind strings must equal those index.cpp writes into search_docs, since they are bound
// unchanged into the filter on d.kind.
constexpr std::array<KindRule, 5> kKinds{{{"group_message", perm::kGroupsRead},
                                          {"instance_message", perm::kInstancesRead},
                                          {"session", perm::kInstancesRead},
                                          {"deliverable", perm::kWorkflowsRead},
                                          {"group", perm::kGroupsRead}}};

std::string query_text(const Request& req) {
  auto text = text::trim(req.query_value("q").value_or(""));
  if (text.empty()) throw http::bad_request("请输入要搜索的内容");
  if (text::char_count(text) > kMaxQueryChars) {
    throw http::bad_request("搜索内容不能超过 " + std::to_string(kMaxQueryChars) + " 个字符");
  }
  return text;
}

// The kinds asked for that the caller's role may read.
std::vector<std::string> readable_kinds(const Request& req) {
  const auto asked = req.query_value("kind").value_or("");
  // `known` separates a kind that does not exist, which throws, from one the role may not read,
  // which leaves the list empty and leads to an empty page.
  bool known = asked.empty();
  std::vector<std::string> out;
  for (const auto& rule : kKinds) {
    if (!asked.empty() && rule.kind != asked) continue;
    known = true;
    if (req.auth().can(rule.permission)) out.emplace_back(rule.kind);
  }
  if (!known) throw http::bad_request("不支持的搜索类型：" + asked);
  return out;
}

// from_chars stops quietly at the first character that is not part of the number, so the end
// pointer is checked too: "12x" is refused.
bool whole_int(std::string_view text, std::int64_t& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// "<ms>:<id>", as next_before gives it.
std::optional<search::Cursor> cursor_of(const Request& req) {
  const auto text = req.query_value("before").value_or("");
  if (text.empty()) return std::nullopt;
  search::Cursor cur;
  // "1700000000000:42" gives ts_ms 1700000000000 and id 42. "5:" fails on its empty id, "5:6:7" on
  // the colon left over in the second part.
  const auto colon = std::string_view(text).find(':');
  if (colon == std::string_view::npos ||
      !whole_int(std::string_view(text).substr(0, colon), cur.ts_ms) ||
      !whole_int(std::string_view(text).substr(colon + 1), cur.id)) {
    throw http::bad_request("查询参数 before 不是有效的位置");
  }
  return cur;
}

search::Query read_query(const Request& req) {
  search::Query q;
  q.text = query_text(req);
  q.kinds = readable_kinds(req);
  // The owner is taken from the authenticated caller, never from a parameter; it is what limits
  // the results to their own records.
  q.owner = req.auth().id;
  q.group_id = req.query_int("group_id");
  q.before = cursor_of(req);
  q.limit = req.query_int("limit").value_or(kDefaultLimit);
  if (q.limit < 1 || q.limit > kMaxLimit) {
    throw http::bad_request("查询参数 limit 需要 1 到 " + std::to_string(kMaxLimit) +
                            " 之间的整数");
  }
  return q;
}

Response find(App& app, Request& req) {
  const auto q = read_query(req);
  json::array items;
  json::value next = nullptr;
  app.db.run([&](db::Connection& c) {
    if (q.group_id && !group_visible(c, q.owner, *q.group_id)) throw http::not_found("群组不存在");
    // This return is required: search::find leaves the kind condition out when the list is empty
    // and would then return every kind.
    if (q.kinds.empty()) return;
    const auto hits = search::find(c, q);
    const auto shown = std::min<std::size_t>(hits.size(), static_cast<std::size_t>(q.limit));
    for (std::size_t i = 0; i < shown; ++i) {
      if (auto item = search::item_for(c, hits[i], q.text)) items.push_back(std::move(*item));
    }
    if (hits.size() > shown) {
      // There are more hits than shown only when shown equals the limit, which is at least 1, so
      // the index is valid. The cursor comes from the last hit looked at, even if item_for gave
      // nothing for it, so the next page neither repeats nor skips a hit.
      const auto& last = hits[shown - 1];
      next = std::to_string(last.ts_ms) + ":" + std::to_string(last.id);
    }
  });
  return Response::json(json::object{{"items", std::move(items)}, {"next_before", next}});
}

}  // namespace

void install_search(App& app) {
  search::prepare_index(app.db);
  app.router.get("/api/search", Access::User, [&app](Request& req) { return find(app, req); });
}

}  // namespace orvanta
