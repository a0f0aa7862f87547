// Installers of the live channel (hub.h) and of message reactions.
//
// POST /api/chat/groups/{groupId}/messages/{messageId}/reactions, body
// {"reaction_type": key}: toggles the signed-in user's reaction of that type
// on a message of one of their groups (404 for another user's group or an
// unknown message; 400 for a key outside the reaction table). A user has at
// most one reaction of a type on a message; pressing it again withdraws it.
// Answers {"message_id", "reactions": [{"type", "emoji", "count"}]} with the
// counts above zero in the table's order, stores that list in the message's
// `reactions`, and pushes it to the group's connections as "reaction_update".
#pragma once

namespace orvanta {

class App;

void install_live(App& app);
void install_reactions(App& app);

}  // namespace orvanta
