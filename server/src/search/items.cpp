// The answer items of search hits: names and ids read from the records.
#include <boost/json.hpp>

#include "search/snippet.h"
#include "search/store.h"

namespace orvanta::search {

namespace json = boost::json;

namespace {

// Source codes of the row ids (index.cpp).
enum Code : std::int64_t {
  // A hit id splits into record id (id / 8) and source code (id % 8): 83 is record 10 with code 3,
  // a session message. The values must equal the codes in kSources and stay below 8, or the split
  // no longer works.
  kGroupMessage = 1,
  kInstanceLog = 2,
  kSessionMessage = 3,
  kSession = 4,
  kDeliverable = 5,
  kGroup = 6,
};

std::optional<std::string> one_text(db::Connection& c, const char* sql, std::int64_t id) {
  auto st = c.prepare(sql);
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

json::value or_null(const std::optional<std::int64_t>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

json::value text_or_null(const std::string& text) {
  return text.empty() ? json::value(nullptr) : json::value(text);
}

// Title, sender and ids of a group message; nothing once it is gone.
bool fill_group_message(db::Connection& c, const Hit& hit, json::object& item) {
  // The inner join also yields no row when the group itself is missing, so the hit is dropped in
  // that case too.
  auto st = c.prepare(
      "SELECT g.name, m.msg_id FROM group_messages m JOIN groups g ON g.id = m.group_id "
      "WHERE m.id = ?");
  st.bind_all(hit.id / 8);
  if (!st.step()) return false;
  item["title"] = st.text(0);
  // The index stores the senderName of a group message as its head, or an empty text when that is
  // not a string; the empty text becomes null here.
  item["sender"] = text_or_null(hit.head);
  item["group_id"] = or_null(hit.group_id);
  item["message_id"] = st.is_null(1) ? json::value(nullptr) : json::value(st.text(1));
  return true;
}

// An instance conversation message: from a session, or from the instance's log.
bool fill_instance_message(db::Connection& c, const Hit& hit, json::object& item) {
  // Both sources carry the kind 'instance_message', so only the code in the row id tells which
  // table holds the record.
  const bool in_session = hit.id % 8 == kSessionMessage;
  const auto name =
      one_text(c, "SELECT name FROM instances WHERE id = ?", hit.instance_id.value_or(0));
  // The session query selects a NULL second column to give both statements the same shape; that
  // column is read for log messages only.
  auto st = c.prepare(
      in_session ? "SELECT role, NULL FROM chat_session_messages WHERE id = ?"
                 : "SELECT json_extract(body, '$.role'), json_extract(body, '$.timestamp') "
                   "FROM instance_messages WHERE id = ?");
  st.bind_all(hit.id / 8);
  if (!name || !st.step()) return false;
  item["title"] = *name;
  // Only the role "assistant" is shown under the instance's name; for other roles, or none, the
  // sender is null.
  item["sender"] = st.opt_text(0).value_or("") == "assistant" ? json::value(*name) : nullptr;
  item["instance_id"] = or_null(hit.instance_id);
  item["session_id"] = or_null(hit.session_id);
  item["message_id"] = in_session ? json::value(hit.id / 8) : json::value(nullptr);
  if (!in_session) item["timestamp"] = st.opt_text(1).value_or("");
  return true;
}

}  // namespace

std::optional<json::object> item_for(db::Connection& c, const Hit& hit, const std::string& query) {
  // The body is preferred. The head is used only when it matches and the body does not, for
  // example a group message found by its sender's name. If neither matches under find_matches,
  // which ignores case for ASCII letters only, the snippet is the start of the body.
  const bool in_body =
      !find_matches(hit.body, query).empty() || find_matches(hit.head, query).empty();
  auto snippet = make_snippet(in_body ? hit.body : hit.head, query);
  json::array matches;
  for (const auto& [start, length] : snippet.matches)
    matches.push_back(
        json::array{static_cast<std::int64_t>(start), static_cast<std::int64_t>(length)});
  json::object item{{"kind", hit.kind},
                    {"time", hit.ts_ms},
                    {"sender", nullptr},
                    {"snippet", std::move(snippet.text)},
                    {"matches", std::move(matches)}};
  switch (hit.id % 8) {
    case kGroupMessage:
      if (!fill_group_message(c, hit, item)) return std::nullopt;
      break;
    case kInstanceLog:
    case kSessionMessage:
      if (!fill_instance_message(c, hit, item)) return std::nullopt;
      break;
    // Sessions, deliverables and groups are built from the hit alone, without another query: the
    // index keeps their title or name as the head.
    case kSession:
      item["title"] = hit.head;
      item["instance_id"] = or_null(hit.instance_id);
      item["session_id"] = or_null(hit.session_id);
      break;
    case kDeliverable:
      item["title"] = hit.head;
      item["group_id"] = or_null(hit.group_id);
      item["deliverable_id"] = hit.id / 8;
      break;
    case kGroup:
      item["title"] = hit.head;
      item["group_id"] = or_null(hit.group_id);
      break;
    default:
      return std::nullopt;
  }
  return item;
}

}  // namespace orvanta::search
