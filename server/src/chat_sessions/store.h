// The `chat_sessions` and `chat_session_messages` tables: sessions as the
// endpoints answer them and their messages (chat_sessions/chat_sessions.h).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/database.h"

namespace orvanta::chat_sessions {

inline constexpr const char* kDefaultTitle = "新对话";

void migrate(db::Database& db);

// The owner's session `id`; 404 for anyone else's.
boost::json::object own_session(db::Connection& c, std::int64_t owner, std::int64_t id);
// The owner's sessions of an instance, the latest changed first.
boost::json::array instance_sessions(db::Connection& c, std::int64_t owner, std::int64_t instance);
// The session's messages in the order they were stored.
boost::json::array session_messages(db::Connection& c, std::int64_t id);

std::int64_t insert_session(db::Connection& c, std::int64_t owner, std::int64_t instance,
                            const std::string& title, const std::string& now);
void rename_session(db::Connection& c, std::int64_t id, const std::string& title,
                    const std::string& now);
void delete_session(db::Connection& c, std::int64_t id);

// Stores a message and returns it as the endpoint answers it. A session still
// under its default title is named after its first user message with text.
boost::json::object add_message(db::Connection& c, std::int64_t id, const std::string& role,
                                const std::string& content, const std::string& now);

}  // namespace orvanta::chat_sessions
