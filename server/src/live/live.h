// Installer of the live channel (hub.h).
#pragma once

namespace orvanta {

class App;

void install_live(App& app);

}  // namespace orvanta
