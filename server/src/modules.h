// Installers of the server modules (see app.h for what a module may use).
#pragma once

namespace orvanta {

class App;

void install_accounts(App& app);  // /api/auth/*

}  // namespace orvanta
