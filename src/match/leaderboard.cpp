/*
 * Ranks lords by army weight and writes the ranking into a fixed set of text rows. Update feeds
 * Refresh from the current Game; Refresh sorts a copy, fills the rows and uses the extra row only
 * for a local lord ranked below them. Ranked gives the same order as a plain list.
 */
#include "match/leaderboard.h"

#include <algorithm>

#include "army/player.h"
#include "match/game.h"
#include "platform/context.h"

namespace kravo {

Leaderboard::Leaderboard(int rows) : mPlayersTexts(static_cast<std::size_t>(std::max(0, rows))) {
    Name = "Leaderboard";
    Ctx().Register<Leaderboard>(this);
    MyPlayer.Hide();
}

Leaderboard::~Leaderboard() {
    if (auto* c = ClientContext::Current()) c->Unregister<Leaderboard>(this);
}

Leaderboard* Leaderboard::Get() { return GetManager<Leaderboard>(); }

void Leaderboard::Update() {
    if (Game* game = Game::Get()) Refresh(game->Players, game->MyPlayer);
}

std::vector<Player*> Leaderboard::Ranked(const std::vector<Player*>& players) {
    std::vector<Player*> out;
    for (Player* p : players)
        if (p && !p->IsDestroying()) out.push_back(p);
    std::stable_sort(out.begin(), out.end(), [](const Player* a, const Player* b) { return a->Weight > b->Weight; });
    return out;
}

void Leaderboard::Refresh(const std::vector<Player*>& players, const Player* me) {
    std::vector<Player*> sorted;
    // A lord being destroyed becomes a null entry, so nothing below touches him.
    for (Player* p : players)
        sorted.push_back(p && !p->IsDestroying() ? p : nullptr);
    // Missing entries last, the others by weight, heaviest first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Player* a, const Player* b) {
        // Two nulls compare as equal, which keeps this the strict ordering that stable_sort
        // requires.
        if (!a || !b) return a && !b;
        return a->Weight > b->Weight;
    });
    const std::size_t rows = mPlayersTexts.size();
    bool meShown = false;
    MyRow = -1;
    for (std::size_t j = 0; j < rows; ++j) {
        ui::Text& t = mPlayersTexts[j];
        Player* p = j < sorted.size() ? sorted[j] : nullptr;
        if (!p) {
            t.Value.clear();
            continue;
        }
        t.Value = std::to_string(j + 1) + ". " + p->NicknameText.Value;
        t.Colour = p->Color;
        if (p == me && me) {
            meShown = true;
            MyRow = static_cast<int>(j);
        }
    }
    // The list's size stands for "not found". With five rows and the local lord at index 6, the
    // extra row reads "7." and his name; a lord being destroyed is not found, so the row hides.
    std::size_t found = sorted.size();
    if (!meShown && me)
        for (std::size_t k = rows; k < sorted.size(); ++k)
            if (sorted[k] == me) {
                found = k;
                break;
            }
    if (me && !meShown && found < sorted.size()) {
        MyPlayerText.Value = std::to_string(found + 1) + ". " + me->NicknameText.Value;
        MyPlayerText.Colour = me->Color;
        MyPlayer.Show();
    } else {
        MyPlayer.Hide();
    }
}

}  // namespace kravo
