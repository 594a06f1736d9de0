#pragma once
// The matchmaker's part of the home menu: region, connection, version, gamer id, the room's name
// for parties and the invite link.

namespace kravo::app {

class Application;
class WidgetDrawer;

// Draws it as a panel at the left of the home screen; resumes the online side first when an offline
// match had suspended it. Does nothing while the game runs without services.
void DrawOnlineHome(Application& app, WidgetDrawer& ui);

}  // namespace kravo::app
