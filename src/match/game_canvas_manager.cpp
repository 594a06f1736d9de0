/*
 * Hides the teams panel, split button and ranking list while the unit toggle is on, by running
 * Apply on each change of the toggle.
 */
#include "match/game_canvas_manager.h"

#include "platform/context.h"

namespace kravo {

GameCanvasManager::GameCanvasManager() {
    Name = "GameCanvasManager";
    Ctx().Register<GameCanvasManager>(this);
    TogglePanelUnit.Label = "Units";
    TogglePanelUnit.OnValueChanged.Subscribe([this](bool v) { Apply(v); });
    // Brings the layers in line with the toggle's starting state, before its first change.
    Apply(TogglePanelUnit.IsOn);
}

GameCanvasManager::~GameCanvasManager() {
    if (auto* c = ClientContext::Current()) c->Unregister<GameCanvasManager>(this);
}

GameCanvasManager* GameCanvasManager::Get() { return GetManager<GameCanvasManager>(); }

void GameCanvasManager::Apply(bool unitPanel) {
    PanelTeams.SetShown(!unitPanel);
    SplitButton.SetShown(!unitPanel);
    PanelLeaderboard.SetShown(!unitPanel);
}

}  // namespace kravo
