#pragma once
// The in-match ranking: the lords of the room by army weight, strongest first, and one extra row
// with the local lord's rank when he is not among the shown rows. Display only.
#include <vector>

#include "platform/object.h"
#include "platform/ui.h"

namespace kravo {

class Player;

class Leaderboard : public Object {
public:
    // rows: the number of ranking rows (scene data, data/ui/hud.json).
    explicit Leaderboard(int rows = 5);
    ~Leaderboard() override;
    static Leaderboard* Get();

    ui::Layer MyPlayer;    // the extra row
    ui::Text MyPlayerText;
    std::vector<ui::Text> mPlayersTexts;  // the ranking rows, in order
    // The row that shows the local lord, -1 when he is not among the rows (the extra row is his).
    int MyRow = -1;

    // Rebuilds the rows from a list of lords (entries may be null) and the local lord.
    void Refresh(const std::vector<Player*>& players, const Player* me);
    // Every lord still on the map, heaviest army first (ties keep the list's order): the whole
    // room's ranking, as someone watching it sees it.
    static std::vector<Player*> Ranked(const std::vector<Player*>& players);

protected:
    void Update() override;
};

}  // namespace kravo
