// The match screen: the map through the game camera, the HUD, the ranking list and the minimap.
#include "app/application.h"
#include "app/screens.h"

namespace kravo::app {

std::unique_ptr<Screen> MakeOfflineMatchScreen(Application&) { return nullptr; }

}  // namespace kravo::app
