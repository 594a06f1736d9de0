#include <gtest/gtest.h>

#include "match/match_fixture.h"
#include "profile/player_data.h"

using namespace kravo;
using kravo::testing::MatchClient;
using kravo::testing::MatchOptions;

namespace {
// A client whose local lord is player 1; lines it sends come back through its room next frame.
struct ChatRoom {
    // Must stay the first member: the scope below takes this client's context while it is
    // constructed, and is destroyed before the client.
    MatchClient m{MatchOptions{.Offline = false}};
    ContextScope scope{*m.Ctx};
    Chat* chat = nullptr;
    Player* me = nullptr;
    ChatRoom() {
        chat = m.ChatMgr;
        m.G->AddPlayer(false);
        m.Step();
        me = m.G->MyPlayer;
    }
    // Takes two frames, one with the key down and one with it up. Without the release, a second
    // Return right after the first would be one long hold and not a new press.
    void Press(const char* key) {
        m.Ctx->GetInput().SetKey(key, true);
        m.Step();
        m.Ctx->GetInput().SetKey(key, false);
        m.Step();
    }
    // Return, the text, Return; then the frame that brings the call back.
    void Say(const std::string& text) {
        // The chat must be closed on entry, because the first Return has to open it. On an open
        // chat it would send or close, and the text would then be set on a closed input line.
        Press("return");
        chat->InputBox.Set(text);
        Press("return");
        m.Step();
    }
    Player* Lord(int id, const std::string& nick) {
        Player* p = m.Ctx->GetScene().Spawn<Player>();
        p->Create(nick, false, id, false, id * 1000 + 1);
        return p;
    }
    // Uses the chat's own formatter, so callers check text, sender and marker. The exact markup is
    // pinned by the literals in the TextRules test.
    std::string Line(const std::string& text, bool team = false) const {
        return Chat::FormatLine(text, me->NicknameText.Value, Chat::HexColour(me->Color), team);
    }
};
}  // namespace

TEST(Chat, TextRules) {
    EXPECT_EQ(Chat::Clean("a<b"), "a b");
    const std::vector<std::string> banned{"x"};
    // A banned word counts only as a whole word, in either case, with punctuation as a separator.
    // So "x" is found in "X!" and "a.x.b" but not inside "taxi".
    struct Case {
        const char* text;
        bool dropped;
    } cases[] = {{"That is X!", true}, {"xylophone", false}, {"x-ray", true}, {"a.x.b", true},
                 {"taxi", false},      {"  x  ", true},      {"", false}};
    for (const auto& c : cases) EXPECT_EQ(Chat::HasBannedWord(c.text, banned), c.dropped) << c.text;
    // Half of 255 is 127.5, which must round up to 128, hex 80. Truncation would give 7F.
    EXPECT_EQ(Chat::HexColour(Color{1, 0, 0.5f, 1}), "FF0080");
    EXPECT_EQ(Chat::FormatLine("hi", "[red]Bob", "00FF00", true), "[TEAM]<color=#00FF00>[red]Bob</color>: hi");
    EXPECT_EQ(Chat::FormatLine("hi", "Bob", "00FF00", false), "<color=#00FF00>Bob</color>: hi");
}

TEST(Chat, ReturnOpensSendsAndClosesKeepingCaseAndBlankingAngleBrackets) {
    ChatRoom w;
    w.Press("return");
    EXPECT_TRUE(w.chat->IsOpen);
    EXPECT_TRUE(w.chat->PanelMessage.Shown);
    // Covers three rules at once: outer spaces are trimmed, case is kept, and the angle bracket
    // becomes a space, so the letters around it do not join.
    w.chat->InputBox.Set("  Hello, World a<b  ");
    w.Press("return");
    EXPECT_FALSE(w.chat->IsOpen);
    EXPECT_FALSE(w.chat->PanelMessage.Shown);
    EXPECT_EQ(w.chat->InputBox.Value, "");
    w.m.Step();
    EXPECT_EQ(w.chat->ChatBox.Value, w.Line("Hello, World a b"));
    // An empty line only closes.
    w.Press("return");
    w.Press("return");
    EXPECT_FALSE(w.chat->IsOpen);
    EXPECT_EQ(w.chat->Messages().size(), 1u);
}

TEST(Chat, SendingTooFastIsRefusedLocallyWithoutRestartingTheDelay) {
    ChatRoom w;
    w.chat->MessageDelay = 1;
    w.Say("one");
    w.Say("two");
    ASSERT_EQ(w.chat->Messages().size(), 2u);
    EXPECT_EQ(w.chat->Messages().back(), Chat::TOO_FAST);
    // The refusal did not restart the delay: a second after the first line is enough.
    w.m.Run(0.95);
    w.Say("three");
    EXPECT_EQ(w.chat->Messages().back(), w.Line("three"));
}

TEST(Chat, TheFirstLineGoesOutEvenRightAfterStartUp) {
    ChatRoom w;
    w.chat->MessageDelay = 200;  // longer than the clock has run (it starts at 100 s)
    w.Say("first");
    EXPECT_EQ(w.chat->Messages().back(), w.Line("first"));
    w.Say("second");
    EXPECT_EQ(w.chat->Messages().back(), Chat::TOO_FAST) << "the delay still counts from the first";
}

TEST(Chat, BannedWordsDropTheLineSilently) {
    ChatRoom w;
    auto* pd = w.m.Ctx->GetScene().Spawn<PlayerData>(std::string(""), std::string("Bob\n"));
    pd->BannedWords = {"x"};
    w.Say("That is X!");
    EXPECT_TRUE(w.chat->Messages().empty());
    EXPECT_FALSE(w.chat->IsOpen);
    w.Say("xylophone");
    EXPECT_EQ(w.chat->Messages().back(), w.Line("xylophone"));
}

TEST(Chat, TheLogHoldsTwelveLinesAndClearOnlyBlanksTheDisplay) {
    ChatRoom w;
    for (int i = 1; i <= 13; ++i) w.chat->AddMessage("line " + std::to_string(i));
    ASSERT_EQ(w.chat->Messages().size(), 12u);
    EXPECT_EQ(w.chat->Messages().front(), "line 2");
    EXPECT_EQ(w.chat->ChatBox.Value.rfind("line 2\nline 3\n", 0), 0u);
    EXPECT_EQ(w.chat->ChatBox.Value.back(), '3');
    w.chat->Clear();
    EXPECT_EQ(w.chat->ChatBox.Value, "");
    w.chat->AddMessage("line 14");
    EXPECT_EQ(w.chat->ChatBox.Value.rfind("line 3\n", 0), 0u);
}

TEST(Chat, TeamOnlyLinesReachTheTeamOnlyAndForgedLinesNobody) {
    ChatRoom w;
    Player* ann = w.Lord(2, "Ann");
    w.Press("return");
    w.Press("tab");
    EXPECT_TRUE(w.chat->TeamOnly());
    EXPECT_TRUE(w.chat->TeamLogo.Visible);
    w.chat->InputBox.Set("alone");
    w.Press("return");
    w.m.Step();
    EXPECT_TRUE(w.chat->Messages().empty()) << "without a team a team line reaches nobody, the sender included";

    const std::string annColour = Chat::HexColour(ann->Color);
    w.m.TeamsMgr->CreateTeam("[red]", 2, 2);
    w.chat->ReceiveChatMessage("psst", "[red]Ann", annColour, "[red]", true, 2);
    EXPECT_TRUE(w.chat->Messages().empty()) << "not in the team";
    w.m.TeamsMgr->JoinTeamRPC("[red]", 1, 2);
    w.chat->ReceiveChatMessage("psst", "[red]Ann", annColour, "[red]", true, 2);
    ASSERT_EQ(w.chat->Messages().size(), 1u);
    EXPECT_EQ(w.chat->Messages().back(), "[TEAM]<color=#" + annColour + ">[red]Ann</color>: psst");

    // Lines that do not match their sender's lord, or that the input line could not produce.
    w.chat->ReceiveChatMessage("hi", "[red]Ann", annColour, "[red]", false, 1);
    w.chat->ReceiveChatMessage("hi", "Ann", annColour, "[red]", false, 2);
    w.chat->ReceiveChatMessage("hi", "[red]Ann", annColour, "2", false, 2);
    w.chat->ReceiveChatMessage("<b>hi", "[red]Ann", annColour, "[red]", false, 2);
    w.chat->ReceiveChatMessage(std::string(w.chat->TextLimit() + 1, 'a'), "[red]Ann", annColour, "[red]", false, 2);
    EXPECT_EQ(w.chat->Messages().size(), 1u);

    // The team's own line, sent in team mode, comes back with the marker.
    w.m.Run(w.chat->MessageDelay + 0.1);
    w.Say("go");
    EXPECT_EQ(w.chat->Messages().back(), w.Line("go", true));
}

TEST(Chat, SmileysShowOverTheLordOnTheMinimapForAlliesAndANewOneRestartsTheTime) {
    ChatRoom w;
    ASSERT_GT(w.chat->SmileysSprite.size(), 6u);
    Player* ann = w.Lord(2, "Ann");
    w.chat->ReceiveSmiley(6, 0, 2, 2);
    EXPECT_TRUE(ann->SmileyCanvas.Shown);
    EXPECT_EQ(ann->SmileyImage.Sprite, w.chat->SmileysSprite[6]);
    EXPECT_EQ(ann->SmileyImage.Colour, (Color{138 / 255.0f, 1, 43 / 255.0f, 1}));
    EXPECT_FALSE(ann->SmileyMinimapCanvas.Shown) << "not an ally";
    // Two waits of 0.6 put the check at 1.2 show times after the first smiley but only 0.6 after
    // the second. The third wait brings the second to 1.2, so it is gone.
    w.m.Run(w.chat->TimeSmileyShow * 0.6);
    w.chat->ReceiveSmiley(1, 0, 2, 2);
    EXPECT_EQ(ann->SmileyImage.Colour, Color::White());
    w.m.Run(w.chat->TimeSmileyShow * 0.6);
    EXPECT_TRUE(ann->SmileyCanvas.Shown) << "the second smiley has its full time";
    w.m.Run(w.chat->TimeSmileyShow * 0.6);
    EXPECT_FALSE(ann->SmileyCanvas.Shown);

    // Forged owner, unknown index: nothing.
    w.chat->ReceiveSmiley(1, 0, 2, 3);
    // The size itself is the first index past the end, the nearest value that must be refused.
    w.chat->ReceiveSmiley(static_cast<std::int16_t>(w.chat->SmileysSprite.size()), 0, 2, 2);
    EXPECT_FALSE(ann->SmileyCanvas.Shown);

    // The own smiley goes through the room and shows on the minimap too.
    w.chat->SendSmiley(5);
    w.m.Step();
    w.m.Step();
    EXPECT_TRUE(w.me->SmileyCanvas.Shown);
    EXPECT_TRUE(w.me->SmileyMinimapCanvas.Shown);
    EXPECT_EQ(w.me->SmileyMinimapImage.Colour, (Color{253 / 255.0f, 7 / 255.0f, 7 / 255.0f, 1}));
}
