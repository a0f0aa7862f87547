// Project workflows of a group: /api/workflows/... and the task board.
//
// clang-format off
//   GET  /api/workflows/templates                                   {templates}
//   GET  /api/workflows/groups/{groupId}/status                     status record (engine.h)
//   GET  /api/workflows/groups/{groupId}/interrupted                {interrupted}
//   GET  /api/groups/{groupId}/tasks/kanban                         {kanban: {pending, in_progress, completed, blocked}}
//   POST /api/workflows/groups/{groupId}/start                      {user_input}
//   POST /api/workflows/groups/{groupId}/retry                      {output: stage id} or {}
//   POST /api/workflows/groups/{groupId}/reset
//   POST /api/workflows/groups/{groupId}/testing-pass
//   POST /api/workflows/groups/{groupId}/assign-issue               {issue_type, issues}
//   POST /api/workflows/groups/{groupId}/user-acceptance?passed=true|false&issues=…
//   GET  /api/workflows/groups/{groupId}/deliverables               {deliverables: [{stage_id, deliverables}]}
//   GET  /api/workflows/groups/{groupId}/stages/{stage}/deliverables
//   GET  /api/workflows/groups/{groupId}/stages/{stage}/inputs      deliverables of the stages before
//   GET  /api/workflows/groups/{groupId}/deliverables/{deliverableId}
//   GET  /api/workflows/groups/{groupId}/export-markdown            text/markdown file
//   GET  /api/workflows/groups/{groupId}/export-zip                 application/zip file
// clang-format on
//
// Only the group's owner may use them (404 for anybody else's group).
#pragma once

namespace orvanta {

class App;

void install_workflows(App& app);

}  // namespace orvanta
