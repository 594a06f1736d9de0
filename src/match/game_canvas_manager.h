#pragma once
// Panel switching on the match screen: while the unit panel is open it covers the teams panel, the
// split button and the ranking list.
#include "platform/event.h"
#include "platform/object.h"
#include "platform/ui.h"

namespace kravo {

class GameCanvasManager : public Object {
public:
    GameCanvasManager();
    ~GameCanvasManager() override;
    static GameCanvasManager* Get();

    ui::Toggle TogglePanelUnit;
    ui::Layer PanelTeams, SplitButton, PanelLeaderboard;

private:
    void Apply(bool unitPanel);
};

}  // namespace kravo
