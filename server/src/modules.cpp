// The list of server modules. Each installer creates its tables and adds its
// routes; append new modules here.
#include "modules.h"

#include <memory>
#include <stdexcept>

#include "accounts/accounts.h"
#include "agents/route_log.h"
#include "app.h"
#include "chat/chat.h"
#include "chat_sessions/chat_sessions.h"
#include "demo.h"
#include "files/files.h"
#include "gateway/gateway_host.h"
#include "groups/groups.h"
#include "instance_chat/instance_chat.h"
#include "instance_hub/hub.h"
#include "instances/instances.h"
#include "live/live.h"
#include "model_configs/model_configs.h"
#include "permissions/catalogue.h"
#include "permissions/permissions.h"
#include "platform_instances/platform_instances.h"
#include "quick_groups/quick_groups.h"
#include "route_stats/route_stats.h"
#include "search/search.h"
#include "workflow/workflow.h"

namespace orvanta {

void install_modules(App& app) {
  install_roles(app);  // first: every route checks its caller's permissions
  auto sign_in = install_accounts(app);
  install_daily_cleanup(app);
  install_users(app);
  install_invitations(app);
  install_model_configs(app);
  agents::install_route_log(app.db);
  install_route_stats(app);
  // Instances, groups and managed instances share the platform's own gateway;
  // the stop list keeps it alive as long as the App.
  auto gateway = std::make_shared<GatewayHost>();
  app.on_stop.push_back([gateway] {});
  install_instances(app, *gateway);
  install_chat_sessions(app);
  install_instance_chat(app);
  install_groups(app);
  install_live(app);
  install_reactions(app);
  install_chat(app);
  install_quick_groups(app);
  install_workflows(app);  // after groups and chat
  install_search(app);     // after every table it indexes
  files::install_files(app);
  auto own_managed = install_platform_instances(app, *gateway);
  install_hub(app, sign_in, std::move(own_managed));
  install_demo(app, *gateway);  // after the tables it seeds

  for (const auto& code : app.router.permission_codes())
    if (!perm::in_catalogue(code))
      throw std::logic_error("route asks for a permission not in the catalogue: " + code);
}

}  // namespace orvanta
