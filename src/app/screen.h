#pragma once
// One screen of the front end (home menu, match). The application steps the client context
// between Update and the drawing calls.
#include <memory>

namespace kravo {
class ClientContext;
}

namespace kravo::app {

class Application;
class WorldRenderer;
class WidgetDrawer;

class Screen {
public:
    virtual ~Screen() = default;
    // Before the frame's step: react to input, start things.
    virtual void Update(Application&) {}
    // After the step: the map, then the ImGui widgets.
    virtual void DrawWorld(Application&, WorldRenderer&) {}
    virtual void DrawUI(Application&, WidgetDrawer&) {}
    // Escape: return true when the screen handled it (closed a panel), false to open the quit panel.
    virtual bool OnBack(Application&) { return false; }
};

}  // namespace kravo::app
