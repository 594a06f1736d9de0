#pragma once
// The screens the application moves between.
#include <memory>
#include <string>

#include "app/screen.h"

namespace kravo::app {

class Application;

// Home menu: nickname, Play offline, settings, quit; a calm map behind it.
std::unique_ptr<Screen> MakeHomeScreen(Application& app);
// An offline match against AI lords (sandbox: every lord rich); nullptr when it cannot start.
std::unique_ptr<Screen> MakeOfflineMatchScreen(Application& app, bool sandbox = false);
// The tutorial in an offline room of its own (the command line's --tutorial).
std::unique_ptr<Screen> MakeTutorialMatchScreen(Application& app);
// The online match over the lasting room client: the life the matchmaker started in its room.
std::unique_ptr<Screen> MakeOnlineMatchScreen(Application& app, bool sandbox);
// Watching a room of the room service as a spectator, the camera on the lord of followId once he
// is there (0: the strongest); nullptr when the room cannot be asked for now.
std::unique_ptr<Screen> MakeWatchRoomScreen(Application& app, const std::string& room, int followId);
// Playing a recording (kravo --replay FILE) as a spectator saw it, with the replay's controls; a
// file the game refuses shows why, with the way back to the menu.
std::unique_ptr<Screen> MakeReplayScreen(Application& app, const std::string& file);
// While online, the match objects live behind the home menu so the room's map is built on joining.
void EnsureOnlineMatchObjects(Application& app);
// Before an offline match: the online match objects go with the rest of the scene.
void DropOnlineMatchObjects(Application& app);

}  // namespace kravo::app
