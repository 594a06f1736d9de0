/*
 * Draws the team and chat windows over a match, and the smileys above the players and on the
 * minimap. The state lives in Teams and Chat: clicks are passed straight to their buttons, and
 * only the two typing buffers and the key queues belong to the panels. Return and Tab typed in the
 * chat line take a detour, queued by DrawChat and handed to Input by the next Update, which also
 * releases them one call later. The smiley methods stand apart from Draw and share its face
 * drawing.
 */
#include "app/social_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "app/widgets.h"
#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "online/chat.h"
#include "online/teams.h"
#include "platform/input.h"

namespace kravo::app {

namespace {

// The windows fit their contents and are placed by code each frame. NoNav keeps ImGui's keyboard
// navigation out of them, as the same keys steer the game.
constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoNav;

ImU32 U32(const Color& c, float alpha = 1) {
    // The extra alpha multiplies the colour's own, and GetColorU32 applies the style's global
    // alpha on top.
    return ImGui::GetColorU32(ImVec4{c.r, c.g, c.b, c.a * alpha});
}

// One log line of the chat's rich text: "<color=#RRGGBB>" ... "</color>" colour what they hold.
void RichLine(const std::string& line) {
    ImVec4 colour{1, 1, 1, 1};
    std::size_t at = 0;
    bool first = true;
    // Pieces of one line are joined without a gap. Empty pieces are skipped before first is
    // cleared, so a line that begins with a tag still starts at the left.
    auto emit = [&](const std::string& piece) {
        if (piece.empty()) return;
        if (!first) ImGui::SameLine(0, 0);
        first = false;
        ImGui::TextColored(colour, "%s", piece.c_str());
    };
    while (at < line.size()) {
        const std::size_t open = line.find("<color=#", at);
        const std::size_t close = line.find("</color>", at);
        // npos is the largest value, so min picks whichever tag comes first, and gives npos only
        // when neither is left.
        const std::size_t next = std::min(open, close);
        if (next == std::string::npos) {
            emit(line.substr(at));
            break;
        }
        emit(line.substr(at, next - at));
        if (next == close) {
            // Tags don't nest: any closing tag returns to white, not to an outer colour. The 8 is
            // the length of "</color>".
            colour = {1, 1, 1, 1};
            at = close + 8;
        } else {
            // The opening tag is 8 characters, 6 hex digits and ">", hence the 15 below. In
            // "<color=#FF8000>Hi</color>" the digits give 1, 0.5, 0 and reading goes on at 15.
            // Digits that don't parse leave the colour alone, but the tag is still skipped.
            const std::string hex = line.substr(open + 8, 6);
            unsigned v = 0;
            if (hex.size() == 6 && std::sscanf(hex.c_str(), "%6x", &v) == 1)
                colour = {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, 1};
            at = open + 15;
        }
    }
    // A line that drew nothing still has to take up its height, or blank lines would vanish from
    // the log.
    if (first) ImGui::TextUnformatted("");
}

// A smiley face drawn by code: index picks the mouth and eyes, tint the face.
void Face(ImDrawList* dl, ImVec2 c, float r, int index, const Color& tint) {
    // Only faces 5 and 6 take the tint; the others are yellow whatever is passed. The switches
    // below wrap at 8, so index 9 has the features of 1.
    const ImU32 face = index == 5 || index == 6 ? U32(tint) : IM_COL32(255, 214, 64, 255);
    const ImU32 ink = IM_COL32(40, 30, 20, 255);
    // A dark disc 1.5 pixels larger, drawn first, becomes the outline once the face covers its
    // middle.
    dl->AddCircleFilled(c, r + 1.5f, IM_COL32(0, 0, 0, 180), 24);
    dl->AddCircleFilled(c, r, face, 24);
    const float e = r * 0.32f;
    const ImVec2 le{c.x - e, c.y - r * 0.22f}, re{c.x + e, c.y - r * 0.22f};
    switch (index % 8) {
        case 3:  // sunglasses
            dl->AddRectFilled({le.x - r * 0.25f, le.y - r * 0.12f}, {re.x + r * 0.25f, re.y + r * 0.15f}, ink, 2);
            break;
        case 2:  // hearts
            dl->AddCircleFilled(le, r * 0.14f, IM_COL32(230, 40, 60, 255));
            dl->AddCircleFilled(re, r * 0.14f, IM_COL32(230, 40, 60, 255));
            break;
        default:
            dl->AddCircleFilled(le, r * 0.1f, ink);
            dl->AddCircleFilled(re, r * 0.1f, ink);
            break;
    }
    const ImVec2 m{c.x, c.y + r * 0.25f};
    switch (index % 8) {
        case 4:  // sad
        case 5:  // angry
            // Screen y points down, so angles from 3.6 to 5.8 run over the top of the circle and
            // make a frown; the centre is lowered to keep the arc at the mouth. The smiles use
            // angles around 1.57, the bottom of the circle.
            dl->PathArcTo({m.x, m.y + r * 0.3f}, r * 0.35f, 3.6f, 5.8f, 12);
            dl->PathStroke(ink, 0, 2);
            break;
        case 7:  // wow
            dl->AddCircle(m, r * 0.15f, ink, 12, 2);
            break;
        case 1:  // laugh
            dl->PathArcTo({m.x, m.y - r * 0.1f}, r * 0.4f, 0.3f, 2.84f, 12);
            dl->PathFillConvex(ink);
            break;
        default:
            dl->PathArcTo({m.x, m.y - r * 0.15f}, r * 0.38f, 0.5f, 2.64f, 12);
            dl->PathStroke(ink, 0, 2);
            break;
    }
}

// Turns a sprite name back into the index that Face draws. A name not in the list, an empty one
// included, gives face 0.
int SmileyIndex(const Chat& chat, const std::string& sprite) {
    auto it = std::find(chat.SmileysSprite.begin(), chat.SmileysSprite.end(), sprite);
    return it == chat.SmileysSprite.end() ? 0 : static_cast<int>(it - chat.SmileysSprite.begin());
}

}  // namespace

// Call once per frame. Releases go before presses: a key set down in one call stays down until the
// next, giving the game a frame to see it. The other way round it would be released in the call
// that pressed it.
void SocialPanels::Update(Input& input) {
    for (const auto& k : mRelease) input.SetKey(k, false);
    mRelease.clear();
    for (const auto& k : mPress) {
        input.SetKey(k, true);
        mRelease.push_back(k);
    }
    mPress.clear();
}

// Returns the lower edge of the team button alone, so that a caller can place things below it; the
// panels that open under the button are not counted.
float SocialPanels::Draw(Application& app, float width, float height, float top) {
    const float bottom = DrawTeams(app, width, top);
    DrawChat(app, width, height);
    return bottom;
}

float SocialPanels::DrawTeams(Application& app, float width, float top) {
    Teams* teams = Teams::Get();
    if (!teams) return top;
    ImGui::SetNextWindowPos({10, top});
    ImGui::Begin("##teambutton", nullptr, PANEL);
    const std::string label = teams->MyTeam.empty() ? "Team" : teams->MyTeam;
    if (ProbedButton((label + "##team").c_str(), {120, 0})) teams->OnClickTeamButton();
    app.Probe("team", teams->MyTeam);
    const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
    ImGui::End();

    if (teams->TeamPanel.Shown) {
        ImGui::SetNextWindowPos({10, bottom + 4});
        ImGui::SetNextWindowBgAlpha(0.8f);
        ImGui::Begin("##teampanel", nullptr, PANEL);
        ImGui::TextUnformatted("Teams");
        ImGui::Separator();
        for (const std::string& name : teams->KnownTeams()) {
            auto it = teams->TeamListRows().find(name);
            // KnownTeams gives the order and the rows are looked up by name; a team without a row
            // is left out for this frame.
            if (it == teams->TeamListRows().end()) continue;
            Teams::JoinTeam& row = *it->second;
            // The join buttons carry the same text, so the team's name keeps their ids apart.
            ImGui::PushID(name.c_str());
            ImGui::Text("%s  (%d)", name.c_str(), teams->MemberCount(name));
            ImGui::SameLine(180);
            if (row.IsFull) {
                ImGui::TextDisabled("%s", row.Full.Value.c_str());
            } else {
                if (ImGui::SmallButton(row.Join.Value.c_str())) row.Button.Click();
                RecordWidget(row.Join.Value.c_str());
            }
            ImGui::PopID();
        }
        if (teams->KnownTeams().empty()) ImGui::TextDisabled("No team yet in this room.");
        ImGui::Separator();
        // A one-time request from the model. The focus call applies to the next widget, so it must
        // come before the input box, and the flag is cleared because otherwise every frame would
        // wipe what was typed.
        if (teams->InputFocusRequested) {
            std::memset(mTeamName, 0, sizeof mTeamName);
            ImGui::SetKeyboardFocusHere();
            teams->InputFocusRequested = false;
        }
        // ImGui's size includes the closing zero: a limit of 10 gives 11. It is capped at the
        // array so a larger limit in the model can't write past the buffer.
        const int limit = static_cast<int>(std::min<std::size_t>(teams->InputBox.CharacterLimit + 1, sizeof mTeamName));
        ImGui::SetNextItemWidth(160);
        if (ImGui::InputTextWithHint("##teamname", teams->InputBox.Placeholder.c_str(), mTeamName, limit))
            teams->InputBox.Set(mTeamName);
        RecordWidget("##teamname");
        ImGui::SameLine();
        if (ProbedButton(teams->CreateButton.Label.c_str())) teams->CreateButton.Click();
        ImGui::End();
    }
    if (teams->CurrentTeamPanel.Shown) {
        ImGui::SetNextWindowPos({10, bottom + 4});
        ImGui::SetNextWindowBgAlpha(0.8f);
        ImGui::Begin("##memberpanel", nullptr, PANEL);
        ImGui::Text("%s%s", teams->MyTeam.c_str(), teams->IsLeader ? "  (you lead)" : "");
        ImGui::Separator();
        for (const auto& [id, row] : teams->PlayerListRows()) {
            ImGui::PushID(id);
            ImGui::TextUnformatted(row->PlayerName.Value.c_str());
            if (row->Kick.Visible) {
                ImGui::SameLine(160);
                if (ImGui::SmallButton(row->Kick.Value.c_str())) row->Button.Click();
                RecordWidget(row->Kick.Value.c_str());
            }
            ImGui::PopID();
        }
        ImGui::Separator();
        // The leader reads another label, but both press the same LeaveButton; what that does to
        // the team is the model's decision.
        if (ProbedButton(teams->IsLeader ? "Dissolve team" : teams->LeaveButton.Label.c_str())) teams->LeaveButton.Click();
        ImGui::End();
    }
    if (teams->PendingInvite.Shown) {
        ImGui::SetNextWindowPos({width * 0.5f, 70}, ImGuiCond_Always, {0.5f, 0});
        ImGui::SetNextWindowBgAlpha(0.85f);
        ImGui::Begin("##pending", nullptr, PANEL);
        ImGui::Text("%s asks to join your team", teams->PendingName.Value.c_str());
        if (ProbedButton(teams->AcceptButton.Label.c_str(), {100, 0})) teams->AcceptButton.Click();
        ImGui::SameLine();
        if (ProbedButton(teams->DeclineButton.Label.c_str(), {100, 0})) teams->DeclineButton.Click();
        app.Probe("pending", teams->PendingName.Value);
        ImGui::End();
    }
    return bottom;
}

void SocialPanels::DrawChat(Application& app, float width, float height) {
    Chat* chat = Chat::Get();
    if (!chat) return;
    // The log, bottom left above the frame-rate line.
    const float logBottom = height - 96 - 40;
    if (!chat->ChatBox.Value.empty()) {
        ImGui::SetNextWindowPos({10, logBottom}, ImGuiCond_Always, {0, 1});
        ImGui::SetNextWindowBgAlpha(0.35f);
        // NoInputs lets clicks on the log go through to the game behind it.
        ImGui::Begin("##chatlog", nullptr, PANEL | ImGuiWindowFlags_NoInputs);
        ImGui::PushTextWrapPos(width * 0.4f);
        std::size_t start = 0;
        const std::string& box = chat->ChatBox.Value;
        // The test includes the end of the text, so a trailing line break yields one more blank
        // line: "a\n" draws "a" and then an empty line at position 2.
        while (start <= box.size()) {
            std::size_t end = box.find('\n', start);
            if (end == std::string::npos) end = box.size();
            RichLine(box.substr(start, end - start));
            start = end + 1;
        }
        ImGui::PopTextWrapPos();
        app.Probe("chat", chat->Messages().empty() ? std::string() : chat->Messages().back());
        ImGui::End();
    }
    // Smiley buttons, bottom centre above the bar.
    ImGui::SetNextWindowPos({width * 0.5f, height - 96 - 6}, ImGuiCond_Always, {0.5f, 1});
    ImGui::SetNextWindowBgAlpha(0.25f);
    ImGui::Begin("##smileys", nullptr, PANEL);
    for (std::size_t i = 0; i < chat->SmileysSprite.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // Taken before the button, which moves the cursor on. The face is then painted over the 26
        // pixel button, centred at 13.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::InvisibleButton("##smiley", {26, 26})) chat->SendSmiley(static_cast<int>(i));
        RecordWidget("##smiley");
        Face(ImGui::GetWindowDrawList(), {at.x + 13, at.y + 13}, 11, static_cast<int>(i),
             i == 6 ? Color{138 / 255.0f, 1, 43 / 255.0f, 1} : i == 5 ? Color{253 / 255.0f, 7 / 255.0f, 7 / 255.0f, 1}
                                                                       : Color::White());
        ImGui::PopID();
        if (i + 1 < chat->SmileysSprite.size()) ImGui::SameLine();
    }
    ImGui::End();
    // Only the input line depends on the chat being open; the log and the smiley buttons above are
    // drawn either way.
    if (!chat->IsOpen) return;
    // The input line: Return and Tab typed here go on to the game as key presses.
    ImGui::SetNextWindowPos({10, logBottom + 4});
    ImGui::SetNextWindowBgAlpha(0.8f);
    ImGui::Begin("##chatinput", nullptr, PANEL);
    if (chat->TeamLogo.Visible) {
        ImGui::TextColored({0.5f, 0.9f, 1, 1}, "[TEAM]");
        ImGui::SameLine();
    }
    if (chat->InputFocusRequested) {
        std::memset(mLine, 0, sizeof mLine);
        ImGui::SetKeyboardFocusHere();
        chat->InputFocusRequested = false;
    }
    const int limit = static_cast<int>(std::min<std::size_t>(chat->InputBox.CharacterLimit + 1, sizeof mLine));
    ImGui::SetNextItemWidth(std::min(420.0f, width * 0.4f));
    const bool enter = ImGui::InputTextWithHint("##chatline", chat->InputBox.Placeholder.c_str(), mLine, limit,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
    RecordWidget("##chatline");
    // With EnterReturnsTrue the box reports only Return, so ordinary typing is caught through
    // IsItemEdited. The text reaches the model here, ahead of the queued Return that Update
    // delivers later.
    if (ImGui::IsItemEdited() || enter) chat->InputBox.Set(mLine);
    if (enter) mPress.push_back("return");
    if (ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGuiKey_Tab)) {
        mPress.push_back("tab");
        ImGui::SetKeyboardFocusHere(-1);  // the line keeps the keyboard
    }
    ImGui::End();
}

void SocialPanels::DrawSmileys(const Game& game, const GameCamera& cam, float width, float height) {
    const Chat* chat = Chat::Get();
    if (!chat) return;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    for (Player* p : game.Players) {
        // The list may hold empty entries and players already being destroyed; both are passed
        // over before anything else of them is read.
        if (!p || p->IsDestroying() || !p->SmileyCanvas.Shown) continue;
        const Vec2 vp = cam.WorldToViewport(p->CanvasPosition + Vec2{0, 2.6f});
        // Viewport y runs upwards and screen y downwards, hence 1 - y: (0.5, 0.75) on a 1280 by
        // 720 window lands at (640, 180).
        Face(dl, {vp.x * width, (1 - vp.y) * height}, 14, SmileyIndex(*chat, p->SmileyImage.Sprite), p->SmileyImage.Colour);
    }
}

void SocialPanels::DrawMinimapSmileys(const Game& game, float x, float y, float size) {
    const Chat* chat = Chat::Get();
    if (!chat) return;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();  // on the minimap, under the windows like it
    const float half = game.MapSize * 0.5f;
    for (Player* p : game.Players) {
        if (!p || p->IsDestroying() || !p->SmileyMinimapCanvas.Shown) continue;
        // Maps world coordinates from -half..half onto the square, y flipped, and lifts the face 9
        // pixels above the spot. With a map of 100 and a minimap of 200, a player at (25, 25) gets
        // x + 150, y + 41. Positions outside the map are held at its edge.
        const ImVec2 q{x + (Clamp(p->Position.x, -half, half) + half) / game.MapSize * size,
                       y + (half - Clamp(p->Position.y, -half, half)) / game.MapSize * size - 9};
        Face(dl, q, 6, SmileyIndex(*chat, p->SmileyMinimapImage.Sprite), p->SmileyMinimapImage.Colour);
    }
}

}  // namespace kravo::app
