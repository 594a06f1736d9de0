/*
 * Carries what the local player types or picks to the room, and turns arriving calls into log
 * lines and smileys over the lords. A typed line goes from Update to SendTyped, which trims,
 * cleans and tests it, applies the sending delay and sends it by Rpc without adding it to the log
 * itself. The receiving side compares the line with its own copy of the sender's lord before
 * AddMessage stores it and rebuilds the text box. Smileys arrive in a similar way and run as a
 * timed routine whose handle the lord keeps, so a new one replaces the old.
 */
#include "online/chat.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "army/player.h"
#include "match/game.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "profile/player_data.h"
#include "platform/text.h"

namespace kravo {

namespace {
// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 0x7F can be where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

Chat::Chat() {
    if (auto* c = ClientContext::Current()) c->Register<Chat>(this);
    // Set before the load, so that a missing or broken settings file still leaves the input line
    // with a limit.
    InputBox.CharacterLimit = 100;
    try {
        const auto json = data::LoadJson("online/chat.json");
        data::Reader r(json, "online/chat.json");
        MessageDelay = r.Get<float>("MessageDelay");
        TimeSmileyShow = r.Get<float>("TimeSmileyShow");
        SmileysSprite = r.Get<std::vector<std::string>>("Smileys");
        const int limit = r.Get<int>("TextLimit");
        if (MessageDelay < 0) r.Fail("MessageDelay", "must not be negative");
        if (TimeSmileyShow <= 0) r.Fail("TimeSmileyShow", "must be above 0");
        if (limit < 1 || limit > 1000) r.Fail("TextLimit", "must be within 1..1000");
        InputBox.CharacterLimit = static_cast<std::size_t>(limit);
    } catch (const std::exception& e) {
        log::Error("chat settings not loaded, defaults used: {}", e.what());
    }
    InputBox.Placeholder = "Message (Tab: team only)";
    PanelMessage.Hide();
    TeamLogo.Visible = false;
}

Chat::~Chat() {
    if (auto* c = ClientContext::Current()) c->Unregister<Chat>(this);
}

Chat* Chat::Get() {
    return GetManager<Chat>();
}

// ---- text helpers ---------------------------------------------------------------------------

std::string Chat::Clean(const std::string& text) {
    // Each replacement is one byte for one byte, so the length stays the same and cleaning a
    // cleaned text changes nothing. ReceiveChatMessage relies on the latter when it compares
    // Clean(text) with text.
    std::string out = text;
    std::replace(out.begin(), out.end(), '<', ' ');
    std::replace(out.begin(), out.end(), '>', ' ');
    // A line break or another control character would fake a line of its own in the log.
    std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    return out;
}

// Whole pieces are compared, not parts of them: with "bad" in the list, "You,BAD!" gives "you" and
// then "bad", a hit, while "badly" passes. Just the text is lower-cased here, so entries of the
// list must be in lower case already, and an entry that contains a separator cannot match.
bool Chat::HasBannedWord(const std::string& text, const std::vector<std::string>& banned) {
    const std::string lower = Lower(text);
    std::size_t start = 0;
    while (start <= lower.size()) {
        std::size_t end = lower.find_first_of(SEPARATORS, start);
        if (end == std::string::npos) end = lower.size();
        const std::string piece = lower.substr(start, end - start);
        if (!Trim(piece).empty() && std::find(banned.begin(), banned.end(), piece) != banned.end()) return true;
        start = end + 1;
    }
    return false;
}

std::string Chat::HexColour(const Color& c) {
    // Clamping first keeps each channel within 0..255 and so at two digits; 0.5 becomes 127.5,
    // rounded to 128, written as 80. The buffer's 8 bytes hold the six digits and the terminator.
    auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", channel(c.r), channel(c.g), channel(c.b));
    return buf;
}

// Name and text go into the markup as they are, so the caller must have removed "<" and ">" from
// both.
std::string Chat::FormatLine(const std::string& text, const std::string& nickName, const std::string& color,
                             bool teamOnly) {
    return std::string(teamOnly ? "[TEAM]" : "") + "<color=#" + color + ">" + nickName + "</color>: " + text;
}

const std::vector<std::string>& Chat::BannedWords() {
    if (auto* pd = PlayerData::Get()) return pd->BannedWords;
    // Headless clients have no profile: the same list, straight from the data folder.
    if (!mFallbackLoaded) {
        // Set before the attempt, so a list that cannot be loaded is not read again for each
        // message.
        mFallbackLoaded = true;
        try {
            for (const auto& line : data::LoadLines("profile/banned_names.txt"))
                if (auto w = Trim(line); !w.empty()) mFallbackBanned.push_back(w);
        } catch (const data::DataError& e) {
            log::Warn("banned words not loaded: {}", e.what());
        }
    }
    return mFallbackBanned;
}

// ---- the input line -------------------------------------------------------------------------

void Chat::Update() {
    Game* game = Game::Get();
    if (!game || !game->MyPlayer) return;
    Input& input = CurrentInput();
    // Return is handled before Tab and ends the frame's work: with both pressed in one frame, the
    // team mode stays as it was for the line being sent.
    if (input.GetKeyDown("return")) {
        if (!IsOpen)
            Open();
        else
            SendTyped();
        return;
    }
    if (IsOpen && input.GetKeyDown("tab")) {
        mTeamOnly = !mTeamOnly;
        TeamLogo.Visible = mTeamOnly;
    }
}

void Chat::Open() {
    PanelMessage.Show();
    IsOpen = true;
    InputFocusRequested = true;
}

void Chat::SendTyped() {
    Game* game = Game::Get();
    // Read before Close, which empties the input box. The line closes in every case, so a text
    // refused further down is gone and has to be typed again.
    const std::string typed = Trim(InputBox.Value);
    Close();
    if (typed.empty() || !game || !game->MyPlayer) return;
    const std::string text = Clean(typed);
    if (HasBannedWord(text, BannedWords())) return;
    Player* me = game->MyPlayer;
    const std::string colour = HexColour(me->Color);
    const double now = Game::RealTime();
    // The comparison is strict: with a delay of 2 and a message at 10.0, one at 12.0 is refused
    // and one at 12.1 goes out. Refused attempts leave mLastMessage alone, so trying too early
    // does not lengthen the wait.
    if (now - mLastMessage > MessageDelay) {
        if (game->MyNetView && game->MyNetView->IsBound())
            game->MyNetView->Rpc("SendChatMessage", mTeamOnly ? TeamTarget() : RpcTarget::All, text,
                                 me->NicknameText.Value, colour, me->Team, mTeamOnly);
        mLastMessage = now;
    } else {
        // The notice goes to the local log alone; nothing is sent.
        AddMessage(TOO_FAST);
    }
}

RpcTarget Chat::TeamTarget() {
    // A team-only line goes to the members alone (the sender among them), so no other client
    // ever holds it; without a team it reaches nobody.
    std::vector<int> ids;
    // Without a team the list stays empty. The call is then still made, with no addressee.
    if (auto* teams = Teams::Get(); teams && !teams->MyTeam.empty())
        for (const auto& [id, info] : teams->PlayerTeams())
            if (info.TeamName == teams->MyTeam) ids.push_back(id);
    return RpcTarget::PlayerList(std::move(ids));
}

// Throws away any draft but leaves mTeamOnly as it is, so the team mode carries over to the next
// time the line opens.
void Chat::Close() {
    IsOpen = false;
    InputFocusRequested = false;
    PanelMessage.Hide();
    InputBox.Set("");
}

void Chat::Clear() {
    Close();
    ChatBox.Value.clear();
}

// ---- the log --------------------------------------------------------------------------------

void Chat::ReceiveChatMessage(const std::string& text, const std::string& nickName, const std::string& /*color*/,
                              const std::string& team, bool teamOnly, int sender) {
    Game* game = Game::Get();
    // The lord is looked up by the sender's id, not by the name in the line. Name and team must
    // both equal what this client holds for him, so a line from a player without a lord here is
    // dropped too.
    Player* lord = game ? game->FindPlayerById(sender) : nullptr;
    if (!lord || lord->NicknameText.Value != nickName || lord->Team != team) {
        log::Warn("chat line from player {} naming '{}' of team '{}': ignored", sender, nickName, team);
        return;
    }
    // What the input line can produce, at the same limit; anything else is forged or broken.
    const bool wellFormed = !text.empty() && text.size() <= TextLimit() && text.find_first_of("<>") == std::string::npos &&
                            Clean(text) == text;
    if (!wellFormed) {
        log::Warn("malformed chat line from player {}: ignored", sender);
        return;
    }
    auto* teams = Teams::Get();
    // The name and colour shown are the sender's own lord's, whatever the line says.
    if (!teamOnly || (teams && teams->MyTeam == team))
        AddMessage(text, Clean(lord->NicknameText.Value), HexColour(lord->Color), teamOnly);
}

void Chat::AddMessage(const std::string& text, const std::string& nickName, const std::string& color, bool teamOnly) {
    AddMessage(FormatLine(text, nickName, color, teamOnly));
}

void Chat::AddMessage(const std::string& line) {
    // The thirteenth line pushes out the first. The box is then rebuilt from the whole queue, with
    // line breaks between the lines and none after the last.
    mMessages.push_back(line);
    while (mMessages.size() > MAX_LINES) mMessages.pop_front();
    std::string box;
    for (std::size_t i = 0; i < mMessages.size(); ++i) {
        if (i) box += '\n';
        box += mMessages[i];
    }
    ChatBox.Value = box;
}

// ---- smileys --------------------------------------------------------------------------------

void Chat::SendSmiley(int index) {
    Game* game = Game::Get();
    if (!game || !game->MyPlayer || !game->MyNetView || !game->MyNetView->IsBound()) return;
    Player* me = game->MyPlayer;
    // The index is sent unchecked; the range test is made by ReceiveSmiley, against the receiver's
    // own sprite list.
    game->MyNetView->Rpc("SendSmiley", RpcTarget::All, static_cast<std::int16_t>(index),
                         Player::GetShortPosition(me->Position), static_cast<std::int32_t>(me->OwnerId));
}

void Chat::ReceiveSmiley(std::int16_t index, std::int32_t pos, std::int32_t ownerId, int sender) {
    Game* game = Game::Get();
    if (!game || !game->MyPlayer || ownerId != sender) return;
    Player* lord = game->FindPlayerById(ownerId);
    if (!lord || index < 0 || index >= static_cast<int>(SmileysSprite.size())) return;
    // The old routine must stop first. With a display time of 3 seconds and a second smiley after
    // 2, the first routine would otherwise hide the new one after 1 second.
    lord->SmileyDisplay.Stop();
    lord->SmileyDisplay = ShowSmiley(index, pos, lord);
}

// Neither the index nor the player is checked here, and SmileyRoutine uses both directly: callers
// must pass a valid index into SmileysSprite and a lord that exists. The position has no effect.
RoutineHandle Chat::ShowSmiley(std::int16_t index, std::int32_t, Player* player) {
    return CurrentScene().GetScheduler().Start(SmileyRoutine(index, player));
}

Routine Chat::SmileyRoutine(std::int16_t index, Player* player) {
    Game* game = Game::Get();
    const std::string& sprite = SmileysSprite[static_cast<std::size_t>(index)];
    // Indices count from 0, so the sixth and seventh entries of the sprite list are tinted and the
    // others keep their own colours.
    const Color tint = index == 6   ? Color{138 / 255.0f, 1, 43 / 255.0f, 1}
                       : index == 5 ? Color{253 / 255.0f, 7 / 255.0f, 7 / 255.0f, 1}
                                    : Color::White();
    player->SmileyImage.Sprite = sprite;
    player->SmileyImage.Colour = tint;
    player->SmileyCanvas.Show();
    // The minimap shows smileys of the local lord's own team alone; the canvas over the lord is
    // shown to everybody.
    if (game && game->MyPlayer && game->MyPlayer->Team == player->Team) {
        player->SmileyMinimapImage.Sprite = sprite;
        player->SmileyMinimapImage.Colour = tint;
        player->SmileyMinimapCanvas.Show();
    }
    co_await Wait(TimeSmileyShow);
    // The handle lives in the lord: a lord that is gone has stopped this routine already.
    player->SmileyCanvas.Hide();
    // Hidden without asking whether it was shown, because the teams may have changed during the
    // wait.
    player->SmileyMinimapCanvas.Hide();
}

}  // namespace kravo
