#pragma once
// The screens the application moves between.
#include <memory>

#include "app/screen.h"

namespace kravo::app {

class Application;

// Home menu: nickname, Play offline, settings, quit; a calm map behind it.
std::unique_ptr<Screen> MakeHomeScreen(Application& app);
// An offline match against AI lords (sandbox: every lord rich); nullptr when it cannot start.
std::unique_ptr<Screen> MakeOfflineMatchScreen(Application& app, bool sandbox = false);

}  // namespace kravo::app
