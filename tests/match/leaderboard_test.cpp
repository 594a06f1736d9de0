// The in-match ranking: rows by army weight and the extra row for the local lord.
#include "match/leaderboard.h"

#include <gtest/gtest.h>

#include "army/player.h"
#include "platform/context.h"

using namespace kravo;

namespace {

// Member order matters: the scope enters the context before the board is spawned, and on
// destruction it is left before the context itself goes. The scene holds the board and the lords,
// so the pointers here own nothing.
struct Rig {
    ClientContext ctx{std::make_shared<ManualClock>(), std::filesystem::temp_directory_path() / "kravo-ranking-test"};
    ContextScope scope{ctx};
    Leaderboard* board = ctx.GetScene().Spawn<Leaderboard>(5);
    std::vector<Player*> lords;

    // Lords named L0, L1, ... with the given weights.
    void Lords(std::vector<float> weights) {
        // Names restart from L0 on each call, so a rig calls this once. The red channel grows by
        // 0.1 per lord, which lets a row's colour tell whose row it is.
        for (std::size_t i = 0; i < weights.size(); ++i) {
            auto* p = ctx.GetScene().Spawn<Player>();
            p->NicknameText.Value = "L" + std::to_string(i);
            p->Weight = weights[i];
            p->Color = {0.1f * static_cast<float>(i), 0.5f, 0.5f, 1};
            lords.push_back(p);
        }
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (const auto& t : board->mPlayersTexts) out.push_back(t.Value);
        return out;
    }
};

}  // namespace

TEST(Leaderboard, LocalLordBelowTheRowsGetsTheExtraRow) {
    Rig r;
    r.Lords({10, 80, 30, 70, 20, 60, 5, 50});  // L6 (5) is 8th, L0 (10) is 7th
    // Going in at index 2 leaves lords[0] and lords[1] as L0 and L1. By weight the order is L1 80,
    // L3 70, L5 60, L7 50, L2 30, L4 20, L0 10, L6 5, so L0 stays seventh only if the null takes
    // no rank above it.
    r.lords.insert(r.lords.begin() + 2, nullptr);  // a missing entry sorts last
    r.board->Refresh(r.lords, r.lords[0]);
    EXPECT_EQ(r.Rows(), (std::vector<std::string>{"1. L1", "2. L3", "3. L5", "4. L7", "5. L2"}));
    EXPECT_EQ(r.board->mPlayersTexts[0].Colour, r.lords[1]->Color);
    EXPECT_TRUE(r.board->MyPlayer.Shown);
    EXPECT_EQ(r.board->MyPlayerText.Value, "7. L0");
    EXPECT_EQ(r.board->MyPlayerText.Colour, r.lords[0]->Color);
}

TEST(Leaderboard, ExtraRowHiddenWhenShownOrWithoutLocalLord) {
    Rig r;
    r.Lords({10, 80, 30, 70, 20, 60, 5});
    r.board->Refresh(r.lords, r.lords[6]);
    ASSERT_TRUE(r.board->MyPlayer.Shown);
    // MyRow is a zero-based index into the five rows, and -1 when the local lord is not among
    // them, even while the extra row is shown.
    EXPECT_EQ(r.board->MyRow, -1);
    r.board->Refresh(r.lords, r.lords[1]);  // ranked first
    EXPECT_FALSE(r.board->MyPlayer.Shown);
    EXPECT_EQ(r.board->MyRow, 0);
    r.board->Refresh(r.lords, r.lords[2]);  // ranked fourth
    EXPECT_EQ(r.board->MyRow, 3);
    // L6 is last, so this brings the extra row back; the refresh without a local lord then has
    // something to hide.
    r.board->Refresh(r.lords, r.lords[6]);
    r.board->Refresh(r.lords, nullptr);  // between lives
    EXPECT_FALSE(r.board->MyPlayer.Shown);
    EXPECT_EQ(r.board->MyRow, -1);
}

TEST(Leaderboard, FewerLordsThanRowsLeavesRowsEmpty) {
    Rig r;
    r.Lords({1, 3});
    r.board->Refresh(r.lords, r.lords[0]);
    // The local lord already stands in the second row, so no extra row is needed although three
    // rows are blank.
    EXPECT_EQ(r.Rows(), (std::vector<std::string>{"1. L1", "2. L0", "", "", ""}));
    EXPECT_FALSE(r.board->MyPlayer.Shown);
}

TEST(Leaderboard, TheWholeRoomRankedForSomeoneWatching) {
    Rig r;
    r.Lords({10, 80, 30, 80, 20, 60, 5, 50});  // eight lords, more than the five rows
    r.lords.insert(r.lords.begin() + 1, nullptr);
    r.ctx.GetScene().Destroy(r.lords[5]);  // L4 is leaving
    std::vector<std::string> names;
    for (Player* p : Leaderboard::Ranked(r.lords)) names.push_back(p->NicknameText.Value);
    // Every lord still there, heaviest first; the two at 80 keep the list's order.
    EXPECT_EQ(names, (std::vector<std::string>{"L1", "L3", "L5", "L7", "L2", "L0", "L6"}));
}
