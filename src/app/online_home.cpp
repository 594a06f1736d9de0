#include "app/online_home.h"

#include <SDL.h>
#include <imgui.h>

#include "app/application.h"
#include "app/online_services.h"
#include "app/widgets.h"
#include "backend/back_end.h"
#include "online/matchmaking.h"
#include "platform/log.h"
#include "profile/account.h"
#include "profile/player_data.h"

namespace kravo::app {

void Application::StartOnline() {
    if (OnlineServices::Disabled(mOptions)) {
        log::Info("online services off: the game plays offline only");
        return;
    }
    mOnline = std::make_unique<OnlineServices>();
    mOnline->Start(*mContext, mLasting, !mOptions.Offline && !mOptions.Tutorial);
}

void Application::ConfigureOnline() {
    if (!mOnline) return;
    ContextScope scope(*mContext);
    mOnline->Configure();
    if (Matchmaking* mm = Matchmaking::Get()) {
        // The desktop's share sheet: the link goes to the clipboard and stays on the menu.
        mm->ShareRequested.Subscribe([mm](const std::string&, const std::string& link, const std::string&) {
            if (SDL_SetClipboardText(link.c_str()) != 0) log::Warn("clipboard: {}", SDL_GetError());
            mm->Menu.InviteLink.Value = link;
            mm->Menu.InviteLink.Visible = true;
        });
    }
}

void Application::SuspendOnline() {
    if (mOnline) mOnline->Suspend(*mContext);
}

void Application::ResumeOnline() {
    // With a screen switch pending (the offline match that just suspended it) the next screen decides.
    if (!mOnline || !mOnline->Suspended() || mNext) return;
    mOnline->Resume(*mContext, mLasting);
    ConfigureOnline();
}

void Application::StopOnline() {
    if (mOnline && mContext) mOnline->Stop(*mContext);
    mOnline.reset();
}

void DrawOnlineHome(Application& app, WidgetDrawer& ui) {
    if (!app.Online()) return;
    app.ResumeOnline();
    Matchmaking* mm = Matchmaking::Get();
    if (!mm || !mm->Menu.HomeCanvas.Shown) return;
    HomeMenu& m = mm->Menu;
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({16, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0, 0.5f});
    ImGui::Begin("##online", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    const float width = 240;
    ImGui::TextUnformatted("Region");
    ImGui::SetNextItemWidth(width);
    ui.Dropdown(m.RegionList, "##region");
    ui.Text(m.ConnectionState);
    app.Probe("connection", m.ConnectionState.Value);
    ImGui::TextDisabled("Version %s", m.GameVersionText.Value.c_str());
    if (Account* account = app.Online()->AccountPanel()) {
        ImGui::Separator();
        ui.Text(account->ProfileName);
        ImGui::Text("Gems %s", account->GemsText.Value.c_str());
        if (!account->GamerId.Value.empty()) {
            ui.Text(account->GamerIdExplanation);
            ui.InputField(account->GamerId, "##gamerid", width);
        }
        // The platform sign-ins have no desktop counterpart: only logging out is offered.
        if (account->LogoutButton.Label.empty()) account->LogoutButton.Label = "Log out";
        ui.Button(account->LogoutButton, {width, 0});
    } else if (!m.GamerId.Value.empty()) {
        ImGui::TextDisabled("Gamer %s", m.GamerId.Value.c_str());
    }
    if (auto* backend = BackEnd::Get(); backend && !backend->AccountNotice.empty()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextColored({1, 0.5f, 0.4f, 1}, "%s", backend->AccountNotice.c_str());
        ImGui::PopTextWrapPos();
        app.Probe("account-notice", backend->AccountNotice);
    }
    ImGui::Separator();
    // Play and Sandbox start a life in the room the client sits in (or the next one); Join plays in
    // a named room.
    ui.Button(m.PlayButton, {width, 44});
    app.ProbeRect("play", m.PlayButton.Label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                  ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
    ui.Button(m.SandboxButton, {width, 0});
    ImGui::SetNextItemWidth(width - 70);
    ui.InputField(m.JoinRoomField, "##joinroom", width - 70);
    ImGui::SameLine();
    ui.Button(m.JoinRoomButton, {62, 0});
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
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextDisabled("Copied: %s", m.InviteLink.Value.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
    if (m.NoConnectionPanel.Shown) {
        ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always,
                                {0.5f, 0.5f});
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
