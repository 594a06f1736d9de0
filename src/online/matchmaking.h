#pragma once
// The matchmaker: how the client is playing (online, sandbox, offline, tutorial) and the room it
// sits in. This is the part the match reads; connecting, room choice and the menus extend it.
#include <string>

#include "platform/event.h"
#include "platform/object.h"

namespace kravo {

class Matchmaking : public Object {
public:
    Matchmaking();
    ~Matchmaking() override;
    static Matchmaking* Get();

    // Private sandbox room: rich lords, no cards.
    bool IsSandbox = false;
    // Local room against AI lords.
    bool IsOffline = false;
    // The guided first match.
    bool IsTutorial = false;

    std::string GameVersion = "1.000";

    // Leaves the current room and clears the match's map; Left is raised afterwards.
    void LeaveRoom();
    void ShowMainMenu();
    void HideMainMenu();
    bool MainMenuShown() const { return mMainMenuShown; }

    Event<> Left;

private:
    bool mMainMenuShown = true;
};

}  // namespace kravo
