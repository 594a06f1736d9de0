#pragma once
// One screen of the front end (home menu, match). The application steps the client context
// between Update and the drawing calls.
#include <memory>

#include <nlohmann/json.hpp>

namespace kravo {
class ClientContext;
}

namespace kravo::app {

class Application;
class WorldRenderer;
class WidgetDrawer;
struct ScriptAction;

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
    // True when the screen shows the frame rate itself (the match, with its ping).
    virtual bool ShowsFrameRate() const { return false; }
    // A scripted action the screen understands (buy, build); false when it does not.
    virtual bool RunScriptAction(Application&, const ScriptAction&) { return false; }
    // What a scripted screenshot records besides the HUD (positions, counts).
    virtual nlohmann::json DebugState(Application&) { return nlohmann::json::object(); }
};

}  // namespace kravo::app
