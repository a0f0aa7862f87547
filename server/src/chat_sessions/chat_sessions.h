// Conversations with one of the user's own instances: /api/chat-sessions
// (endpoints.cpp; the tables in chat_sessions/store.h).
//
// A session belongs to its owner and to one instance; every other user gets
// 404 for it, as for an instance they do not own. Titles hold 1 to 100
// characters. Messages keep the order they were stored in, each with its
// `created_at`. Deleting the instance (or the user) deletes its sessions and
// their messages.
#pragma once

namespace orvanta {

class App;

void install_chat_sessions(App& app);

}  // namespace orvanta
