#pragma once
// The matchmaker's part of the home menu: region, connection in words, version, account, join by
// name, the room's name for parties and the invite link; and the online Play buttons.
#include <string>

namespace kravo::app {

class Application;
class WidgetDrawer;

// Draws it as a panel at the left of the home screen; resumes the online side first when an offline
// match had suspended it. Does nothing while the game runs without services. Its last part lists
// the rooms that can be watched (the one the client sits in, then the lobby's, fullest first), each
// with its players and a "Watch" button (tap target "watch.room.<name>", the first row also
// "watch.room"): a click names the room
// in watchRoom.
void DrawOnlineHome(Application& app, WidgetDrawer& ui, std::string& watchRoom);

// The height the home menu's columns share: the window less what stands at its bottom (the free
// chest's offer, the banner), as the last frame drew them. The columns are centred in it.
struct MenuBand {
    float Top = 0, Bottom = 0;
    float Middle() const { return (Top + Bottom) * 0.5f; }
};
MenuBand HomeMenuBand();
// The online Play and private sandbox buttons, for the home menu's own column; false (nothing
// drawn) while offline.
bool DrawOnlinePlayButtons(Application& app, WidgetDrawer& ui, float width);

}  // namespace kravo::app
