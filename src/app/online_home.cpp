#include "app/online_home.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/online_services.h"
#include "app/widgets.h"
#include "backend/back_end.h"
#include "online/matchmaking.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "profile/account.h"
#include "profile/player_data.h"

namespace kravo::app {

void Application::StartOnline() {
    if (OnlineServices::Disabled(mOptions)) {
        log::Info("online services off: the game plays offline only");
        return;
    }
    mOnline = std::make_unique<OnlineServices>();
    // Offline play, the tutorial and a replay bring their own room: the connection waits for the menu.
    mOnline->Start(*mContext, mLasting, !mOptions.Offline && !mOptions.Tutorial && mOptions.Replay.empty());
}

// Has to run again after a resume, because suspending destroys the matchmaker and the share
// handler is attached to that object.
void Application::ConfigureOnline() {
    if (!mOnline) return;
    ContextScope scope(*mContext);
    mOnline->Configure();
    if (Matchmaking* mm = Matchmaking::Get()) {
        // The desktop's share sheet: the link goes to the clipboard and stays on the menu.
        mm->ShareRequested.Subscribe([mm](const std::string&, const std::string& link, const std::string&) {
            // A failed copy is only logged; the link is shown either way, so it can still be
            // copied by hand.
            if (SDL_SetClipboardText(link.c_str()) != 0) log::Warn("clipboard: {}", SDL_GetError());
            mm->Menu.InviteLink.Value = link;
            mm->Menu.InviteLink.Visible = true;
        });
    }
}

void Application::SuspendOnline() {
    // Calling this twice does no harm, as Suspend returns at once when already suspended.
    // Otherwise it destroys the matchmaker and the room client, so pointers to them must not be
    // kept across it.
    if (mOnline) mOnline->Suspend(*mContext);
}

void Application::ResumeOnline() {
    // With a screen switch pending (the offline match that just suspended it) the next screen decides.
    if (!mOnline || !mOnline->Suspended() || mNext) return;
    mOnline->Resume(*mContext, mLasting);
    // Resume has already set the server address on the matchmaker, and setting it again changes
    // nothing; this call is needed for the share handler.
    ConfigureOnline();
}

void Application::StopOnline() {
    // Stop comes before the reset because it needs the context to take down the matchmaker and the
    // room client in order. Without a context only the destructor runs, which stops the services.
    if (mOnline && mContext) mOnline->Stop(*mContext);
    mOnline.reset();
}

namespace {

constexpr double WATCH_LIST_REFRESH_SECONDS = 3;

// The rooms that can be watched, inside the online panel (width pixels wide).
void DrawWatchRooms(Application& app, float width, std::string& watchRoom) {
    RoomClient* room = RoomClient::Get();
    if (!room) return;
    struct Row {
        std::string Name;
        int Players = 0, Max = 0;
        bool Here = false;
    };
    std::vector<Row> rows;
    // The room the client sits in, when someone else is there to watch.
    if (const RoomInfo* here = room->CurrentRoom();
        here && here->PlayerCount > 1 && !PropOr(here->CustomProperties, "sandbox", false))
        rows.push_back({here->Name, here->PlayerCount, here->MaxPlayers, true});
    std::vector<Row> listed;
    // Sitting in a room, the client hears the lobby's list only when it asks.
    const bool inRoom = room->InRoom() && !room->IsReplaying();
    if (inRoom) room->RequestRoomListEvery(WATCH_LIST_REFRESH_SECONDS);
    for (const RoomInfo& r : inRoom ? room->RoomListFromRoom() : room->RoomList()) {
        // Private sandbox rooms are not for watching; a closed room still is.
        if (!r.IsVisible || PropOr(r.CustomProperties, "sandbox", false) || r.PlayerCount <= 0) continue;
        if (const RoomInfo* here = room->CurrentRoom(); here && here->Name == r.Name) continue;  // "This room" above
        listed.push_back({r.Name, r.PlayerCount, r.MaxPlayers, false});
    }
    // Fullest first: where there is most to see.
    std::stable_sort(listed.begin(), listed.end(), [](const Row& a, const Row& b) { return a.Players > b.Players; });
    rows.insert(rows.end(), listed.begin(), listed.end());
    if (rows.empty()) return;
    constexpr std::size_t MAX_ROWS = 6;
    ImGui::Separator();
    ImGui::TextUnformatted("Watch a room");
    const float buttonW = 62;
    for (std::size_t i = 0; i < rows.size() && i < MAX_ROWS; ++i) {
        const Row& r = rows[i];
        ImGui::PushID(r.Name.c_str());
        const std::string players = r.Max > 0 ? std::to_string(r.Players) + "/" + std::to_string(r.Max)
                                              : std::to_string(r.Players);
        // The room the client sits in is named just above, in the connection's words.
        const std::string tail = "  (" + players + ")";
        std::string name = r.Here ? std::string("This room") : r.Name;
        // A long name is cut to leave room for the count and the button.
        const float room = width - buttonW - 12 - ImGui::CalcTextSize(tail.c_str()).x;
        if (ImGui::CalcTextSize(name.c_str()).x > room) {
            while (!name.empty() && ImGui::CalcTextSize((name + "...").c_str()).x > room) {
                // A whole character at a time (UTF-8: continuation bytes first).
                while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
                if (!name.empty()) name.pop_back();
            }
            name += "...";
        }
        const std::string label = name + tail;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label.c_str());
        ImGui::SameLine(std::max(ImGui::GetCursorPosX() + 4, ImGui::GetWindowContentRegionMin().x + width - buttonW));
        if (ProbedButton("Watch", {buttonW, 0})) watchRoom = r.Name;
        app.ProbeRect("tap:watch.room." + r.Name, players, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                      ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
        // The first row also as "watch.room": the room the client sits in, else the fullest.
        if (i == 0)
            app.ProbeRect("tap:watch.room", r.Name, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                          ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
        // The first row of another room as "watch.room.other", named by its room.
        if (!r.Here && (i == 0 || rows[0].Here) && i <= 1)
            app.ProbeRect("tap:watch.room.other", r.Name, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                          ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
        ImGui::PopID();
    }
}

// The room client's state as a player reads it.
std::string ConnectionWords(const std::string& state) {
    if (state == "Joined") {
        RoomClient* room = RoomClient::Get();
        const RoomInfo* info = room ? room->CurrentRoom() : nullptr;
        // The state can say "Joined" while no room details are at hand, so the text falls back to
        // a general one.
        if (!info) return "In a room";
        // Gives for example "In room Oak (1 player)" or "In room Oak (3 players)".
        return "In room " + info->Name + " (" + std::to_string(info->PlayerCount) +
               (info->PlayerCount == 1 ? " player)" : " players)");
    }
    if (state == "ConnectingToMaster" || state == "PeerCreated") return "Connecting to the server...";
    if (state == "ConnectedToMaster" || state == "JoiningLobby" || state == "JoinedLobby") return "Connected, finding a room...";
    if (state == "Joining") return "Joining a room...";
    if (state == "Leaving") return "Leaving the room...";
    if (state == "Disconnecting") return "Disconnecting...";
    // Any state not listed above, an empty one included, reads as not connected.
    return "Not connected";
}

}  // namespace

MenuBand HomeMenuBand() {
    ImGuiIO& io = ImGui::GetIO();
    MenuBand band{8, io.DisplaySize.y - 8};
    for (const char* name : {"##freechest", "##banner"})
        if (const ImGuiWindow* w = ImGui::FindWindowByName(name); w && w->WasActive)
            band.Bottom = std::min(band.Bottom, w->Pos.y - 8);
    if (band.Bottom < band.Top + 100) band.Bottom = io.DisplaySize.y - 8;  // nothing sensible left
    return band;
}

bool DrawOnlinePlayButtons(Application& app, WidgetDrawer& ui, float width) {
    // This function does not resume a suspended side itself, so the buttons stay away until
    // DrawOnlineHome has done so.
    if (!app.Online() || app.Online()->Suspended()) return false;
    Matchmaking* mm = Matchmaking::Get();
    if (!mm || !mm->Menu.HomeCanvas.Shown) return false;
    HomeMenu& m = mm->Menu;
    m.PlayButton.Label = "Play online";
    ui.Button(m.PlayButton, {width, 44});
    // Must directly follow the button: the ImGui rectangle calls describe the last item drawn.
    app.ProbeRect("play", m.PlayButton.Label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                  ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
    m.SandboxButton.Label = "Private sandbox room";
    ui.Button(m.SandboxButton, {width, 0});
    return true;
}

void DrawOnlineHome(Application& app, WidgetDrawer& ui, std::string& watchRoom) {
    if (!app.Online()) return;
    app.ResumeOnline();
    Matchmaking* mm = Matchmaking::Get();
    if (!mm || !mm->Menu.HomeCanvas.Shown) return;
    HomeMenu& m = mm->Menu;
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({16, HomeMenuBand().Middle()}, ImGuiCond_Always, {0, 0.5f});
    ImGui::Begin("##online", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    const float width = 240;
    ImGui::TextUnformatted("Region");
    ImGui::SetNextItemWidth(width);
    ui.Dropdown(m.RegionList, "##region");
    const std::string words = ConnectionWords(m.ConnectionState.Value);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(m.ConnectionState.Value == "Joined" ? ImVec4{0.55f, 1, 0.5f, 1} : ImVec4{1, 0.85f, 0.5f, 1}, "%s",
                       words.c_str());
    ImGui::PopTextWrapPos();
    app.Probe("connection", m.ConnectionState.Value);
    app.Probe("connection-words", words);
    ImGui::TextDisabled("Version %s", m.GameVersionText.Value.c_str());
    if (Account* account = app.Online()->AccountPanel()) {
        ImGui::Separator();
        // The nickname above names the player; an anonymous account's own name ("Guest...")
        // would be a second one. A signed-in account shows whose it is.
        if (auto* backend = BackEnd::Get(); backend && !backend->IsGuest() && !account->ProfileName.Value.empty())
        {
            ImGui::Text("Signed in as %s", account->ProfileName.Value.c_str());
            app.Probe("account-name", account->ProfileName.Value);
        }
        ImGui::Text("Gems %s", account->GemsText.Value.c_str());
        if (!account->GamerId.Value.empty()) {
            if (account->GamerIdExplanation.Visible) ui.Text(account->GamerIdExplanation);
            else ImGui::TextDisabled("Your player id (to restore this account):");
            ui.InputField(account->GamerId, "##gamerid", width);
        }
        // The platform sign-ins have no desktop counterpart: only logging out is offered.
        if (account->LogoutButton.Label.empty()) account->LogoutButton.Label = "Log out";
        ui.Button(account->LogoutButton, {width, 0});
    }
    if (auto* backend = BackEnd::Get(); backend && !backend->AccountNotice.empty()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextColored({1, 0.5f, 0.4f, 1}, "%s", backend->AccountNotice.c_str());
        ImGui::PopTextWrapPos();
        app.Probe("account-notice", backend->AccountNotice);
    }
    ImGui::Separator();
    // Join a friend's room by its name (Play and the private sandbox are in the menu's column).
    ImGui::TextUnformatted("Join a room by name");
    ImGui::SetNextItemWidth(width - 70);
    ui.InputField(m.JoinRoomField, "##joinroom", width - 70);
    ImGui::SameLine();
    static std::string joinError;
    const bool emptyName = m.JoinRoomField.Value.find_first_not_of(" \t") == std::string::npos;
    if (emptyName) {
        // The matchmaker would do nothing with no name: say so instead.
        if (ProbedButton("Join", {62, 0})) joinError = "Type the name of the room to join.";
    } else {
        if (ui.Button(m.JoinRoomButton, {62, 0})) joinError.clear();
    }
    if (!joinError.empty() && emptyName) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextColored({1, 0.5f, 0.42f, 1}, "%s", joinError.c_str());
        ImGui::PopTextWrapPos();
        app.Probe("join-error", joinError);
    }
    ImGui::Separator();
    // The room's name is for sharing: hidden until asked for, the party label in its place.
    if (m.RoomNameColour.a > 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, ToImGui(m.RoomNameColour));
        ui.InputField(m.RoomNameField, "##roomname", width);
        ImGui::PopStyleColor();
    } else if (m.CreateParty.Colour.a > 0) {
        ui.Text(m.CreateParty);
    }
    ui.Button(m.ShowRoomNameButton, {width, 0});
    ui.Button(m.InviteButton, {width, 0});
    if (m.InviteLink.Visible && !m.InviteLink.Value.empty()) {
        // The whole link in a read-only field: select it and copy, or paste what the clipboard holds.
        ImGui::TextDisabled("Invite link (copied to the clipboard):");
        std::vector<char> buf(m.InviteLink.Value.begin(), m.InviteLink.Value.end());
        buf.push_back('\0');
        const float linkW = std::max(width, ImGui::CalcTextSize(m.InviteLink.Value.c_str()).x + 20);
        ImGui::SetNextItemWidth(linkW);
        ImGui::InputText("##invitelink", buf.data(), buf.size(), ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
        RecordWidget("##invitelink");
        app.Probe("invite-link", m.InviteLink.Value);
    }
    DrawWatchRooms(app, width, watchRoom);
    ImGui::End();
    if (m.NoConnectionPanel.Shown) {
        ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always,
                                {0.5f, 0.5f});
        ImGui::SetNextWindowBgAlpha(1.0f);
        ImGui::Begin("##noconnection", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("No internet connection.");
        if (ProbedButton("OK", {140, 0})) m.NoConnectionPanel.Hide();
        ImGui::End();
    }
    ui.Popup(m.FailedToJoinPopup, "##failedtojoin");
}

}  // namespace kravo::app
