#pragma once
// The matchmaker's part of the home menu: region, connection in words, version, account, join by
// name, the room's name for parties and the invite link; and the online Play buttons.

namespace kravo::app {

class Application;
class WidgetDrawer;

// Draws it as a panel at the left of the home screen; resumes the online side first when an offline
// match had suspended it. Does nothing while the game runs without services.
void DrawOnlineHome(Application& app, WidgetDrawer& ui);
// The online Play and private sandbox buttons, for the home menu's own column; false (nothing
// drawn) while offline.
bool DrawOnlinePlayButtons(Application& app, WidgetDrawer& ui, float width);

}  // namespace kravo::app
