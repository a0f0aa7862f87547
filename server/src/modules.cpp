// The list of server modules. Each installer creates its tables and adds its
// routes; append new modules here.
#include "modules.h"

#include "app.h"

namespace orvanta {

void install_modules(App& app) {
  install_accounts(app);
  // Further modules (instances, groups, platform instances, demo) go here.
}

}  // namespace orvanta
